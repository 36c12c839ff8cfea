/*
** cmdsession.h - login and logout: the host's own commands that store and
** end a session with a network server.
*/
#ifndef QEX_HOST_CMDSESSION_H
#define QEX_HOST_CMDSESSION_H

#include "commands/hostcommand.h"

namespace qexcliapp {

const HostCommand &LoginCommand();
const HostCommand &LogoutCommand();

}  // namespace qexcliapp

#endif  // QEX_HOST_CMDSESSION_H
