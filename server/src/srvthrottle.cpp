/*
** srvthrottle.cpp - failed-login counts in Q7SRV.THROTTLE.
*/
#include "srvthrottle.h"

#include "srvsql.h"

namespace qexsrv {

namespace {

// Counts failed logins per user and per peer in one table and turns the counts into waits.
// loginWait only reads; loginFailed raises the counts and trims the table in one write
// transaction; loginSucceeded deletes both rows. The caller passes the time in seconds, and as it
// is compared with stored times, calls must share one clock that survives restarts. The prefixes
// keep a user and a peer of the same spelling apart.
constexpr const char *kUserPrefix = "user:";
constexpr const char *kPeerPrefix = "peer:";

// The zeros stand for a key without failures, which is not blocked.
struct Entry {
  long long failures = 0;
  long long blockedUntil = 0;
};

bool fail(std::string *error, const std::string &why) {
  if (error != nullptr) *error = why;
  return false;
}

/* A key forgotten (no failure for kLoginForgetSeconds) reads as none. */
bool readEntry(ServerState &st, const std::string &key, long long now, Entry *e,
               std::string *error) {
  *e = Entry();
  Stmt s(st.db,
         "SELECT FAILURES, BLOCKED_UNTIL FROM Q7SRV.THROTTLE WHERE KEY = ?1 AND LAST_FAILURE > ?2");
  // A last failure exactly kLoginForgetSeconds ago is already forgotten, which agrees with the <=
  // in makeRoom.
  s.bind(1, key).bind(2, now - kLoginForgetSeconds);
  const int rc = s.step();
  if (rc == SQLITE_ROW) {
    e->failures = s.integer(0);
    e->blockedUntil = s.integer(1);
    return true;
  }
  // No row is a success that leaves the zeros in *e.
  return rc == SQLITE_DONE || fail(error, s.error());
}

// Reads the count and then writes it, so it relies on the write transaction of loginFailed to keep
// other connections from counting in between.
bool countFailure(ServerState &st, const std::string &key, long long now, std::string *error) {
  Entry e;
  if (!readEntry(st, key, now, &e, error)) return false;
  const long long failures = e.failures + 1;
  Stmt s(st.db,
         "INSERT OR REPLACE INTO Q7SRV.THROTTLE(KEY, FAILURES, LAST_FAILURE, BLOCKED_UNTIL)"
         " VALUES (?1, ?2, ?3, ?4)");
  s.bind(1, key).bind(2, failures).bind(3, now);
  // While failures are still free the delay is 0 and the key is blocked until now, which loginWait
  // treats as no wait.
  s.bind(4, now + loginDelayAfter(failures, st.loginWaitSeconds));
  return s.run() || fail(error, s.error());
}

/* Forgotten keys go; past the bound, the oldest. */
bool makeRoom(ServerState &st, long long now, std::string *error) {
  Stmt old(st.db, "DELETE FROM Q7SRV.THROTTLE WHERE LAST_FAILURE <= ?1");
  old.bind(1, now - kLoginForgetSeconds);
  if (!old.run()) return fail(error, old.error());
  // With 1003 rows and a bound of 1000 the limit is 3, so the three oldest go. max() matters below
  // the bound: SQLite takes a negative LIMIT as none and would delete every row.
  Stmt over(st.db,
            "DELETE FROM Q7SRV.THROTTLE WHERE KEY IN (SELECT KEY FROM Q7SRV.THROTTLE"
            " ORDER BY LAST_FAILURE LIMIT max(0, (SELECT count(*) FROM Q7SRV.THROTTLE) - ?1))");
  over.bind(1, st.loginMaxKeys);
  return over.run() || fail(error, over.error());
}

}  // namespace

long loginDelayAfter(long long failures, long first) {
  if (failures < kLoginFreeFailures) return 0;
  // At least 1, since doubling 0 would never grow.
  long delay = first < 1 ? 1 : first;
  // With first at 2, the failure that reaches kLoginFreeFailures waits 2 seconds, the next 4, then
  // 8, up to the maximum. The loop ends once the maximum is reached, so a huge count neither runs
  // long nor overflows.
  for (long long i = kLoginFreeFailures; i < failures && delay < kLoginMaxDelaySeconds; ++i) {
    delay *= 2;
  }
  return delay < kLoginMaxDelaySeconds ? delay : kLoginMaxDelaySeconds;
}

bool loginWait(ServerState &st, const std::string &user, const std::string &peer, long long now,
               long *wait, std::string *error) {
  *wait = 0;
  Entry p, u;
  if (!readEntry(st, kPeerPrefix + peer, now, &p, error)) return false;
  long long until = p.blockedUntil;
  /* The user's wait holds back only peers that failed: others trying the
  ** user's name cannot keep the user out. */
  if (p.failures > 0) {
    if (!readEntry(st, kUserPrefix + user, now, &u, error)) return false;
    // The later end wins and the waits are not added: at 100, with the peer blocked until 110 and
    // the user until 130, the wait is 30.
    if (u.blockedUntil > until) until = u.blockedUntil;
  }
  if (until > now) *wait = static_cast<long>(until - now);
  return true;
}

bool loginFailed(ServerState &st, const std::string &user, const std::string &peer, long long now,
                 std::string *error) {
  Transaction txn(st.statements);
  if (!beginWrite(txn, error)) return false;
  // Any early return leaves the transaction uncommitted and its destructor rolls back, so a
  // failure is counted for both keys or for neither.
  if (!countFailure(st, kPeerPrefix + peer, now, error)) return false;
  if (!user.empty() && !countFailure(st, kUserPrefix + user, now, error)) return false;
  // Trimming comes after counting, so the bound covers the rows just added.
  return makeRoom(st, now, error) && commitWrite(txn, error);
}

bool loginSucceeded(ServerState &st, const std::string &user, const std::string &peer,
                    std::string *error) {
  Stmt s(st.db, "DELETE FROM Q7SRV.THROTTLE WHERE KEY IN (?1, ?2)");
  s.bind(1, kUserPrefix + user).bind(2, kPeerPrefix + peer);
  // One statement removes both keys together; keys that are absent are no error.
  return s.run() || fail(error, s.error());
}

}  // namespace qexsrv
