/*
** hostoptions.cpp - host option parsing with CLI11.
*/
#include "hostoptions.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>

#include "commands/cmdaddsystem.h"
#include "commands/cmdoutside.h"
#include "commands/hostcommand.h"
#include "commands/hostresult.h"
#include "commands/hostgrammar.h"
#include "run/hostcycle.h"
#include "hostexit.h"
#include "run/hostlibrary.h"
#include "qexversion.h"

namespace qexcliapp {
namespace {

// Reads the words before the command name into HostOptions and finds where the command's own words
// start in argv. ParseHostOptions drives the work: a line that opens with a command name skips the
// CLI11 grammar, another goes through ReadHostOptions, and both leave the command and its words in
// HostWords::rest. Checks that involve several options, or the environment, follow once the words
// are known. The outcome tells the caller to run the command or to exit with the given code, the
// text having been printed already.
const char *const DESCRIPTION =
    "qexcli - runs an administration command against the monitoring server.";

/* CLI11 writes "[" label "]" after the program name in its usage line. */
const char *const USAGE_LABEL = "OPTIONS] COMMAND [COMMAND OPTIONS";

const char *const OUTPUT_TEXT = "text";
const char *const OUTPUT_JSON = "json";

/* Kept beside the codes in hostexit.h; a test checks that they agree. */
std::string FooterHelp() {
  return "Commands:\n" + CommandListHelp() +
         "  help COMMAND   the options, items and examples of a command (also: COMMAND --help)\n"

         "\n"
         "Exit codes:\n"
         "  0   done\n"
         "  1   a required option of the command is missing\n"
         "  2   the user does not hold the right the command needs (a line names it)\n"
         "  6   the command refused its property items\n"
         "  7   the server refused the deploy (its messages are shown)\n"
         "  8   a host, response or encryption failure\n"
         "  9   the node, the type or the server's answer was refused\n"
         " 64   usage error: the host options, an unknown command, or a command line\n"
         "      that does not fit the command's grammar (nothing is sent)\n"
         " 66   the list of nodes of --nodes-from cannot be opened or read\n"
         " 69   command library, its registration or its entry missing\n"
         " 70   protocol error: the command broke the calling contract\n"
         " 71   server database or login unavailable\n"
         " 72   no usable session for the server (none, expired, or ended by it): log in\n"
         " 73   the encryption key could not be created\n"
         " 79   no current server: qexcli login, or qexcli use embedded\n"
         "\n"
         "Environment: QEX_SERVER_DB (server database), QEX_CLI_LIBRARY (library of\n"
         "the command), QEX_KEYSTORE (key store), QEX_TRACE and QEX_TRACE_FILE (tracing),\n"
         "QEX_MSG_DIR (message catalogues), QEX_SERVER (network server), QEX_PASSWORD\n"
         "(password of --user), QEX_CLI_NETCLIENT (network module, else\n"
         "../lib/libqexnetclient.so beside the program).";
}

// The option wins over the environment, and an environment variable set to nothing counts as not
// set. An empty result means that no library was named, which callers use both to choose the
// default path and to refuse commands the host does not know.
std::string LibraryOverride(const std::string &fromOption) {
  if (!fromOption.empty()) return fromOption;
  const char *env = std::getenv(ENV_LIBRARY);
  if (env != nullptr && env[0] != '\0') return env;
  return std::string();
}

ParseResult Error(const std::string &text) {
  std::cerr << "qexcli: " << text << "\nTry 'qexcli --help'.\n";
  return ParseResult{ParseOutcome::ERROR, EXIT_USAGE, text};
}

OutputFormat FormatNamed(const std::string &name) {
  return name == OUTPUT_JSON ? OutputFormat::JSON : OutputFormat::TEXT;
}

/* What the words before the command name set beyond HostOptions itself. */
struct HostWords {
  // Holds the option's value alone; the environment is merged in later by LibraryOverride.
  std::string library;
  std::string output = OUTPUT_TEXT;
  // The Named flags record that an option was on the line, which its value cannot show: --db ""
  // leaves the same empty string as no --db at all, yet must be refused.
  bool dbNamed = false;
  bool traceNamed = false;
  bool traceFileNamed = false;
  bool userNamed = false;
  bool messagesNamed = false;
  bool roundTripsNamed = false;
  std::vector<std::string> rest; /* the command name and its words */
};

/* A line whose first word is no option names no host option, so it needs
** no grammar of them: the command name and its words are all of it. */
bool NamesNoHostOption(int argc, char **argv) {
  // An empty first word also passes, since its first character is the terminator and not a dash;
  // it is refused later as an unknown command.
  return argc >= 2 && argv[1] != nullptr && argv[1][0] != '-';
}

/* The options of the host's grammar whose counts the checks read. */
struct CountedOptions {
  CLI::Option *trace = nullptr;
  CLI::Option *traceFile = nullptr;
  CLI::Option *roundTrips = nullptr;
  CLI::Option *output = nullptr;
};

/* Declares every host option on app, with its targets. */
void DeclareHostOptions(CLI::App &app, HostOptions *options, HostWords *words, bool &showVersion,
                        CountedOptions *counted) {
  app.add_flag("--version", showVersion,
               "print the version and the build information of the command library a run "
               "would load, and exit");

  app.add_option("--db", options->db,
                 "the embedded server's database file, whatever the current server (else "
                 "QEX_SERVER_DB, else the default)");
  app.add_option("--library", words->library,
                 "library of the command (else QEX_CLI_LIBRARY, else the command's own "
                 "library in ../lib beside the program)");
  app.add_option("--messages", options->messages, "directory of the message catalogues");
  counted->trace = app.add_option(
      "--trace", options->trace, "trace levels: off, all, a list of flow,detail,error, or a mask");
  counted->traceFile = app.add_option("--trace-file", options->traceFile,
                                      "file for trace lines (\"-\" for standard error)");
  app.add_flag("--show-request", options->showRequests,
               "print each statement sent and each response received on standard error; "
               "statements that carry a secret in clear are obscured");
  app.add_flag("--show-request-clear-secrets", options->showClearSecrets,
               "like --show-request, and show those secrets in clear too");
  counted->output =
      app.add_option("--output", words->output,
                     "text, or json: one JSON document on standard output, whichever way "
                     "the run ends (see docs/json.md)")
      ->check(CLI::IsMember({OUTPUT_TEXT, OUTPUT_JSON}))
      ->capture_default_str();
  counted->roundTrips =
      app.add_option("--max-round-trips", options->maxRoundTrips,
                     "most statements one run may send (else the command's own bound)")
      ->check(CLI::Range(1, ROUND_TRIPS_MAX));
  NetworkOptions &net = options->network;
  app.add_option("--server", net.server,
                 "network server https://HOST:PORT (else QEX_SERVER, else the current server "
                 "of qexcli login or qexcli use)");
  app.add_option("--ca-file", net.caFile,
                 "PEM file of a certificate authority to trust besides the system's");
  app.add_option("--user", net.user, "log in as this user for the run (or for login)");
  app.add_flag("--password-stdin", net.passwordStdin,
               "read the password from the first line of standard input");
  app.add_option("--connect-timeout", net.connectTimeoutSeconds,
                 "seconds to wait for a connection to the server")
      ->check(CLI::Range(1, TIMEOUT_MAX))
      ->capture_default_str();
  app.add_option("--timeout", net.timeoutSeconds, "seconds to wait for each answer of the server")
      ->check(CLI::Range(1, TIMEOUT_MAX))
      ->capture_default_str();
}

/* The host options a command's grammar takes out of its words: every one
** but those about the program itself (--help, --version). */
std::vector<HostOptionName> CollectLateHostOptionNames() {
  CLI::App app;
  HostOptions options;
  HostWords words;
  bool showVersion = false;
  CountedOptions counted;
  DeclareHostOptions(app, &options, &words, showVersion, &counted);
  std::vector<HostOptionName> names;
  for (const CLI::Option *option : app.get_options()) {
    for (const std::string &name : option->get_lnames()) {
      if (name == "help" || name == "version") continue;
      names.push_back(HostOptionName{"--" + name, option->get_expected_min() > 0});
    }
  }
  return names;
}

/* Read from the grammar once: a batch parses a line for each node. */
const std::vector<HostOptionName> &LateHostOptionNames() {
  static const std::vector<HostOptionName> names = CollectLateHostOptionNames();
  return names;
}

/* Reads the host options with their grammar.  False with *result set when
** the run ends here: help or the version shown, or a usage error. */
bool ReadHostOptions(int argc, char **argv, HostOptions *options, HostWords *words,
                     ParseResult *result) {
  CLI::App app{DESCRIPTION, "qexcli"};
  app.prefix_command();
  app.get_formatter()->label("OPTIONS", USAGE_LABEL);
  app.footer(FooterHelp());
  bool showVersion = false;
  CountedOptions counted;
  DeclareHostOptions(app, options, words, showVersion, &counted);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    int rc = app.exit(e);
    /* The raw words: a failing option may have stopped the values' callbacks. */
    const std::vector<std::string> &asked = counted.output->results();
    if (!asked.empty()) options->output = FormatNamed(asked.back());
    *result = rc == 0 ? ParseResult{ParseOutcome::EXIT, EXIT_DONE}
                      : ParseResult{ParseOutcome::ERROR, EXIT_USAGE, e.what()};
    return false;
  }
  options->output = FormatNamed(words->output);

