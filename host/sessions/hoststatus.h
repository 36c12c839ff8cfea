/*
** hoststatus.h - qexcli use, status and sessions: switching the target and
** telling where commands go, as whom, until when.
*/
#ifndef QEX_HOST_HOSTSTATUS_H
#define QEX_HOST_HOSTSTATUS_H

#include <string>

#include "sessions/hostlogin.h"

namespace qexcliapp {

/* The word of use that names the embedded server. */
constexpr const char *USE_EMBEDDED = TARGET_EMBEDDED;

/* Each returns the exit code.  use: a server URL with a stored session,
** or embedded. */
int RunUse(const std::string &target);
/* The target of the options (--server, --db, else the stored one), with
** the rights the server answers for the session now. */
int RunStatus(const NetworkOptions &options);
int RunSessions();

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTSTATUS_H
