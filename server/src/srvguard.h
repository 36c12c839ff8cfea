/*
** srvguard.h - runs a client's statement under the server's rules: one
** read-only SELECT over the published tables, bounded in time and rows.
*/
#ifndef SRVGUARD_H
#define SRVGUARD_H

#include <string>

#include "srvsoap.h"
#include "srvstate.h"

namespace qexsrv {

enum class RunStatus {
  kOk,
  kRefused, /* the client's fault: refused or failing statement */
  kFailed   /* the server's fault */
};

/* sql is the statement after entity decoding. */
RunStatus runClientStatement(ServerState &st, const std::string &sql, ResultTable *table,
                             std::string *why);

}  // namespace qexsrv

#endif /* SRVGUARD_H */
