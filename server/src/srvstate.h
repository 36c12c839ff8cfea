/*
** srvstate.h - the state of one open server: its connection and what the
** request being answered is allowed to do.
*/
#ifndef SRVSTATE_H
#define SRVSTATE_H

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "qexsrv.h"
#include "srvlimits.h"
#include "srvlong.h"
#include "srvplan.h"
#include "srvsql.h"

namespace qexsrv {

/* What a statement over its work budget is told. */
constexpr const char *kTooLongText = "statement ran too long";

/* Where a request came from when no network peer is named. */
constexpr const char *kPeerLocal = "local";

/* What the audit trail says of one action. */
constexpr const char *kOutcomeOk = "ok";
constexpr const char *kOutcomeRefused = "refused";
constexpr const char *kOutcomeFailed = "failed";
constexpr const char *kOutcomeUnchanged = "unchanged";

/* One row of the audit trail; the time is the moment it is written. */
struct AuditRecord {
  std::string user, peer, action;
  std::string node, product, agent; /* the target, empty when none */
  std::string subject;              /* the user an administrative change is about */
  std::string detail;               /* the rights granted or revoked */
  std::string outcome;
  std::string msgid; /* the answer's message id, when it had one */
};

/* A session that lives only as long as the open server. */
struct MemorySession {
  std::string tokenHash;
  std::string user;
  long long created = 0;
};

struct ServerState {
  sqlite3 *db = nullptr;
  /* The request statements of db, prepared once. */
  StatementCache statements;
  std::string path;
  /* The file or its folder cannot be written: only reading requests run. */
  bool readOnly = false;
  /* A reading connection beside a service's writer: a request that would
  ** write anything, its audit trail included, or that runs in plan mode is
  ** handed back for the writer to answer, having changed nothing. */
  bool reader = false;
  /* The long statements each user runs, shared by the writer and its
  ** reading connections; and whether the running statement holds a place. */
  std::shared_ptr<LongStatements> longStatements = std::make_shared<LongStatements>();
  bool holdsLongPlace = false;
  bool refusedLong = false;

  /* Set while a client statement is prepared and stepped: the authorizer
  ** and the progress budget apply only then. */
  bool clientActive = false;
  /* Above 0 while the server runs its own statements from inside a client
  ** statement (the command table); those are trusted. */
  int trustedDepth = 0;
  /* Work units the client statement has used: virtual machine steps and the
  ** bytes its LIKE matches went through. */
  long long work = 0;
  /* What a client statement may spend (tests lower these), and when the
  ** running one must end. */
  long long maxWork = kMaxClientWork;
  std::chrono::milliseconds statementTime{kMaxStatementMillis};
  std::chrono::milliseconds longAfter{kLongStatementMillis};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  /* When the running client statement becomes a long one. */
  std::chrono::steady_clock::time_point longFrom = std::chrono::steady_clock::time_point::max();
  /* Set while the client statement is prepared when it reads the command
  ** table: its request is a writer. */
  bool readsCommands = false;
  /* Set likewise when it reads the node table: it needs the read right. */
  bool readsNodes = false;

  /* The session of the request being answered, and where it came from. */
  std::string user;
  std::string peer = kPeerLocal;
  /* Whether the request came over a channel no one else reads (in-process,
  ** loopback or TLS): only such a request is answered with clear secrets. */
  bool privateChannel = true;
  /* Set for a network service: its clients cannot hold the secret key
  ** that opens texts of the older secret-key form, so a deploy carrying
  ** one is refused. */
  bool refusesSecretKeyTexts = false;
  /* Records of the request's commands, written when it ends; and what its
  ** answer comes to for the caller's log (empty: nothing to say). */
  std::vector<AuditRecord> audit;
  std::string outcome;
  /* A right the request needed and the user does not hold: the whole
  ** request is then refused with a status of its own, not an answer. */
  unsigned missingRight = 0;
  /* A request in plan mode: every statement runs as it would, its
  ** transaction is always rolled back, no audit record is written, and
  ** each command adds the step it would have taken. */
  bool planning = false;
  std::vector<PlanStep> plan;
  /* First wait of a login throttled after repeated failures, and the keys
  ** of failed logins kept at most (tests lower it). */
  long loginWaitSeconds = kLoginFirstDelaySeconds;
  long long loginMaxKeys = kLoginMaxKeys;
  /* Sessions of embedded logins; they never reach the file. */
  std::vector<MemorySession> sessions;

  /* Starts the running client statement's time, once nothing it waits for
  ** (a lock) counts any more. */
  void startClock() {
    const auto now = std::chrono::steady_clock::now();
    deadline = now + statementTime;
    longFrom = now + longAfter;
  }

  /* Adds work to the running client statement; false once its budget or its
  ** time is spent, or once it has become long while its user already runs
  ** as many long ones as allowed.  The server's own work is free. */
  bool charge(long long units) {
    if (!clientActive || trustedDepth > 0) return true;
    work += units;
    const auto now = std::chrono::steady_clock::now();
    if (work > maxWork || now >= deadline) return false;
    if (holdsLongPlace || now < longFrom) return true;
    if (longStatements->claim(user)) {
      holdsLongPlace = true;
      return true;
    }
    refusedLong = true;
    return false;
  }

  /* Gives back the long place the statement that ended held. */
  void endLong() {
    if (holdsLongPlace) longStatements->release(user);
    holdsLongPlace = false;
  }
};

/* Marks the server's own work inside a client statement. */
class TrustedScope {
 public:
  explicit TrustedScope(ServerState &st) : st_(st) { ++st_.trustedDepth; }
  ~TrustedScope() { --st_.trustedDepth; }
  TrustedScope(const TrustedScope &) = delete;
  TrustedScope &operator=(const TrustedScope &) = delete;

 private:
  ServerState &st_;
};

}  // namespace qexsrv

struct QSRV_Server {
  qexsrv::ServerState state;
};

#endif /* SRVSTATE_H */
