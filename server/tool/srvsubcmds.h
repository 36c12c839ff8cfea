/*
** srvsubcmds.h - the subcommands of qexsrv as one table: each row declares
** its options, checks its words before the database is opened, and runs.
**
** Adding a subcommand is writing one row in srvsubcmds.cpp; the parser,
** the help and the list of commands in a usage error read the table.
*/
#ifndef SRVSUBCMDS_H
#define SRVSUBCMDS_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "srvadmin.h"
#include "srvhttp.h"
#include "srvstate.h"
#include "srvtopology.h"

namespace qexsrv {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64; /* as qexcli's */

constexpr const char *kOutputText = "text";
constexpr const char *kOutputJson = "json";

/* Every value an option of a subcommand sets. */
struct Settings {
  std::string db;
  std::string output = kOutputText;
  std::string tableName;
  long long seedCount = 0;
  std::string userName;
  std::string rightWord; /* empty: the subcommand's default */
  bool passwordStdin = false;
  AuditFilter audit;
  bool yes = false;
  std::string backupDir;
  NodeEntry node;
  bool offline = false;
  bool withAgents = false;
  std::string importFile;
  FaultRule rule;
  ServeSettings serving;
  std::string listen;
};

/* What a run of a subcommand ends with; the caller prints it. */
struct Outcome {
  int exitCode = kExitOk;
  std::string action;             /* one word for the outcome: "reset", "listed", ... */
  std::string done;               /* the line a success prints; empty for none */
  std::string error;              /* why it failed (a usage error names the words) */
  std::vector<std::string> notes; /* lines said on the way (a new database) */
  bool tableShown = false;
  TextTable table;
  /* Named values of the result ("path"), in order. */
  std::vector<std::pair<std::string, std::string>> fields;
};

struct Subcommand {
  /* The words that name it: "list", "user add". */
  const char *path;
  const char *summary;
  /* Adds its options and positional words to its CLI11 subcommand. */
  void (*declare)(CLI::App *command, Settings *settings);
  /* Checks (and reads) the words before the database is opened; false
  ** with *out set to the usage error.  nullptr: nothing to check. */
  bool (*check)(Settings &settings, Outcome *out);
  /* Whether run needs the state file open; serve opens its own. */
  bool needsState;
  void (*run)(Settings &settings, ServerState *state, Outcome *out);
};

/* A word that only groups subcommands ("user", "fault"). */
struct SubcommandGroup {
  const char *name;
  const char *summary;
};

/* Every subcommand, in the order help lists them. */
const std::vector<Subcommand> &Subcommands();
const std::vector<SubcommandGroup> &SubcommandGroups();

}  // namespace qexsrv

#endif /* SRVSUBCMDS_H */
