/*
** srvsession.cpp - login and session lookup.  An embedded login keeps its
** session in the open server only, so a run writes nothing for it; a stored
** session is a row of SESSIONS, for clients that log in once and come back.
*/
#include "srvsession.h"

#include <sodium.h>
#include <time.h>

#include <algorithm>

#include "srvlimits.h"
#include "srvrights.h"
#include "srvsql.h"
#include "srvstatements.h"

namespace qexsrv {

namespace {

constexpr size_t kHashBytes = crypto_generichash_BYTES;

std::string toHex(const unsigned char *bytes, size_t n) {
  // sodium_bin2hex also writes a terminating NUL, so 32 bytes need room for 65 characters; the
  // resize below drops the NUL and leaves 64 digits.
  std::string hex(n * 2 + 1, '\0');
  sodium_bin2hex(&hex[0], hex.size(), bytes, n);
  hex.resize(n * 2);
  return hex;
}

// No key or salt goes in: equal tokens must give equal hashes, since sessions are found by
// comparing them.
std::string hashToken(const std::string &token) {
  unsigned char h[kHashBytes];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char *>(token.data()),
                     token.size(), nullptr, 0);
  return toHex(h, sizeof h);
}

long long now() { return static_cast<long long>(time(nullptr)); }

bool newToken(std::string *token, std::string *error) {
  // Repeated calls are harmless: sodium_init returns 1 when already initialised, and only a
  // negative result is a failure.
  if (sodium_init() < 0) {
    if (error != nullptr) *error = "random source unavailable";
    return false;
  }
  unsigned char raw[kTokenBytes];
  randombytes_buf(raw, sizeof raw);
  *token = toHex(raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return true;
}

bool liveMemorySession(ServerState &st, const std::string &hash, std::string *user) {
  // A session exactly as old as the lifetime still counts as live. Older entries are skipped here,
  // not removed.
  const long long oldest = now() - kSessionLifetimeSeconds;
  for (const MemorySession &m : st.sessions) {
    if (m.tokenHash == hash && m.created >= oldest) {
      *user = m.user;
      return true;
    }
  }
  return false;
}

bool liveStoredSession(ServerState &st, const std::string &hash, std::string *user) {
  Stmt s(st.statements, sql::kFindSession);
  s.bind(1, hash).bind(2, now() - kSessionLifetimeSeconds);
  // An SQL error ends here too, so the caller sees it as no session.
  if (s.step() != SQLITE_ROW) return false;
  *user = s.text(0);
  return true;
}

}  // namespace

bool validUserName(const std::string &user) {
  if (user.empty() || user.size() > kMaxNameBytes) return false;
  // Read as unsigned, UTF-8 bytes pass: 0xC3 is 195, whereas a signed char would make it -61 and
  // fail the test below.
  for (unsigned char c : user) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool loginInMemory(ServerState &st, const std::string &user, std::string *token,
                   unsigned *rights, std::string *error) {
  if (st.db == nullptr || token == nullptr || rights == nullptr) return false;
  if (!validUserName(user)) {
    if (error != nullptr) *error = "not a valid user name";
    return false;
  }
  unsigned held = kRightNone;
  std::string t;
  if (!userRights(st, user, &held, error) || !newToken(&t, error)) return false;
  // New sessions are appended, so the front one is the oldest; at the limit it gives way even if
  // still live, and its token stops working.
  if (st.sessions.size() >= kMaxMemorySessions) st.sessions.erase(st.sessions.begin());
  st.sessions.push_back(MemorySession{hashToken(t), user, now()});
  *token = t;
  *rights = held;
  return true;
}

bool login(ServerState &st, const std::string &user, std::string *token, unsigned *rights,
           std::string *error) {
  if (st.db == nullptr || token == nullptr || rights == nullptr) return false;
  if (!validUserName(user)) {
    if (error != nullptr) *error = "not a valid user name";
    return false;
  }
  std::string t;
  if (!newToken(&t, error)) return false;
  Transaction txn(st.statements);
  unsigned held = kRightNone;
  // The rights are read inside the transaction that adds the session row.
  if (!beginWrite(txn, error) || !userRights(st, user, &held, error)) return false;
  Stmt purge(st.statements, sql::kPurgeSessions);
  purge.bind(1, now() - kSessionLifetimeSeconds);
  Stmt add(st.statements, sql::kAddSession);
  add.bind(1, hashToken(t)).bind(2, user).bind(3, now());
  // A failed purge keeps the insert from running, so its error is reported first.
  if (!purge.run() || !add.run()) {
    if (error != nullptr) *error = purge.error().empty() ? add.error() : purge.error();
    return false;
  }
  if (!commitWrite(txn, error)) return false;
  *token = t;
  *rights = held;
  return true;
}

bool enterSession(ServerState &st, const std::string &token) {
  // Cleared first, so a failed lookup cannot leave the previous user in place.
  st.user.clear();
  // Issued tokens have two hex digits per random byte; anything longer cannot match and is refused
  // before hashing.
  if (st.db == nullptr || token.empty() || token.size() > 2 * kTokenBytes) return false;
  const std::string hash = hashToken(token);
  std::string user;
  if (!liveMemorySession(st, hash, &user) && !liveStoredSession(st, hash, &user)) return false;
  st.user = user;
  return true;
}

bool endSession(ServerState &st, const std::string &token, bool *ended, std::string *error) {
  if (ended != nullptr) *ended = false;
  if (st.db == nullptr || token.empty() || token.size() > 2 * kTokenBytes) return true;
  const std::string hash = hashToken(token);
  const size_t before = st.sessions.size();
  // The memory entry goes first and stays gone even if the statement below fails.
  st.sessions.erase(std::remove_if(st.sessions.begin(), st.sessions.end(),
                                   [&](const MemorySession &m) { return m.tokenHash == hash; }),
                    st.sessions.end());
  Stmt s(st.statements, sql::kEndSession);
  s.bind(1, hash);
  if (!s.run()) {
    if (error != nullptr) *error = s.error();
    return false;
  }
  // sqlite3_changes reports the connection's latest completed change, so no other write may come
  // between run() and this line.
  if (ended != nullptr) *ended = sqlite3_changes(st.db) > 0 || st.sessions.size() != before;
  return true;
}

}  // namespace qexsrv
