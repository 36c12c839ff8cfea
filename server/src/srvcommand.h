/*
** srvcommand.h - the commands of the command table: their arguments, their
** answer and the function that carries one out.
*/
#ifndef SRVCOMMAND_H
#define SRVCOMMAND_H

#include <string>

#include "srvstate.h"

namespace qexsrv {

/* The hidden columns of the command table, in declaration order. */
enum CommandArg {
  kArgNodeId = 0,
  kArgProduct,
  kArgCommand,
  kArgContext,
  kArgZaConfig,
  kArgZaScript,
  kArgTargetMsn,
  kArgCount
};

struct CommandArgs {
  bool given[kArgCount] = {};
  std::string value[kArgCount];

  bool has(CommandArg a) const { return given[a]; }
  const std::string &get(CommandArg a) const { return value[a]; }
};

/* The one row a command yields. */
struct Answer {
  std::string retval;
  std::string msgid;
  std::string msgparm;
};

/* Whether the command writes to the state file: a change, or the audit
** record every reveal leaves.  On a database that cannot be written it is
** refused before it runs; the others only read and run there. */
bool commandWrites(const std::string &command);

/* Carries out the command named in args.  false only when the server itself
** failed (error says why); every refusal is an Answer. */
bool runCommand(ServerState &st, const CommandArgs &args, Answer *answer, std::string *error);

}  // namespace qexsrv

#endif /* SRVCOMMAND_H */
