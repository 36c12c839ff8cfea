/*
** srvguard.h - runs a client's statement under the server's rules: one
** read-only SELECT over the published tables, bounded in time and rows.
*/
#ifndef SRVGUARD_H
#define SRVGUARD_H

#include <string>

#include "srvsoap.h"
#include "srvsql.h"
#include "srvstate.h"

namespace qexsrv {

enum class RunStatus {
  kOk,
  kRefused,  /* the client's fault: refused or failing statement */
  kFailed,   /* the server's fault */
  kBusy,     /* another process held the lock past the busy timeout */
  kReadOnly, /* the statement runs commands but the database cannot be written */
  kWriter,   /* a reading connection: the statement runs commands; nothing begun */
  kTooMany,  /* it became long while its user ran as many long ones as allowed */
  kFull      /* the disk holding the database is full */
};

/* Installs the authorizer once for the connection's lifetime: it judges
** only client statements and lets the server's own pass.  Installing it
** anew would expire every statement the connection keeps prepared. */
void installGuard(ServerState &st);

/* sql is the statement after entity decoding.  It runs inside txn, which it
** begins (as a writer when the statement reads the command table) and which
** the caller commits once the whole answer is written; until then nothing
** the statement did is visible to anyone else. */
RunStatus runClientStatement(ServerState &st, const std::string &sql, Transaction *txn,
                             ResultTable *table, std::string *why);

}  // namespace qexsrv

#endif /* SRVGUARD_H */
