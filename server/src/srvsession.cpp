/*
** srvsession.cpp - login and session lookup.
*/
#include "srvsession.h"

#include <sodium.h>
#include <time.h>

#include "srvlimits.h"
#include "srvsql.h"

namespace qexsrv {

namespace {

constexpr size_t kHashBytes = crypto_generichash_BYTES;

std::string toHex(const unsigned char *bytes, size_t n) {
  std::string hex(n * 2 + 1, '\0');
  sodium_bin2hex(&hex[0], hex.size(), bytes, n);
  hex.resize(n * 2);
  return hex;
}

std::string hashToken(const std::string &token) {
  unsigned char h[kHashBytes];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char *>(token.data()),
                     token.size(), nullptr, 0);
  return toHex(h, sizeof h);
}

bool userRight(sqlite3 *db, const std::string &user, bool *may, std::string *error) {
  Stmt s(db, "SELECT MAY_ADD_SYSTEMS FROM Q7SRV.USERS WHERE NAME = ?1");
  s.bind(1, user);
  int rc = s.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    if (error != nullptr) *error = s.error();
    return false;
  }
  *may = rc == SQLITE_ROW && s.integer(0) != 0;
  return true;
}

long long now() { return static_cast<long long>(time(nullptr)); }

}  // namespace

bool validUserName(const std::string &user) {
  if (user.empty() || user.size() > kMaxNameBytes) return false;
  for (unsigned char c : user) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool login(ServerState &st, const std::string &user, std::string *token, bool *mayAddSystems,
           std::string *error) {
  if (st.db == nullptr || token == nullptr || mayAddSystems == nullptr) return false;
  if (!validUserName(user)) {
    if (error != nullptr) *error = "not a valid user name";
    return false;
  }
  if (sodium_init() < 0) {
    if (error != nullptr) *error = "random source unavailable";
    return false;
  }
  bool may = false;
  if (!userRight(st.db, user, &may, error)) return false;
  unsigned char raw[kTokenBytes];
  randombytes_buf(raw, sizeof raw);
  std::string t = toHex(raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);

  Savepoint sp(st.db, "login");
  if (!sp.ok()) {
    if (error != nullptr) *error = sqlite3_errmsg(st.db);
    return false;
  }
  Stmt purge(st.db, "DELETE FROM Q7SRV.SESSIONS WHERE CREATED < ?1");
  purge.bind(1, now() - kSessionLifetimeSeconds);
  Stmt add(st.db, "INSERT INTO Q7SRV.SESSIONS(TOKENHASH, USER, CREATED) VALUES (?1, ?2, ?3)");
  add.bind(1, hashToken(t)).bind(2, user).bind(3, now());
  if (!purge.run() || !add.run()) {
    if (error != nullptr) *error = purge.error().empty() ? add.error() : purge.error();
    return false;
  }
  if (!sp.commit(error)) return false;
  *token = t;
  *mayAddSystems = may;
  return true;
}

bool enterSession(ServerState &st, const std::string &token) {
  st.user.clear();
  st.mayAddSystems = false;
  if (st.db == nullptr || token.empty() || token.size() > 2 * kTokenBytes) return false;
  Stmt s(st.db, "SELECT USER FROM Q7SRV.SESSIONS WHERE TOKENHASH = ?1 AND CREATED >= ?2");
  s.bind(1, hashToken(token)).bind(2, now() - kSessionLifetimeSeconds);
  if (s.step() != SQLITE_ROW) return false;
  std::string user = s.text(0);
  bool may = false;
  if (!userRight(st.db, user, &may, nullptr)) return false;
  st.user = user;
  st.mayAddSystems = may;
  return true;
}

bool endSession(ServerState &st, const std::string &token, bool *ended, std::string *error) {
  if (ended != nullptr) *ended = false;
  if (st.db == nullptr || token.empty() || token.size() > 2 * kTokenBytes) return true;
  Stmt s(st.db, "DELETE FROM Q7SRV.SESSIONS WHERE TOKENHASH = ?1");
  s.bind(1, hashToken(token));
  if (!s.run()) {
    if (error != nullptr) *error = s.error();
    return false;
  }
  if (ended != nullptr) *ended = sqlite3_changes(st.db) > 0;
  return true;
}

}  // namespace qexsrv
