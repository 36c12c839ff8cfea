/*
** hostcommand.h - what the host knows about each command it can run: the
** library that holds it, its own grammar and help, the canonical words
** handed to its entry, and how the outcome of a run is named.
**
** Adding a command is writing one HostCommand and listing it in
** hostcommands.cpp; the top-level help and "qexcli help" read that list.
*/
#ifndef QEX_HOST_HOSTCOMMAND_H
#define QEX_HOST_HOSTCOMMAND_H

#include <string>
#include <utility>
#include <vector>

#include "qexcommon.h"
#include "qexjsondoc.h"
#include "run/hostcycle.h"
#include "run/hostlibrary.h"
#include "hostexit.h"
#include "sessions/hostlogin.h"
#include "sessions/hostrights.h"

namespace qexcliapp {

/* The field that names the node a run is for. */
constexpr const char *FIELD_NODE = "node";

/* Where an item came from: "item 2 of -p/--property", "line 4 of the
** property file F". */
struct ItemPlace {
  std::string text;
  bool fromFile = false;
};

/* A command line the command's grammar accepted. */
struct ParsedCommand {
  /* The words after the command name, in the form the library reads. */
  std::vector<std::string> words;
  /* Named values shown in the JSON result ("node", "type", ...), in order. */
  std::vector<std::pair<std::string, std::string>> fields;
  bool helpAsked = false;
  bool dryRun = false;
  /* A list of nodes to run the command for, one after the other, in place
  ** of one node (a file, or "-" for standard input). */
  bool nodeListGiven = false;
  std::string nodeList;
  /* Nodes of the list run at once, each in a worker process; 1 runs them
  ** one after the other in this process. */
  int parallel = 1;
  /* The property items among the words, for the secret check once the
  ** library (and its item rule) is loaded. */
  std::vector<std::string> items;
  /* Where each of items came from, for refusals that must not repeat an item. */
  std::vector<ItemPlace> itemPlaces;
  /* A file of input the command reads after the host's own reading of
  ** standard input (ReadInput); given, and its name. */
  bool inputFileGiven = false;
  std::string inputFile;
  /* Host options the grammar found among the command's words, in order,
  ** each with its value; the host reads them as if given before the name. */
  std::vector<std::string> hostWords;
};

/* The parts of a finished run the command names its outcome from. */
struct RunFacts {
  int exitCode = 0;
  bool dryRun = false; /* every request went as a plan; nothing changed */
  std::vector<std::string> statementsSent;
  /* The kind of the last request the library placed, from its run report. */
  RequestKind lastRequest = RequestKind::NONE;
  qexoutput::Plan plan; /* what a dry run found the server would do */
  /* The message id of the last deploy-table answer the run read, from the
  ** library's run report; empty when it read none. */
  std::string deployAnswerId;
};

class HostCommand {
 public:
  virtual ~HostCommand() = default;

  virtual const char *Name() const = 0;
  /* File name of its library beside the host's lib directory; nullptr for
  ** a command the host carries out itself through RunInHost. */
  virtual const char *LibraryFile() const = 0;
  /* The whole run of a command without a library; returns the exit code. */
  virtual int RunInHost(const NetworkOptions &network, const ParsedCommand &parsed) const {
    (void)network;
    (void)parsed;
    return EXIT_LIBRARY; /* a command without a library must say how it runs */
  }
  /* The right a run of these words needs; the host tells the library's
  ** authorisation question whether the user holds it.  Add unless the
  ** command says less: a library from outside may change anything. */
  virtual Right NeededRight(const ParsedCommand &parsed) const {
    (void)parsed;
    return RIGHT_ADD;
  }
  /* The message catalogue its "@S" message codes name. */
  virtual const char *Catalog() const { return QEX_ADDSYSTEM_CATALOG; }
  /* Most statements one run sends unless --max-round-trips says otherwise. */
  virtual int RoundTrips() const { return ROUND_TRIPS_DEFAULT; }
  /* One line for the list of commands. */
  virtual const char *Summary() const = 0;
  /* The whole text of "qexcli <name> --help". */
  virtual std::string Help() const = 0;