  if (showVersion) {
    /* The library a run would load, so a stale or foreign one shows. */
    std::string path = LibraryOverride(words->library);
    if (path.empty()) path = DefaultLibraryPath(AddsystemCommand().LibraryFile());
    if (options->output == OutputFormat::JSON) {
      std::cout << VersionDocument(QEX_VERSION_TEXT, CommandBuildInfo(path)) << std::endl;
    } else {
      std::cout << "qexcli " << QEX_VERSION_TEXT << "\n" << CommandBuildInfo(path) << std::endl;
    }
    *result = ParseResult{ParseOutcome::EXIT, EXIT_DONE};
    return false;
  }
  words->dbNamed = app.count("--db") > 0;
  words->traceNamed = counted.trace->count() > 0;
  words->traceFileNamed = counted.traceFile->count() > 0;
  words->userNamed = app.count("--user") > 0;
  words->messagesNamed = app.count("--messages") > 0;
  words->roundTripsNamed = counted.roundTrips->count() > 0;
  words->rest = app.remaining();
  return true;
}

}  // namespace

ParseResult ParseHostOptions(int argc, char **argv, HostOptions *options) {
  if (options == nullptr || argv == nullptr || argc < 1) return Error("no command line");
  *options = HostOptions();
  /* Commands with a grammar take host options out of their own words. */
  SetHostOptionSource(LateHostOptionNames);
  options->maxRoundTrips = ROUND_TRIPS_DEFAULT;

  HostWords words;
  if (NamesNoHostOption(argc, argv)) {
    words.rest.assign(argv + 1, argv + argc);
  } else {
    ParseResult ended;
    if (!ReadHostOptions(argc, argv, options, &words, &ended)) return ended;
  }

  const std::vector<std::string> &rest = words.rest;
  if (rest.empty()) return Error("no command given");
  if (!rest.front().empty() && rest.front()[0] == '-') {
    return Error("unknown host option " + rest.front());
  }
  /* A command the host has no grammar for runs only from a library named by path. */
  const bool libraryNamed = !LibraryOverride(words.library).empty();
  if (rest.front() != HELP_COMMAND && FindCommand(rest.front()) == nullptr &&
      !(libraryNamed && IsOutsideCommandName(rest.front()))) {
    return Error("unknown command \"" + rest.front() + "\"");
  }
  if (words.traceNamed && options->trace.empty()) return Error("--trace needs a level");
  if (words.dbNamed && options->db.empty()) return Error("--db needs a path");
  const bool networked = !ChosenServer(options->network).empty();
  if (networked && words.dbNamed) {
    return Error("--db names the embedded server's file; it does not go with --server");
  }
  /* The embedded server logs in the operating-system user, never another;
  ** without --db the stored target decides, once the command runs. */
  if (words.dbNamed && (words.userNamed || options->network.passwordStdin)) {
    return Error("--user and --password-stdin log in to a network server; they do not go "
                 "with --db");
  }
  options->network.dbGiven = words.dbNamed;
  if (words.messagesNamed && options->messages.empty()) {
    return Error("--messages needs a directory");
  }

  options->traceGiven = words.traceNamed;
  options->traceFileGiven = words.traceFileNamed;
  options->maxRoundTripsGiven = words.roundTripsNamed;
  if (options->showClearSecrets) options->showRequests = true;
  options->library = LibraryOverride(words.library);
  /* The command's words are handed over from argv itself, so locate them. */
  const size_t index = static_cast<size_t>(argc) - rest.size();
  if (index < 1 || rest.front() != argv[index]) return Error("cannot locate the command's words");
  options->command = rest.front();
  options->commandIndex = static_cast<int>(index);
  options->commandWords.assign(rest.begin() + 1, rest.end());
  return ParseResult{ParseOutcome::RUN, EXIT_DONE};
}

