/*
** hostexittable.cpp - the table of exit codes and its rendering for --help.
*/
#include "hostexittable.h"

#include "hostexit.h"

namespace qexcliapp {
namespace {

/* Columns of a help row: the code right-aligned in three, then three blanks. */
constexpr size_t CODE_COLUMNS = 3;
constexpr const char *CODE_GAP = "   ";

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid for callers. C++ guarantees a single construction even when several threads make that
// first call together. A row with an empty cause list shows in the help, but ExitCodeOf cannot
// reach it.
const std::vector<ExitCodeRow> &ExitCodeTable() {
  static const std::vector<ExitCodeRow> table = {
      {EXIT_DONE, "done", {}},
      {EXIT_OPTION_MISSING, "a required option of the command is missing", {}},
      {EXIT_NOT_AUTHORISED,
       "the user does not hold the right the command needs, at the host's check or at the "
       "server's (a line names the right)",
       {CAUSE_NO_RIGHT}},
      {EXIT_ITEMS_REFUSED, "the command refused its property items", {}},
      {EXIT_DEPLOY_REFUSED, "the server refused the deploy (its messages are shown)", {}},
      {EXIT_COMMAND_FAILURE,
       "a host, response or encryption failure, an answer of the server that is a fault or cannot be read among them (a line names it)",
       {}},
      {EXIT_NAMED_REFUSAL,
       "the node or the product type is not known to the server, or the server's answer was "
       "refused (a message names it)",
       {CAUSE_UNKNOWN_NODE, CAUSE_UNKNOWN_TYPE}},
      {EXIT_USAGE,
       "usage error: the host options, an unknown command, or a command line that does not fit "
       "the command's grammar (nothing is sent)",
       {}},
      {EXIT_NODE_LIST, "the list of nodes of --nodes-from cannot be opened or read", {}},
      {EXIT_LIBRARY, "command library, its registration or its entry missing", {}},
      {EXIT_PROTOCOL, "protocol error: the command broke the calling contract", {}},
      {EXIT_SERVER, "the server database cannot be used, or the server refused the login", {}},
      {EXIT_SESSION,
       "no usable session for the server: none stored, expired, or ended by the server; the "
       "line names the login to run",
       {CAUSE_SESSION_EXPIRED}},
      {EXIT_KEY_STORE,
       "the key store cannot be used: a key or key pair is missing, damaged or open to others "
       "(a line says what to do)",
       {}},
      {EXIT_BUSY,
       "the server is busy or refuses logins for a while: try again later",
       {CAUSE_SERVER_BUSY}},
      {EXIT_UNREACHABLE,
       "no server answers at the URL, its name does not resolve, its certificate cannot be "
       "trusted, or no whole answer came within --timeout",
       {CAUSE_UNREACHABLE}},
      {EXIT_NO_TARGET,
       "no current server: log in, or choose one with qexcli use",
       {CAUSE_NO_TARGET}},
      {EXIT_INTERRUPTED,
       "addsystem --nodes-from with --parallel was interrupted (Ctrl-C) while this node ran",
       {}},
  };
  return table;
}

// Rows are searched in table order and the first match wins. Each cause stands in one row, so
// moving rows does not change a result; naming a cause in two rows would.
int ExitCodeOf(const std::string &cause) {
  for (const ExitCodeRow &row : ExitCodeTable()) {
    for (const char *named : row.causes) {
      // One side is a std::string, so this compares characters, not addresses.
      if (cause == named) return row.code;
    }
  }
  return -1;
}

// Wraps greedily: words join the line until the next would pass width, then the line is flushed
// and the text goes on under the meaning column.
std::string ExitCodeHelp(size_t width) {
  const std::string indent(CODE_COLUMNS + std::string(CODE_GAP).size(), ' ');
  std::string help;
  for (const ExitCodeRow &row : ExitCodeTable()) {
    std::string code = std::to_string(row.code);
    // Code 8 gives two blanks, 64 one and 130 none. The min keeps the unsigned subtraction from
    // wrapping round for a code of more than three digits.
    std::string line =
        std::string(CODE_COLUMNS - std::min(CODE_COLUMNS, code.size()), ' ') + code + CODE_GAP;
    const std::string meaning(row.meaning);
    size_t at = 0;
    while (at < meaning.size()) {
      size_t end = meaning.find(' ', at);
      if (end == std::string::npos) end = meaning.size();
      const std::string word = meaning.substr(at, end - at);
      // A line longer than the indent already holds a word. Without that test, a word wider than
      // width would leave a row with no text before it. At width 20, "  2   the user does" has 19
      // characters; " not" would make 23, so "not" starts the next line.
      if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
        help += line + "\n";
        line = indent;
      } else if (line.size() > indent.size()) {
        line += " ";
      }
      line += word;
      // After the last word this steps past the end of the text, which ends the loop.
      at = end + 1;
    }
    help += line + "\n";
  }
  return help;
}

}  // namespace qexcliapp
