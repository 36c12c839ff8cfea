/*
** hostexittable.h - what each exit code of qexcli means, and the causes that
** give it.  The one description of the codes: --help renders it, and the
** manual page and docs/command-line.md are checked against it.
*/
#ifndef QEX_HOST_HOSTEXITTABLE_H
#define QEX_HOST_HOSTEXITTABLE_H

#include <string>
#include <vector>

namespace qexcliapp {

/* Causes every command reports with the same code; the whole-run tests
** bring each one about and look the code up here. */
constexpr const char *CAUSE_UNKNOWN_NODE = "unknown node";
constexpr const char *CAUSE_UNKNOWN_TYPE = "unknown type";
constexpr const char *CAUSE_NO_RIGHT = "no right";
constexpr const char *CAUSE_SERVER_BUSY = "server busy";
constexpr const char *CAUSE_UNREACHABLE = "server unreachable";
constexpr const char *CAUSE_SESSION_EXPIRED = "session expired";
constexpr const char *CAUSE_NO_TARGET = "no current server";

struct ExitCodeRow {
  int code;
  const char *meaning;              /* one sentence, without its full stop */
  std::vector<const char *> causes; /* of the CAUSE_ names above */
};

/* Every code the host may exit with, in rising order. */
const std::vector<ExitCodeRow> &ExitCodeTable();

/* The code of a cause of the table; -1 for a name it does not know. */
int ExitCodeOf(const std::string &cause);

/* The table as --help shows it: "NNN   meaning" a row, wrapped to width. */
std::string ExitCodeHelp(size_t width);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTEXITTABLE_H
