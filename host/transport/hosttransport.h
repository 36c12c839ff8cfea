/*
** hosttransport.h - how a statement travels to the monitoring server.
**
** The request cycle sees only this interface; the embedded transport calls
** the server in-process, a network one could take its place.
*/
#ifndef QEX_HOST_HOSTTRANSPORT_H
#define QEX_HOST_HOSTTRANSPORT_H

#include <string>

#include "qexclihost.h"
#include "transport/hostenvelope.h"

namespace qexcliapp {

/* Statuses handed to the command with the response.  0 and the session
** refusal are the calling contract's; the rest are the host's own, one per
** cause, so a trace of the status tells what went wrong. */
constexpr int STATUS_OK = 0;
constexpr int STATUS_SESSION_REFUSED = QEX_CLI_STATUS_SESSION_REFUSED;
constexpr int STATUS_ENVELOPE_UNWRITABLE = 0x7C4C8101;
constexpr int STATUS_SERVER_ARGUMENT = 0x7C4C8102;
constexpr int STATUS_SERVER_DATABASE = 0x7C4C8103;
constexpr int STATUS_SERVER_REQUEST = 0x7C4C8104;
constexpr int STATUS_SERVER_MEMORY = 0x7C4C8105;
constexpr int STATUS_SERVER_OTHER = 0x7C4C8106;
constexpr int STATUS_NO_RESPONSE = 0x7C4C8107;
constexpr int STATUS_SERVER_BUSY = 0x7C4C8108;
constexpr int STATUS_SERVER_READONLY = 0x7C4C8109;
constexpr int STATUS_NET_CONNECT = 0x7C4C810A;    /* no connection to the server */
constexpr int STATUS_NET_TLS = 0x7C4C810B;        /* TLS or certificate check failed */
constexpr int STATUS_NET_TIMEOUT = 0x7C4C810C;    /* no answer within the time limit */
constexpr int STATUS_NET_BROKEN = 0x7C4C810D;     /* the connection broke mid-request */
constexpr int STATUS_NET_BAD_ANSWER = 0x7C4C810E; /* an answer that is not the protocol's */
constexpr int STATUS_NET_RESOLVE = 0x7C4C810F;    /* the server's host name does not resolve */
constexpr int STATUS_SERVER_THROTTLED = 0x7C4C8110; /* too many failed logins for now */
constexpr int STATUS_NO_RIGHT = 0x7C4C8111;         /* the user lacks the right the request needs */
constexpr int STATUS_SERVER_FULL = 0x7C4C8112;      /* the disk holding the database is full */
/* The user already runs as many long statements as the server allows. */
constexpr int STATUS_SERVER_LONG_LIMIT = 0x7C4C8113;

class Transport {
 public:
  virtual ~Transport() = default;
  /* Sends one statement.  STATUS_OK with *response set to the server's
  ** response envelope, or another status with *response empty.  Only a
  ** statement that onlyReads may be sent again after a failure: one that
  ** changes something is never sent twice. */
  virtual int Send(const std::string &statement, bool onlyReads, std::string *response) = 0;
  /* How the last failed Send failed, in words, when the status says too little. */
  virtual std::string FailureDetail() const { return std::string(); }
  /* Whether the requests sent from now on run for real or as a plan. */
  void SetMode(RequestMode mode) { mode_ = mode; }
  RequestMode mode() const { return mode_; }

 protected:
  RequestMode mode_ = RequestMode::RUN;
};

/* Maps a status of the server's interface (qexsrv.h), in-process or as the
** network service reports it, to the status handed to the command. */
int MapServerStatus(int serverStatus);

/* A readable name for a status, for the host's own diagnostics. */
const char *TransportStatusText(int status);

/* The host's own line for a status that is a state of the server rather
** than a failure of the run (busy, throttling, the user's long statements,
** a full disk, a read-only database), said in place of the command's
** generic message; empty for any other status.  dbPath: the embedded
** server's database file, or null for a network server. */
std::string ServerConditionLine(int status, const char *dbPath);

/* The exit code a failed request gives the run whatever the command made
** of it (the command sees only "the request failed"), or 0 when the
** command's own result stands. */
int ExitForStatus(int status);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTTRANSPORT_H