  /* Reads the words after the command name.  False with *error set (the
  ** usage message, without the program prefix) when they do not fit. */
  virtual bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
                     std::string *error) const = 0;

  /* Reads the input files the words name into *parsed, once the host
  ** options are all known and the host has read standard input for itself
  ** (a password).  False with *error set, a usage message, when it cannot. */
  virtual bool ReadInput(ParsedCommand *parsed, std::string *error) const {
    (void)parsed;
    (void)error;
    return true;
  }

  /* Whether the host runs the command dry on --dry-run: the library's
  ** own conversation, every request sent as a plan, the server's plan
  ** shown in place of the library's progress and success lines. */
  virtual bool HasDryRun() const { return false; }
  /* The ids of those lines. */
  virtual std::vector<std::string> PlanHides() const { return {}; }

  /* Whether a statement of a run of these words may carry, in clear, a
  ** value the trace obscures; judged with the library's item rule. */
  virtual bool CarriesClearSecret(const ParsedCommand &parsed,
                                  const LibraryFunctions &library) const {
    (void)parsed;
    (void)library;
    return false;
  }

  /* Refuses, before the server is reached, items the library would
  ** misread, judged with its item rule: EXIT_DONE, or the exit code with
  ** *error set to what to say. */
  virtual int CheckItems(const ParsedCommand &parsed, const LibraryFunctions &library,
                         std::string *error) const {
    (void)parsed;
    (void)library;
    (void)error;
    return EXIT_DONE;
  }

  /* Whether the server may answer a request of a run of these words that
  ** is no reading with secrets in clear; --show-request never shows those. */
  virtual bool AnswersInClear(const ParsedCommand &parsed) const {
    (void)parsed;
    return false;
  }

  /* Whether a run of these words may ask the user a question on its
  ** terminal. */
  virtual bool MayAsk(const ParsedCommand &parsed) const {
    (void)parsed;
    return false;
  }

  /* The command line of one node of a node list: a copy of the list's line
  ** naming that node.  False with *error set when the name cannot be one;
  ** a command without node lists always says so. */
  virtual bool ForNode(const ParsedCommand &list, const std::string &node, ParsedCommand *one,
                       std::string *error) const {
    (void)list;
    (void)node;
    (void)one;
    *error = std::string(Name()) + " takes no list of nodes";
    return false;
  }

  /* The action word of the JSON result and of the closing text line. */
  virtual std::string Action(const ParsedCommand &parsed, const RunFacts &facts) const = 0;
  /* Whether the host shows the message a successful run left, or the
  ** command says what happened in its own words (its Epilogue) instead. */
  virtual bool ShowsFinalMessage(const ParsedCommand &parsed, const RunFacts &facts) const {
    (void)parsed;
    (void)facts;
    return true;
  }
  /* A line said after the command's own messages; empty for none. */
  virtual std::string Epilogue(const ParsedCommand &parsed, const RunFacts &facts) const {
    (void)parsed;
    (void)facts;
    return std::string();
  }
};

/* Every command, in the order help lists them. */
const std::vector<const HostCommand *> &Commands();

/* The command of that name; nullptr when there is none. */
const HostCommand *FindCommand(const std::string &name);

/* The action words every command's JSON result shares. */
constexpr const char *ACTION_DRY_RUN = "dry-run";
constexpr const char *ACTION_REFUSED = "refused";
constexpr const char *ACTION_FAILED = "failed";

/* The action word of a run that ended with a failure: refused for the
** command's refusals and usage errors, failed for everything else. */
std::string FailureAction(int exitCode);

/* The value of a named field of a parsed command; empty when absent. */
std::string FieldOf(const ParsedCommand &parsed, const std::string &name);

/* The lines of the command list: "  name  summary". */
std::string CommandListHelp();

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTCOMMAND_H
