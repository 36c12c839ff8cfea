/*
** hosttransport.cpp - readable names of the transport statuses, the host's
** lines for the server's states, and the exit code each gives a run.
*/
#include "transport/hosttransport.h"

#include "hostexit.h"
#include "qexsrv.h"

namespace qexcliapp {

// Gives back string literals, so the caller frees nothing and may keep the pointer. The texts have
// no capital and no closing full stop because ServerConditionLine reuses some of them, one as the
// start of a longer line. A status without a case here, such as STATUS_SERVER_OTHER, gets the
// general text of the default.
const char *TransportStatusText(int status) {
  switch (status) {
    case STATUS_OK: return "ok";
    case STATUS_SESSION_REFUSED: return "the server refused the session";
    case STATUS_ENVELOPE_UNWRITABLE: return "the statement cannot be carried in a request envelope";
    case STATUS_SERVER_ARGUMENT: return "the server was called wrongly";
    case STATUS_SERVER_DATABASE: return "the server's database failed";
    case STATUS_SERVER_REQUEST: return "the server could not read the request";
    case STATUS_SERVER_MEMORY: return "the server ran out of memory";
    case STATUS_NO_RESPONSE: return "the server gave no response";
    case STATUS_NET_CONNECT: return "no connection to the server";
    case STATUS_NET_TLS: return "the secure connection to the server failed";
    case STATUS_NET_TIMEOUT: return "the server did not answer in time";
    case STATUS_NET_BROKEN: return "the connection to the server broke";
    case STATUS_NET_BAD_ANSWER: return "the server's answer is not a response";
    case STATUS_NET_RESOLVE: return "the server's host name does not resolve";
    case STATUS_SERVER_THROTTLED:
      return "the server refuses logins for a while after too many failed ones; try again later";
    case STATUS_NO_RIGHT: return "the server refused the request: the user lacks a right it needs";
    case STATUS_SERVER_BUSY:
      return "the server is busy: other runs held its database too long; run the command again";
    case STATUS_SERVER_READONLY: return "the server's database cannot be written";
    case STATUS_SERVER_FULL:
      return "the disk holding the server's database is full; nothing was changed";
    case STATUS_SERVER_LONG_LIMIT:
      return "the server already runs as many long statements of this user as it allows; run "
             "the command again when one of them has ended";
    default: return "the server failed";
  }
}

// Only QSRV_OK becomes STATUS_OK. A server code that has no case ends as STATUS_SERVER_OTHER, so a
// code added to the server's interface later is still reported as a failure until it gets a case
// of its own.
int MapServerStatus(int serverStatus) {
  switch (serverStatus) {
    case QSRV_OK: return STATUS_OK;
    case QSRV_ERR_SESSION: return STATUS_SESSION_REFUSED;
    case QSRV_ERR_ARGUMENT: return STATUS_SERVER_ARGUMENT;
    case QSRV_ERR_DATABASE: return STATUS_SERVER_DATABASE;
    case QSRV_ERR_REQUEST: return STATUS_SERVER_REQUEST;
    case QSRV_ERR_MEMORY: return STATUS_SERVER_MEMORY;
    case QSRV_ERR_BUSY: return STATUS_SERVER_BUSY;
    case QSRV_ERR_LIMIT: return STATUS_SERVER_LONG_LIMIT;
    case QSRV_ERR_READONLY: return STATUS_SERVER_READONLY;
    case QSRV_ERR_FULL: return STATUS_SERVER_FULL;
    case QSRV_ERR_THROTTLED: return STATUS_SERVER_THROTTLED;
    case QSRV_ERR_RIGHT: return STATUS_NO_RIGHT;
    default: return STATUS_SERVER_OTHER;
  }
}

// Busy, throttled and long-limit lines read the same for both kinds of server, so dbPath matters
// only to the full-disk and read-only cases.
std::string ServerConditionLine(int status, const char *dbPath) {
  switch (status) {
    case STATUS_SERVER_BUSY:
    case STATUS_SERVER_THROTTLED:
    case STATUS_SERVER_LONG_LIMIT: return TransportStatusText(status);
    case STATUS_SERVER_FULL:
      // With a path, the user is told which database's disk to free; with null, the line points to
      // the server's administrator instead. TransportStatusText returns a plain char pointer, so
      // it must become a std::string before + can append to it.
      return dbPath != nullptr ? std::string("the disk holding the server database ") + dbPath +
                                     " is full: free some space and run the command again; "
                                     "nothing was changed"
                               : std::string(TransportStatusText(status)) +
                                     ": its administrator must free some space";
    case STATUS_SERVER_READONLY:
      return dbPath != nullptr ? std::string("the server database ") + dbPath +
                                     " cannot be written: the file or its folder is read-only"
                               : std::string(TransportStatusText(status));
    default: return std::string();
  }
}

// Covers a different set from ServerConditionLine: a full disk or a read-only database has a line
// there but yields 0 here, which leaves the command's own result standing.
int ExitForStatus(int status) {
  switch (status) {
    /* No server answered, or none that can be trusted: "unreachable". */
    case STATUS_NET_CONNECT:
    case STATUS_NET_RESOLVE:
    case STATUS_NET_TLS:
    case STATUS_NET_TIMEOUT:
    case STATUS_NET_BROKEN: return EXIT_UNREACHABLE;
    // These three share one exit code because each can pass with time, so the same command may
    // succeed when run again later.
    case STATUS_SERVER_BUSY:
    case STATUS_SERVER_LONG_LIMIT:
    case STATUS_SERVER_THROTTLED: return EXIT_BUSY;
    case STATUS_SESSION_REFUSED: return EXIT_SESSION;
    case STATUS_NO_RIGHT: return EXIT_NOT_AUTHORISED;
    // Zero means "no override", not success: STATUS_SERVER_DATABASE ends here just as STATUS_OK
    // does.
    default: return 0;
  }
}

}  // namespace qexcliapp
