/*
** hostcommands.h - the commands the host can run: each one's library, the
** name it registers under and its own message catalogue.
*/
#ifndef QEX_HOST_HOSTCOMMANDS_H
#define QEX_HOST_HOSTCOMMANDS_H

#include <string>

namespace qexhost {

struct CommandSpec {
  const char *name;        /* the command word, also its library and entry name */
  const char *libraryFile; /* beside the host's lib directory */
  const char *catalog;     /* the file its "@S" message codes name */
  int roundTrips;          /* most statements a run sends unless --max-round-trips says */
};

/* The command of that name; null when the host has none. */
const CommandSpec *FindCommand(const std::string &name);

/* The command names, separated by ", ", for help and errors. */
std::string CommandNames();

}  // namespace qexhost

#endif  // QEX_HOST_HOSTCOMMANDS_H
