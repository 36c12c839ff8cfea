/*
** cmdsession.h - the host's own commands of sessions and the current server:
** login, logout, use, status and sessions.
*/
#ifndef QEX_HOST_CMDSESSION_H
#define QEX_HOST_CMDSESSION_H

#include "commands/hostcommand.h"

namespace qexcliapp {

const HostCommand &LoginCommand();
const HostCommand &LogoutCommand();
const HostCommand &UseCommand();
const HostCommand &StatusCommand();
const HostCommand &SessionsCommand();

}  // namespace qexcliapp

#endif  // QEX_HOST_CMDSESSION_H
