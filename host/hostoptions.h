/*
** hostoptions.h - the host program's own options, read from the words
** before the command name and, for a command the host has a grammar for,
** from among its words as well; the rest of the line belongs to the command.
*/
#ifndef QEX_HOST_HOSTOPTIONS_H
#define QEX_HOST_HOSTOPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "run/hostreport.h"
#include "sessions/hostlogin.h"

namespace qexcliapp {

/* Environment variables the host reads. */
constexpr const char *ENV_LIBRARY = "QEX_CLI_LIBRARY";

/* The command that shows a command's help: "qexcli help addsystem". */
constexpr const char *HELP_COMMAND = "help";

/* Every host option lives here and in ParseHostOptions, nowhere else. */
struct HostOptions {
  std::string db;            /* empty: the server's own choice */
  std::string library;       /* option, else environment; empty: beside the program */
  std::string messages;      /* empty: the host services' default */
  std::string trace;         /* empty: leave the trace facility's own setting */
  std::string traceFile;
  bool traceGiven = false;
  bool traceFileGiven = false;
  bool showRequests = false;
  bool showClearSecrets = false; /* --show-request without obscuring */
  OutputFormat output = OutputFormat::TEXT;
  int maxRoundTrips = 0;
  bool maxRoundTripsGiven = false;       /* else the command's own bound holds */
  NetworkOptions network;                /* --server and its companions */
  std::string command;                   /* the command name */
  int commandIndex = 0;                  /* its position in argv */
  std::vector<std::string> commandWords; /* everything after it, untouched */
};

enum class ParseOutcome {
  RUN,      /* options read, a command to run */
  EXIT,     /* --help or --version was shown; exit with exitCode */
  ERROR,    /* message shown; exit with exitCode */
};

struct ParseResult {
  ParseResult() = default;
  ParseResult(ParseOutcome how, int code, std::string why = std::string())
      : outcome(how), exitCode(code), message(std::move(why)) {}

  ParseOutcome outcome = ParseOutcome::ERROR;
  int exitCode = 0;
  std::string message; /* ERROR: what was wrong, as shown on standard error */
};

/* Reads argv into *options; help and errors are printed by this function.
** The command named must be in the command list, or be "help".  On an
** error options->output still tells whether the line asked for JSON. */
ParseResult ParseHostOptions(int argc, char **argv, HostOptions *options);

/* Reads the host options a command's grammar found among its words (each
** with its value) as if they stood before the command name, into
** *options; the command's words and their place stay.  Errors are printed. */
ParseResult ReadLateHostOptions(int argc, char **argv, const std::vector<std::string> &late,
                                HostOptions *options);

/* The library file to load for a command: the option or environment
** setting, else <program dir>/../lib/<file>; empty when unknown. */
std::string LibraryPathFor(const HostOptions &options, const char *libraryFile);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTOPTIONS_H
