/*
** srvpassword.cpp - Argon2id password hashes of network users.
*/
#include "srvpassword.h"

#include <sodium.h>

#include <mutex>

#include "srvaudit.h"
#include "srvlimits.h"
#include "srvrights.h"
#include "srvsession.h"
#include "srvsql.h"
#include "srvstatements.h"

namespace qexsrv {

namespace {

// Keeps one password hash per user name and answers login checks against it. Setting a password
// and removing a user each create the table if needed, then change their rows inside one write
// transaction, so a failure before the commit is not reported as success. A check only reads: it
// looks up the hash, falls back to a decoy when there is none, and runs the same verification on
// either.
const char kPasswordTable[] =
    "CREATE TABLE IF NOT EXISTS Q7SRV.PASSWORDS("
    " NAME TEXT PRIMARY KEY,"
    " HASH TEXT NOT NULL)";

bool fail(std::string *error, const std::string &why) {
  if (error != nullptr) *error = why;
  return false;
}

// The string libsodium writes holds the salt and cost limits beside the hash, so verification
// needs nothing else stored, and hashes made under older limits still verify after the constants
// change.
bool hashPassword(const std::string &password, std::string *hash) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), kPasswordOpsLimit,
                        kPasswordMemLimit) != 0) {
    return false;
  }
  hash->assign(out);
  return true;
}

/* A hash of a password nobody knows, to spend the time of a real check. */
const std::string &decoyHash() {
  // Made once per process, with the same cost limits as new stored hashes, so verifying against it
  // takes comparable work.
  static std::once_flag once;
  static std::string hash;
  std::call_once(once, [] {
    unsigned char raw[kTokenBytes];
    randombytes_buf(raw, sizeof raw);
    hashPassword(std::string(reinterpret_cast<char *>(raw), sizeof raw), &hash);
    sodium_memzero(raw, sizeof raw);
  });
  return hash;
}

}  // namespace

bool storedPasswordHash(ServerState &st, const std::string &user, std::string *hash, bool *found,
                        std::string *error) {
  *found = false;
  hash->clear();
  if (st.db == nullptr) return fail(error, "no database");
  bool has = false;
  {
    Stmt t(st.db, "SELECT count(*) FROM Q7SRV.sqlite_schema WHERE name = 'PASSWORDS'");
    if (t.step() != SQLITE_ROW) return fail(error, t.error());
    has = t.integer(0) > 0;
  }
  if (!has) return true;
  Stmt s(st.statements, sql::kFindPassword);
  s.bind(1, user);
  int rc = s.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(error, s.error());
  if (rc == SQLITE_ROW) {
    *hash = s.text(0);
    *found = true;
  }
  return true;
}

bool setPassword(ServerState &st, const std::string &user, const std::string &password,
                 std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  if (!validUserName(user)) return fail(error, "not a valid user name");
  if (password.size() < kMinPasswordBytes) {
    return fail(error, "the password needs at least " + std::to_string(kMinPasswordBytes) +
                           " characters");
  }
  if (password.size() > kMaxPasswordBytes) return fail(error, "the password is too long");
  if (sodium_init() < 0) return fail(error, "random source unavailable");
  std::string hash;
  if (!hashPassword(password, &hash)) return fail(error, "out of memory hashing the password");
  if (!execSql(st.db, kPasswordTable, error)) return false;
  Transaction txn(st.statements);
  if (!beginWrite(txn, error)) return false;
  Stmt u(st.db, "INSERT OR IGNORE INTO Q7SRV.USERS(NAME) VALUES (?1)");
  u.bind(1, user);
  if (!u.run()) return fail(error, u.error());
  const bool isNew = sqlite3_changes(st.db) > 0;
  bool granted = false;
  /* A new user may read, as every user without the add right could. */
  if (isNew && !grantRight(st, user, kRightRead, &granted, error)) return false;
  Stmt p(st.db, "INSERT OR REPLACE INTO Q7SRV.PASSWORDS(NAME, HASH) VALUES (?1, ?2)");
  p.bind(1, user).bind(2, hash);
  if (!p.run()) return fail(error, p.error());
  AuditRecord r = adminRecord(isNew ? "user-add" : "password-change", user);
  return writeAudit(st, r, error) && commitWrite(txn, error);
}

bool removeUser(ServerState &st, const std::string &user, bool *existed, std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  if (!execSql(st.db, kPasswordTable, error)) return false;
  Transaction txn(st.statements);
  if (!beginWrite(txn, error)) return false;
  int changed = 0;
  const char *const statements[] = {
      "DELETE FROM Q7SRV.USERS WHERE NAME = ?1",
      "DELETE FROM Q7SRV.RIGHTS WHERE NAME = ?1",
      "DELETE FROM Q7SRV.PASSWORDS WHERE NAME = ?1",
      "DELETE FROM Q7SRV.SESSIONS WHERE USER = ?1",
  };
  for (const char *sql : statements) {
    Stmt s(st.db, sql);
    s.bind(1, user);
    if (!s.run()) return fail(error, s.error());
    changed += sqlite3_changes(st.db);
  }
  AuditRecord r = adminRecord("user-remove", user);
  if (changed == 0) r.outcome = kOutcomeUnchanged;
  if (!writeAudit(st, r, error) || !commitWrite(txn, error)) return false;
  if (existed != nullptr) *existed = changed > 0;
  return true;
}

bool passwordMatches(const std::string &hash, bool found, const std::string &password,
                     std::string *why) {
  if (sodium_init() < 0) return false;
  const std::string &against = found ? hash : decoyHash();
  const bool match = password.size() <= kMaxPasswordBytes &&
                     crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0;
  if (found && match) return true;
  /* For the server's log only: the client is never told which it was. */
  if (why != nullptr) *why = !found ? "no password is set for the user" : "the password does not match";
  return false;
}

}  // namespace qexsrv
