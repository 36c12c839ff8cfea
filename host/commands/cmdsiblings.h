/*
** cmdsiblings.h - the listsystems, showconfig and removesystem commands as
** the host knows them.
*/
#ifndef QEX_HOST_CMDSIBLINGS_H
#define QEX_HOST_CMDSIBLINGS_H

#include "commands/hostcommand.h"

namespace qexcliapp {

const HostCommand &ListsystemsCommand();
const HostCommand &ShowconfigCommand();
const HostCommand &RemovesystemCommand();

}  // namespace qexcliapp

#endif  // QEX_HOST_CMDSIBLINGS_H