ParseResult ReadLateHostOptions(int argc, char **argv, const std::vector<std::string> &late,
                                HostOptions *options) {
  if (options == nullptr || argv == nullptr || options->commandIndex < 1 ||
      options->commandIndex >= argc) {
    return Error("cannot locate the command's words");
  }
  /* The line as if they stood before the command name, with it last. */
  std::vector<std::string> line(argv, argv + options->commandIndex);
  line.insert(line.end(), late.begin(), late.end());
  line.push_back(argv[options->commandIndex]);
  std::vector<char *> pointers;
  for (std::string &word : line) pointers.push_back(&word[0]);
  pointers.push_back(nullptr);
  HostOptions merged;
  ParseResult result = ParseHostOptions(static_cast<int>(line.size()), pointers.data(), &merged);
  if (result.outcome != ParseOutcome::RUN) {
    options->output = merged.output; /* a refusal is still told in the form asked for */
    return result;
  }
  merged.commandIndex = options->commandIndex;
  merged.commandWords = options->commandWords;
  *options = merged;
  return result;
}

// A library named by option or environment replaces the file of whichever command is run, and
// libraryFile is then ignored.
std::string LibraryPathFor(const HostOptions &options, const char *libraryFile) {
  if (!options.library.empty()) return options.library;
  return DefaultLibraryPath(libraryFile);
}

}  // namespace qexcliapp
