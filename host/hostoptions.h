/*
** hostoptions.h - the host program's own options, read from the words
** before the command name; the rest of the line belongs to the command.
*/
#ifndef QEX_HOST_HOSTOPTIONS_H
#define QEX_HOST_HOSTOPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

namespace qexhost {

/* Environment variables the host reads. */
constexpr const char *ENV_LIBRARY = "QEX_CLI_LIBRARY";

/* File name (the soname) of the command library in the host's lib directory. */
constexpr const char *COMMAND_LIBRARY_FILE = "libaddsystem.so.1";
/* Library and entry name under which the command registers itself. */
constexpr const char *COMMAND_NAME = "addsystem";
/* Longest name of a command from a library given by path; it is also the
** name looked up in the loader's registry. */
constexpr size_t COMMAND_NAME_MAX = 32;

struct HostOptions {
  std::string db;            /* empty: the server's own choice */
  std::string library;       /* resolved: option, else environment, else default */
  std::string messages;      /* empty: the host services' default */
  std::string trace;         /* empty: leave the trace facility's own setting */
  std::string traceFile;
  bool traceGiven = false;
  bool traceFileGiven = false;
  bool showRequests = false;
  int maxRoundTrips = 0;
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
  ParseOutcome outcome = ParseOutcome::ERROR;
  int exitCode = 0;
};

/* Reads argv into *options; help and errors are printed by this function. */
ParseResult ParseHostOptions(int argc, char **argv, HostOptions *options);

}  // namespace qexhost

#endif  // QEX_HOST_HOSTOPTIONS_H
