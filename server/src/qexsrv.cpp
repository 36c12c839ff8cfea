/*
** qexsrv.cpp - the C interface of the server: open, login, and answering
** one request envelope at a time.
*/
#include "qexsrv.h"

#include <sodium.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <new>
#include <string>

#include "srvaudit.h"
#include "srvdb.h"
#include "srvdialect.h"
#include "srvguard.h"
#include "srvlimits.h"
#include "srvlong.h"
#include "srvpassword.h"
#include "srvrights.h"
#include "srvsession.h"
#include "srvsoap.h"
#include "srvsql.h"
#include "srvstate.h"
#include "srvthrottle.h"

using namespace qexsrv;

// Rights cross the interface as plain unsigned values without translation, as where
// QSRV_LoginRights hands out held, so a bit renumbered on one side has to stop the build.
static_assert(QSRV_RIGHT_READ == kRightRead && QSRV_RIGHT_ADD == kRightAdd &&
                  QSRV_RIGHT_REVEAL == kRightReveal,
              "the interface's right bits are the server's own");

namespace {

/* Why the thread's last call into the server refused or failed; each entry
** that can refuse starts it empty.  Per thread, so that calls answered on
** several threads each keep their own.  Only the server's own words go in:
** never a password, a token, or text of the request. */
thread_local std::string tReason;

/* Keeps why and hands back status, so that a refusal reads as one line. */
int refused(int status, const std::string &why) {
  tReason = why;
  return status;
}

constexpr const char *kBusyReason = "another process held the database past the busy timeout";
// Stands in only when the run gave no reason of its own.
constexpr const char *kReadOnlyReason = "the request changes state and the database cannot be written";

/* Where the disk is full: the file is named, the size of the write SQLite
** wanted is not known here. */
std::string diskFull(const ServerState &st) {
  return "the disk holding " + st.path + " is full; nothing was changed";
}

// Reads the user and the missing right from the state, so it must be called before QSRV_HandleOver
// clears the user at the end of the request.
std::string lacksRight(const ServerState &st) {
  return "the user " + st.user + " lacks the right " + rightsText(st.missingRight);
}

// Looks at one byte past the limit at most: enough to tell a name of exactly kMaxNameBytes from a
// longer one without walking the whole text.
bool validLoginName(const char *user) {
  return strnlen(user, kMaxNameBytes + 1) <= kMaxNameBytes && validUserName(user);
}

// Cuts the text to fit and always ends it with a NUL: ten characters into a buffer of 8 leave 7
// and the NUL. A null buffer or a size of 0 means the caller does not want the text.
void putText(char *err, size_t errSize, const std::string &text) {
  if (err == nullptr || errSize == 0) return;
  size_t n = text.size() < errSize - 1 ? text.size() : errSize - 1;
  memcpy(err, text.data(), n);
  err[n] = '\0';
}

/* A heap copy for the caller, released with QSRV_Free. */
char *heapCopy(const std::string &s) {
  // Allocated with malloc to match the free in QSRV_Free. It gives null instead of throwing, so
  // callers test the result themselves.
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (p == nullptr) return nullptr;
  memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

int statusOfCode(int rc) {
  // SQLite keeps the primary code in the low byte of an extended one. SQLITE_BUSY_SNAPSHOT, 517,
  // is 2 * 256 + 5, and the mask leaves 5, SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QSRV_ERR_BUSY;
    case SQLITE_READONLY: return QSRV_ERR_READONLY;
    case SQLITE_FULL: return QSRV_ERR_FULL;
    case SQLITE_NOMEM: return QSRV_ERR_MEMORY;
    default: return QSRV_ERR_DATABASE;
  }
}

/* The request's transaction commits only after the whole answer and the
** audit records of its commands are written; a fault rolls back everything
** the statement did, and the records then go in a transaction of their own. */
int answer(ServerState &st, const std::string &sql, std::string *envelope) {
  ResultTable table;
  std::string why;
  Transaction txn(st.statements);
  RunStatus rs = runClientStatement(st, sql, &txn, &table, &why);
  std::string auditWhy;
  /* A reading connection writes nothing, not even a refusal's record. */
  if (st.reader && (rs == RunStatus::kWriter || st.missingRight != 0 || !st.audit.empty())) {
    txn.rollback();
    st.audit.clear();
    // No reason is kept, since nothing was refused: the status alone tells the caller to take the
    // request to the writer.
    return QSRV_ERR_WRITER;
  }
  if (st.missingRight != 0) {
    /* The refusal's audit records stay; nothing else the statement did. */
    txn.rollback();
    // Has to follow the rollback, or the records would be undone together with the statement's
    // changes.
    writeAuditAfterRollback(st, &auditWhy);
    st.outcome = kOutcomeRefused;
    return refused(QSRV_ERR_RIGHT, lacksRight(st));
  }
  if (rs == RunStatus::kOk && writeResultEnvelope(table, nullptr, envelope, &why)) {
    // Written inside the statement's own transaction, so that a change and its record are kept
    // together or not at all.
    if (writePendingAudit(st, &auditWhy)) {
      int rc = txn.commit();
      if (rc == SQLITE_OK) {
        st.audit.clear();
        return QSRV_OK;
      }
      // The records written within the failed transaction did not become permanent. st.audit is
      // emptied only after a successful commit, so they are still at hand to be written on their
      // own.
      writeAuditAfterRollback(st, &auditWhy);
      const int status = statusOfCode(rc);
      return refused(status, status == QSRV_ERR_FULL
                                 ? diskFull(st)
                                 : std::string("the commit failed: ") + sqlite3_errstr(rc));
    }
    why = "the audit trail cannot be written";
    // Sends control through the common failure path below, which rolls back and answers with a
    // server-side fault carrying this text.
    rs = RunStatus::kFailed;
  }
  txn.rollback();
  // Pending records mean that a command was under way. Setting the outcome here keeps the test for
  // an empty one near the end from calling it a plain "fault".
  if (!st.audit.empty()) st.outcome = kOutcomeFailed;
  if (!writeAuditAfterRollback(st, &auditWhy)) {
    // The answer goes on regardless, and this text survives only when a fault envelope is
    // returned; an error status returned through refused below replaces it.
    tReason = "the audit trail cannot be written: " + auditWhy;
  }
  // From here to the limit on long statements, the trouble lies with the server's condition and
  // not with the statement, so the caller gets a status and no envelope.
  if (rs == RunStatus::kBusy) return refused(QSRV_ERR_BUSY, kBusyReason);
  if (rs == RunStatus::kReadOnly) {
    return refused(QSRV_ERR_READONLY, why.empty() ? kReadOnlyReason : why);
  }
  if (rs == RunStatus::kFull) return refused(QSRV_ERR_FULL, diskFull(st));
  if (rs == RunStatus::kTooMany) {
    st.outcome = kOutcomeRefused;
    return refused(QSRV_ERR_LIMIT, kTooManyLongText);
  }
  bool written = false;
  // A kOk this far down means the statement ran but its result envelope could not be written; why
  // then holds the reason from writeResultEnvelope. A failed audit write has already turned its
  // status into kFailed.
  if (rs == RunStatus::kOk) {
    written = writeFaultEnvelope(FaultSide::kServer, why, envelope);
  } else {
    // Only a refused statement is blamed on the client; any other failure is the server's.
    FaultSide side = rs == RunStatus::kRefused ? FaultSide::kClient : FaultSide::kServer;
    written = writeFaultEnvelope(side, why.empty() ? "statement failed" : why, envelope);
  }
  // An outcome already set, by the run or by the audit test above, is kept.
  if (st.outcome.empty()) st.outcome = rs == RunStatus::kRefused ? "fault" : kOutcomeFailed;
  return written ? QSRV_OK : QSRV_ERR_MEMORY;
}

/* A request in plan mode: the statement runs exactly as answer() runs it,
** and its transaction is always rolled back.  No audit record is written:
** nothing happened. */
int answerPlan(ServerState &st, const std::string &sql, std::string *envelope) {
  ResultTable table;
  std::string why;
  st.plan.clear();
  Transaction txn(st.statements);
  RunStatus rs = runClientStatement(st, sql, &txn, &table, &why);
  // The envelope takes the plan record from st.plan, so it must be built before the list is
  // emptied below. A missing right leaves it unbuilt, and the refusal is reported once the
  // transaction is rolled back.
  const bool written = rs == RunStatus::kOk && st.missingRight == 0 &&
                       writeResultEnvelope(table, &st.plan, envelope, &why);
  txn.rollback();
  st.audit.clear();
  st.plan.clear();
  if (st.missingRight != 0) {
    st.outcome = kOutcomeRefused;
    return refused(QSRV_ERR_RIGHT, lacksRight(st));
  }
  if (written) return QSRV_OK;
  if (rs == RunStatus::kBusy) return refused(QSRV_ERR_BUSY, kBusyReason);
  if (rs == RunStatus::kReadOnly) {
    return refused(QSRV_ERR_READONLY, why.empty() ? kReadOnlyReason : why);
  }
  if (rs == RunStatus::kFull) return refused(QSRV_ERR_FULL, diskFull(st));
  if (rs == RunStatus::kTooMany) {
    st.outcome = kOutcomeRefused;
    return refused(QSRV_ERR_LIMIT, kTooManyLongText);
  }
  // Also reached when the statement ran but its envelope could not be written; the side is then
  // the server's, as in answer().
  const FaultSide side = rs == RunStatus::kRefused ? FaultSide::kClient : FaultSide::kServer;
  if (st.outcome.empty()) st.outcome = rs == RunStatus::kRefused ? "fault" : kOutcomeFailed;
  return writePlanFaultEnvelope(side, why.empty() ? "statement failed" : why, envelope)
             ? QSRV_OK
             : QSRV_ERR_MEMORY;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int QSRV_Open(const char *path, QSRV_Server **server,
                                                     int *created, char *err, size_t errSize) {
  if (server == nullptr) return QSRV_ERR_ARGUMENT;
  *server = nullptr;
  if (created != nullptr) *created = 0;
  // An exception must not cross the C interface, so running out of memory becomes a status here
  // and in the other entries that build strings.
  try {
    // sodium_init returns 1 when the library was already initialised, so only a negative value is
    // a failure and a process may open several servers.
    if (sodium_init() < 0) {
      putText(err, errSize, "random source unavailable");
      return QSRV_ERR_DATABASE;
    }
    std::string resolved, why;
    if (!resolveDatabasePath(path, &resolved, &why)) {
      putText(err, errSize, why);
      return QSRV_ERR_ARGUMENT;
    }
    QSRV_Server *s = new QSRV_Server();
    bool isNew = false;
    if (!openState(s->state, resolved, &isNew, &why)) {
      putText(err, errSize, why);
      delete s;
      return QSRV_ERR_DATABASE;
    }
    // Told only once the open has succeeded; after any failure both outputs keep their null and 0.
    if (created != nullptr) *created = isNew ? 1 : 0;
    *server = s;
    return QSRV_OK;
  } catch (const std::bad_alloc &) {
    putText(err, errSize, "out of memory");
    return QSRV_ERR_MEMORY;
  }
}

__attribute__((visibility("default"))) int QSRV_OpenReader(QSRV_Server *writer,
                                                           QSRV_Server **reader, char *err,
                                                           size_t errSize) {
  // The reader's state is built from the writer's, which therefore has to be open. This return
  // leaves *reader untouched, while the later failures leave it null.
  if (writer == nullptr || reader == nullptr || writer->state.db == nullptr) {
    return QSRV_ERR_ARGUMENT;
  }
  *reader = nullptr;
  try {
    QSRV_Server *s = new QSRV_Server();
    std::string why;
    if (!openReaderState(s->state, writer->state, &why)) {
      putText(err, errSize, why);
      delete s;
      return QSRV_ERR_DATABASE;
    }
    *reader = s;
    return QSRV_OK;
  } catch (const std::bad_alloc &) {
    putText(err, errSize, "out of memory");
    return QSRV_ERR_MEMORY;
  }
}

// Takes servers from either open call and ignores null. Readers have to be closed before the
// writer whose limits they share.
__attribute__((visibility("default"))) void QSRV_Close(QSRV_Server *server) {
  if (server == nullptr) return;
  closeState(server->state);
  delete server;
}

// The pointer leads into the server's own string: it must not be passed to QSRV_Free and is no
// longer valid after QSRV_Close.
__attribute__((visibility("default"))) const char *QSRV_Path(const QSRV_Server *server) {
  return server != nullptr ? server->state.path.c_str() : nullptr;
}

__attribute__((visibility("default"))) int QSRV_LoginRights(QSRV_Server *server,
                                                            const char *user, char **token,
                                                            unsigned *rights) {
  if (server == nullptr || user == nullptr || token == nullptr || rights == nullptr) {
    return QSRV_ERR_ARGUMENT;
  }
  *token = nullptr;
  *rights = 0;
  tReason.clear();
  try {
    std::string t, why;
    unsigned held = kRightNone;
    // An invalid name is answered like a refused session, with no look at the stored rights; only
    // the kept reason tells the difference.
    if (!validLoginName(user)) return refused(QSRV_ERR_SESSION, "not a valid user name");
    if (!loginInMemory(server->state, user, &t, &held, &why)) {
      return refused(QSRV_ERR_DATABASE, "the user's rights cannot be read: " + why);
    }
    *token = heapCopy(t);
    if (*token == nullptr) return refused(QSRV_ERR_MEMORY, "out of memory");
    *rights = held;
    return QSRV_OK;
  } catch (const std::bad_alloc &) {
    return QSRV_ERR_MEMORY;
  }
}

__attribute__((visibility("default"))) int QSRV_Login(QSRV_Server *server, const char *user,
                                                      char **token, int *mayAddSystems) {
  if (mayAddSystems == nullptr) return QSRV_ERR_ARGUMENT;
  // Starts at 0 because QSRV_LoginRights leaves it untouched when it stops at its argument check;
  // a login that fails thus reports no right to add systems.
  unsigned rights = 0;
  const int rc = QSRV_LoginRights(server, user, token, &rights);
  *mayAddSystems = (rights & QSRV_RIGHT_ADD) != 0 ? 1 : 0;
  return rc;
}

/* A login between its steps: what QSRV_LoginStart read. */
struct QSRV_PendingLogin {
  std::string name; /* empty when the name given is not a valid one */
  std::string peer;
  // The time at which the throttle was read. QSRV_LoginFinish counts a failure at this same time,
  // however long the password check took in between.
  long long now = 0;
  std::string hash;
  // False also for an invalid name, for which no hash is looked up.
  bool found = false;
  // Stays false when QSRV_LoginCheck is never called, and QSRV_LoginFinish then counts the login
  // as failed.
  bool match = false;
  std::string reason; /* why the check refused, for the server's log */
};

namespace {

/* Opens the stored session of a user whose password matched. */
int openSession(ServerState &st, const std::string &user, char **token, unsigned *rights,
                long long *expires) {
  std::string t, why;
  unsigned held = kRightNone;
  // Read before the session is stored, so the time that storing takes is not added to the end told
  // to the caller.
  const long long started = static_cast<long long>(time(nullptr));
  if (!login(st, user, &t, &held, &why)) {
    return refused(QSRV_ERR_DATABASE, "the session cannot be stored: " + why);
  }
  *token = heapCopy(t);
  // Wipes the local copy before its memory is released, ahead of the null test so that both paths
  // do it. Unlike a plain memset, this call is not dropped by the optimiser.
  sodium_memzero(&t[0], t.size());
  if (*token == nullptr) return refused(QSRV_ERR_MEMORY, "out of memory");
  *rights = held;
  *expires = started + kSessionLifetimeSeconds;
  return QSRV_OK;
}

// Does the whole login in one call on one server, without the throttle that the three-step login
// reads and feeds.
int passwordLogin(QSRV_Server *server, const char *user, const char *password, char **token,
                  unsigned *rights, long long *expires) {
  if (server == nullptr || user == nullptr || password == nullptr || token == nullptr ||
      rights == nullptr || expires == nullptr) {
    return QSRV_ERR_ARGUMENT;
  }
  *token = nullptr;
  *rights = 0;
  *expires = 0;
  tReason.clear();
  try {
    if (!validLoginName(user)) return refused(QSRV_ERR_SESSION, "not a valid user name");
    std::string hash, why;
    bool found = false;
    if (!storedPasswordHash(server->state, user, &hash, &found, &why)) {
      return refused(QSRV_ERR_DATABASE, "the password cannot be checked: " + why);
    }
    // A user without a stored password is not turned away earlier: found goes to passwordMatches,
    // and both cases come back with the same status, told apart only in the reason.
    if (!passwordMatches(hash, found, password, &why)) return refused(QSRV_ERR_SESSION, why);
    return openSession(server->state, user, token, rights, expires);
  } catch (const std::bad_alloc &) {
    return QSRV_ERR_MEMORY;
  }
}

}  // namespace

__attribute__((visibility("default"))) int QSRV_LoginPassword(QSRV_Server *server,
                                                              const char *user,
                                                              const char *password, char **token,
                                                              int *mayAddSystems,
                                                              long long *expires) {
  if (mayAddSystems == nullptr) return QSRV_ERR_ARGUMENT;
  // Starts at 0 for the same reason as in QSRV_Login: the argument check returns without setting
  // it.
  unsigned rights = 0;
  const int rc = passwordLogin(server, user, password, token, &rights, expires);
  *mayAddSystems = (rights & QSRV_RIGHT_ADD) != 0 ? 1 : 0;
  return rc;
}

__attribute__((visibility("default"))) int QSRV_LoginStart(QSRV_Server *server, const char *user,
                                                           const char *peer, long long now,
                                                           QSRV_PendingLogin **pending,
                                                           long *retryAfter) {
  if (server == nullptr || user == nullptr || peer == nullptr || pending == nullptr ||
      retryAfter == nullptr) {
    return QSRV_ERR_ARGUMENT;
  }
  *pending = nullptr;
  tReason.clear();
  *retryAfter = 0;
  try {
    ServerState &st = server->state;
    QSRV_PendingLogin p;
    // Zero or a negative value stands for the clock.
    p.now = now > 0 ? now : static_cast<long long>(time(nullptr));
    // A longer peer is cut, not refused, so peers that agree in their first kMaxNameBytes bytes
    // share one count of failures.
    p.peer.assign(peer, strnlen(peer, kMaxNameBytes));
    // An invalid name is not refused here but left empty, so that the attempt reaches
    // QSRV_LoginFinish and is counted there.
    if (validLoginName(user)) p.name = user;
    std::string why;
    long wait = 0;
    // The throttle comes before the hash is read: a login that has to wait gets no pending record
    // and so never reaches the password check.
    if (!loginWait(st, p.name, p.peer, p.now, &wait, &why)) {
      return refused(QSRV_ERR_DATABASE, "the failed logins cannot be read: " + why);
    }
    if (wait > 0) {
      *retryAfter = wait;
      return refused(QSRV_ERR_THROTTLED,
                     "repeated failed logins: " + std::to_string(wait) + " s to wait");
    }
    if (!p.name.empty() && !storedPasswordHash(st, p.name, &p.hash, &p.found, &why)) {
      return refused(QSRV_ERR_DATABASE, "the password cannot be checked: " + why);
    }
    *pending = new QSRV_PendingLogin(std::move(p));
    return QSRV_OK;
  } catch (const std::bad_alloc &) {
    return QSRV_ERR_MEMORY;
  }
}

__attribute__((visibility("default"))) void QSRV_LoginCheck(QSRV_PendingLogin *pending,
                                                            const char *password) {
  if (pending == nullptr) return;
  // Also runs for an unknown user or an invalid name, with an empty hash and found false. A null
  // password is no match and leaves the reason empty.
  pending->match = password != nullptr &&
                   passwordMatches(pending->hash, pending->found, password, &pending->reason);
}

__attribute__((visibility("default"))) int QSRV_LoginFinish(QSRV_Server *server,
                                                            QSRV_PendingLogin *pending,
                                                            char **token, unsigned *rights,
                                                            long long *expires) {
  // Takes ownership before the arguments are tested, so that every return below releases the
  // record and the caller must not use it again.
  std::unique_ptr<QSRV_PendingLogin> p(pending);
  if (server == nullptr || p == nullptr || token == nullptr || rights == nullptr ||
      expires == nullptr) {
    return QSRV_ERR_ARGUMENT;
  }
  *token = nullptr;
  *rights = 0;
  *expires = 0;
  tReason.clear();
  try {
    ServerState &st = server->state;
    std::string why;
    // Either case counts as one failed login. The status is the same for both, and only
    // QSRV_LastReason tells which it was.
    if (p->name.empty() || !p->match) {
      // When the failure cannot be counted, the database error is answered in place of the
      // refusal.
      if (!loginFailed(st, p->name, p->peer, p->now, &why)) {
        return refused(QSRV_ERR_DATABASE, "the failed login cannot be counted: " + why);
      }
      return refused(QSRV_ERR_SESSION, p->name.empty() ? std::string("not a valid user name")
                                                       : p->reason);
    }
    const int rc = openSession(st, p->name, token, rights, expires);
    if (rc == QSRV_OK) loginSucceeded(st, p->name, p->peer, &why); /* a stale count only slows */
    return rc;
  } catch (const std::bad_alloc &) {
    return QSRV_ERR_MEMORY;
  }
}

__attribute__((visibility("default"))) int QSRV_LoginFromRights(
    QSRV_Server *server, const char *user, const char *password, const char *peer,
    long long now, char **token, unsigned *rights, long long *expires, long *retryAfter) {
  // The password is tested here because QSRV_LoginCheck would take null for a wrong one, and a
  // caller's mistake would then be counted as a failed login.
  if (server == nullptr || user == nullptr || password == nullptr || peer == nullptr ||
      token == nullptr || rights == nullptr || expires == nullptr || retryAfter == nullptr) {
    return QSRV_ERR_ARGUMENT;
  }
  *token = nullptr;
  *rights = 0;
  *expires = 0;
  QSRV_PendingLogin *pending = nullptr;
  const int rc = QSRV_LoginStart(server, user, peer, now, &pending, retryAfter);
  // Nothing to release: pending is set only when the first step answers QSRV_OK. After that,
  // QSRV_LoginFinish releases it on every path.
  if (rc != QSRV_OK) return rc;
  QSRV_LoginCheck(pending, password);
  return QSRV_LoginFinish(server, pending, token, rights, expires);
}

__attribute__((visibility("default"))) int QSRV_LoginFrom(QSRV_Server *server, const char *user,
                                                          const char *password, const char *peer,
                                                          long long now, char **token,
                                                          int *mayAddSystems, long long *expires,
                                                          long *retryAfter) {
  if (mayAddSystems == nullptr) return QSRV_ERR_ARGUMENT;
  // As in QSRV_Login, 0 makes every early return report no right to add systems.
  unsigned rights = 0;
  const int rc =
      QSRV_LoginFromRights(server, user, password, peer, now, token, &rights, expires, retryAfter);
  *mayAddSystems = (rights & QSRV_RIGHT_ADD) != 0 ? 1 : 0;
  return rc;
}

__attribute__((visibility("default"))) void QSRV_SetLoginWait(QSRV_Server *server, long seconds) {
  if (server == nullptr) return;
  // Values outside the range are moved to its nearer end and not refused: 0 and -5 both become 1.
  if (seconds < 1) seconds = 1;
  if (seconds > kLoginMaxDelaySeconds) seconds = kLoginMaxDelaySeconds;
  server->state.loginWaitSeconds = seconds;
}

__attribute__((visibility("default"))) int QSRV_Logout(QSRV_Server *server, const char *token) {
  if (server == nullptr || token == nullptr) return QSRV_ERR_ARGUMENT;
  tReason.clear();
  try {
    std::string why;
    return endSession(server->state, token, nullptr, &why)
               ? QSRV_OK
               : refused(QSRV_ERR_DATABASE, "the session cannot be ended: " + why);
  } catch (const std::bad_alloc &) {
    return QSRV_ERR_MEMORY;
  }
}

__attribute__((visibility("default"))) int QSRV_SessionRights(QSRV_Server *server,
                                                              const char *token, char **user,
                                                              unsigned *rights) {
  if (server == nullptr || token == nullptr || user == nullptr || rights == nullptr) {
    return QSRV_ERR_ARGUMENT;
  }
  *user = nullptr;
  *rights = 0;
  tReason.clear();
  try {
    std::string why;
    unsigned held = kRightNone;
    const bool known = enterSession(server->state, token);
    // enterSession leaves the user's name in the server's state. It is copied and cleared at once,
    // before any return, so that a mere question about a session leaves no user behind.
    const std::string name = server->state.user;
    server->state.user.clear();
    if (!known) return refused(QSRV_ERR_SESSION, "no live session has the token");
    // Read afresh and not taken from the login, so a right given or withdrawn since then shows.
    if (!userRights(server->state, name, &held, &why)) {
      return refused(QSRV_ERR_DATABASE, "the user's rights cannot be read: " + why);
    }
    *user = heapCopy(name);
    if (*user == nullptr) return QSRV_ERR_MEMORY;
    *rights = held;
    return QSRV_OK;
  } catch (const std::bad_alloc &) {
    return QSRV_ERR_MEMORY;
  }
}

// This entry and the next two only fill in defaults and end in QSRV_HandleOver; a null buffer with
// size 0 is skipped there by putText.
__attribute__((visibility("default"))) int QSRV_Handle(QSRV_Server *server, const char *request,
                                                       char **response) {
  return QSRV_HandleFrom(server, request, nullptr, response, nullptr, 0, nullptr, 0);
}

__attribute__((visibility("default"))) int QSRV_HandleFor(QSRV_Server *server,
                                                          const char *request, char **response,
                                                          char *user, size_t userSize) {
  return QSRV_HandleFrom(server, request, nullptr, response, user, userSize, nullptr, 0);
}

__attribute__((visibility("default"))) int QSRV_HandleFrom(QSRV_Server *server,
                                                           const char *request, const char *peer,
                                                           char **response, char *user,
                                                           size_t userSize, char *outcome,
                                                           size_t outcomeSize) {
  return QSRV_HandleOver(server, request, peer,
                         peer == nullptr ? QSRV_CHANNEL_PRIVATE : QSRV_CHANNEL_OPEN, response,
                         user, userSize, outcome, outcomeSize);
}

__attribute__((visibility("default"))) void QSRV_RefuseSecretKeyTexts(QSRV_Server *server) {
  // Works one way: no call of this interface sets it back.
  if (server != nullptr) server->state.refusesSecretKeyTexts = true;
}

__attribute__((visibility("default"))) int QSRV_HandleOver(QSRV_Server *server,
                                                           const char *request, const char *peer,
                                                           int channel, char **response,
                                                           char *user, size_t userSize,
                                                           char *outcome, size_t outcomeSize) {
  if (server == nullptr || request == nullptr || response == nullptr) return QSRV_ERR_ARGUMENT;
  // An unknown channel, 2 for example, is an error and is not taken for either kind, since the
  // choice decides whether secrets may be answered in clear.
  if (channel != QSRV_CHANNEL_OPEN && channel != QSRV_CHANNEL_PRIVATE) return QSRV_ERR_ARGUMENT;
  *response = nullptr;
  tReason.clear();
  putText(user, userSize, "");
  // Set in advance, so that the returns before the statement runs (too large, unreadable, no
  // session) report "refused" without each saying so.
  putText(outcome, outcomeSize, kOutcomeRefused);
  ServerState &st = server->state;
  try {
    // Reads at most one byte past the limit: a request of exactly kMaxRequestBytes passes, and a
    // longer one is refused without being measured to its end.
    size_t len = strnlen(request, kMaxRequestBytes + 1);
    if (len > kMaxRequestBytes) {
      return refused(QSRV_ERR_REQUEST, "request larger than " + std::to_string(kMaxRequestBytes) +
                                           " bytes");
    }
    SoapRequest req;
    std::string why;
    if (!parseRequest(request, len, &req, &why)) return refused(QSRV_ERR_REQUEST, why);
    if (!req.hasSession) return refused(QSRV_ERR_SESSION, "the request carries no session");
    if (!enterSession(st, req.session)) {
      return refused(QSRV_ERR_SESSION, "no live session has the request's token");
    }
    // Copied out before the statement runs, because st.user is cleared before the status is
    // returned.
    putText(user, userSize, st.user);
    // Null and an empty text both stand for the local peer; a longer name is cut to kMaxNameBytes.
    st.peer = peer != nullptr && peer[0] != '\0' ? std::string(peer, strnlen(peer, kMaxNameBytes))
                                                  : std::string(kPeerLocal);
    st.privateChannel = channel == QSRV_CHANNEL_PRIVATE;
    // The state is reused from request to request. A missing right left over from the last one,
    // for instance, would make answer() refuse a statement that is allowed.
    st.audit.clear();
    st.outcome.clear();
    st.missingRight = 0;
    std::string envelope;
    st.planning = req.plan;
    /* Plan mode rolls back a write transaction: the writer's. */
    int rc = !req.plan   ? answer(st, req.sql, &envelope)
             : st.reader ? QSRV_ERR_WRITER
                         : answerPlan(st, req.sql, &envelope);
    st.planning = false;
    // For these three statuses st.outcome can be relied on, and empty means ok. Others may leave
    // it empty too, as a commit that finds the database busy does, and would pass for "ok" without
    // this test.
    const bool said = rc == QSRV_OK || rc == QSRV_ERR_RIGHT || rc == QSRV_ERR_LIMIT;
    st.privateChannel = true;
    putText(outcome, outcomeSize,
            !said                ? kOutcomeFailed
            : st.outcome.empty() ? kOutcomeOk
                                 : st.outcome);
    // The state outlives the request, so its user and peer are put back to neutral values on
    // success and error alike.
    st.user.clear();
    st.peer = kPeerLocal;
    // An error status comes without an envelope, so *response stays null and the caller has
    // nothing to free.
    if (rc != QSRV_OK) return rc;
    *response = heapCopy(envelope);
    return *response != nullptr ? QSRV_OK : QSRV_ERR_MEMORY;
  } catch (const std::bad_alloc &) {
    st.audit.clear();
    return refused(QSRV_ERR_MEMORY, "out of memory");
  }
}

// Counterpart of the malloc in heapCopy; null is accepted.
__attribute__((visibility("default"))) void QSRV_Free(char *text) { free(text); }

// Never null. The text belongs to the calling thread, so calls on other threads do not change it,
// and it must not be freed.
__attribute__((visibility("default"))) const char *QSRV_LastReason(void) {
  return tReason.c_str();
}

__attribute__((visibility("default"))) int QSRV_Check(QSRV_Server *server) {
  if (server == nullptr || server->state.db == nullptr) return QSRV_ERR_ARGUMENT;
  sqlite3 *db = server->state.db;
  /* Cached pages would answer for a file that is gone or damaged. */
  sqlite3_db_release_memory(db);
  sqlite3_stmt *probe = nullptr;
  // Counting the rows of the schema table has SQLite read the file, and it yields one row even
  // when the schema is empty.
  int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM Q7SRV.sqlite_schema", -1, &probe, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(probe);
  // Runs after a failed prepare as well: probe is then null, which sqlite3_finalize accepts. Its
  // own result is not used, so rc still holds the code of the prepare or the step.
  sqlite3_finalize(probe);
  return rc == SQLITE_ROW ? QSRV_OK : QSRV_ERR_DATABASE;
}

__attribute__((visibility("default"))) int QSRV_DefaultPath(char *buf, size_t bufSize) {
  if (buf == nullptr || bufSize == 0) return QSRV_ERR_ARGUMENT;
  try {
    std::string path, why;
    if (!resolveDatabasePath(nullptr, &path, &why)) return QSRV_ERR_ARGUMENT;
    // A path that does not fit is refused and not cut, since a shortened path would name another
    // file. A path of 20 characters needs a buffer of 21 bytes.
    if (path.size() >= bufSize) return QSRV_ERR_ARGUMENT;
    memcpy(buf, path.c_str(), path.size() + 1);
    return QSRV_OK;
  } catch (const std::bad_alloc &) {
    return QSRV_ERR_MEMORY;
  }
}

}  // extern "C"
