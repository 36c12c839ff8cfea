/*
** srvcmdtab.h - QEX.QEXDPLY, the virtual table through which clients run
** commands: each filtered scan runs one command and yields its answer.
*/
#ifndef SRVCMDTAB_H
#define SRVCMDTAB_H

#include <string>

#include "srvstate.h"

namespace qexsrv {

/* Registers the module and creates QEX.QEXDPLY on st's connection. */
bool registerCommandTable(ServerState &st, std::string *error);

}  // namespace qexsrv

#endif /* SRVCMDTAB_H */
