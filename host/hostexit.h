/*
** hostexit.h - exit codes of the qexcli host program.
**
** 0 to 9 are the command's own results, passed through unchanged.  The host's
** own failures use numbers well above them so a script can tell them apart.
*/
#ifndef QEX_HOST_HOSTEXIT_H
#define QEX_HOST_HOSTEXIT_H

namespace qexcliapp {

/* Results of the command, as its entry returns them. */
constexpr int EXIT_DONE = 0;
constexpr int EXIT_OPTION_MISSING = 1;
constexpr int EXIT_NOT_AUTHORISED = 2;
constexpr int EXIT_ITEMS_REFUSED = 6;
constexpr int EXIT_DEPLOY_REFUSED = 7;
constexpr int EXIT_COMMAND_FAILURE = 8;
constexpr int EXIT_NAMED_REFUSAL = 9;

/* The host's own. */
constexpr int EXIT_USAGE = 64;        /* bad host options or unknown command */
constexpr int EXIT_LIBRARY = 69;      /* library, registration or entry missing */
constexpr int EXIT_NODE_LIST = 66;    /* a list of nodes that cannot be opened or read */
constexpr int EXIT_PROTOCOL = 70;     /* the command broke the calling contract */
constexpr int EXIT_SERVER = 71;       /* server database or login unavailable */
constexpr int EXIT_KEY_STORE = 73;    /* the encryption key could not be made */
constexpr int EXIT_SESSION = 72;      /* no usable session for the server: log in */
constexpr int EXIT_BUSY = 75;         /* the server is busy or throttles: try again later */
constexpr int EXIT_UNREACHABLE = 76;  /* no server answers, or it cannot be trusted */
constexpr int EXIT_NO_TARGET = 79;    /* no current server: log in or use one */
/* A node of a list run in worker processes was cut off by a stop signal. */
constexpr int EXIT_INTERRUPTED = 130;

/* Largest result the host passes through as the command's own. */
constexpr int COMMAND_RESULT_MAX = 63;

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTEXIT_H
