/*
** cmdaddsystem.h - the addsystem command as the host knows it.
*/
#ifndef QEX_HOST_CMDADDSYSTEM_H
#define QEX_HOST_CMDADDSYSTEM_H

#include "commands/hostcommand.h"

namespace qexcliapp {

const HostCommand &AddsystemCommand();

}  // namespace qexcliapp

#endif  // QEX_HOST_CMDADDSYSTEM_H
