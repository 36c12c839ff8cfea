/*
** qexsrv.h - C interface of the simulated monitoring server.
**
** The server keeps its state in an SQLite database file and answers SOAP
** requests that carry one SQL statement each.  Embedded hosts call it
** in-process; a network transport can sit in front of the same calls.
*/
#ifndef QEXSRV_H
#define QEXSRV_H

#include <stddef.h>

#include "qexcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QSRV_Server QSRV_Server;

#define QSRV_OK               0
#define QSRV_ERR_ARGUMENT     1
#define QSRV_ERR_DATABASE     2
#define QSRV_ERR_REQUEST      3  /* not a well-formed request envelope */
#define QSRV_ERR_MEMORY       4
#define QSRV_ERR_BUSY         5  /* another process held the database past the busy timeout */
#define QSRV_ERR_READONLY     6  /* the request changes state; the database cannot be written */
#define QSRV_ERR_THROTTLED    7  /* too many failed logins: try again after the wait told */
#define QSRV_ERR_RIGHT        8  /* the session's user lacks the right the request needs */
#define QSRV_ERR_WRITER       9  /* a reading server: the request writes; nothing was done */
#define QSRV_ERR_LIMIT       10  /* the user already runs as many long statements as allowed */
#define QSRV_ERR_FULL        11  /* the disk holding the database is full; nothing was changed */
/* The session or login was refused: the status the CLI host gets for it. */
#define QSRV_ERR_SESSION      QEX_STATUS_SESSION_REFUSED

/* Opens (creating and seeding the demo topology when new) the database at
** path; NULL path: QEX_SERVER_DB, else the per-user default.  *created is set
** to 1 when a new database was made.  err receives a readable reason. */
int QSRV_Open(const char *path, QSRV_Server **server, int *created, char *err, size_t errSize);
void QSRV_Close(QSRV_Server *server);

/* Opens a reading server on the database writer has open, with its own
** connection, for a service that answers reads side by side: it answers
** every request that only reads, as writer would, and hands back any
** other (one that runs commands, in plan mode, or whose refusal is written
** to the audit trail) with QSRV_ERR_WRITER, having changed nothing.  It
** shares writer's limits, its count of long statements among them; writer
** must outlive it.  One thread at a time uses each server. */
int QSRV_OpenReader(QSRV_Server *writer, QSRV_Server **reader, char *err, size_t errSize);

/* The path of the database file in use. */
const char *QSRV_Path(const QSRV_Server *server);

/* The rights a login reports, as bits.  add and reveal each come with read. */
#define QSRV_RIGHT_READ       1u  /* list, show stored configurations (secrets encrypted) */
#define QSRV_RIGHT_ADD        2u  /* deploy, reconfigure, remove */
#define QSRV_RIGHT_REVEAL     4u  /* have secrets shown in clear */

/* Logs an operating-system user in.  *token (heap, QSRV_Free) names the
** session; *mayAddSystems tells whether the user holds the right.  The
** session lives in this open server only (at most 12 hours) and writes
** nothing to the database. */
int QSRV_Login(QSRV_Server *server, const char *user, char **token, int *mayAddSystems);
/* QSRV_Login that tells every right the user holds: *rights receives
** QSRV_RIGHT_* bits (0 for a user without any). */
int QSRV_LoginRights(QSRV_Server *server, const char *user, char **token, unsigned *rights);

/* Logs a network user in with a password.  QSRV_ERR_SESSION when the name
** or the password is wrong (which one is not told).  *expires receives the
** end of the session in seconds since 1970. */
int QSRV_LoginPassword(QSRV_Server *server, const char *user, const char *password, char **token,
                       int *mayAddSystems, long long *expires);

/* QSRV_LoginPassword for a client at peer (its address), throttled: after
** repeated failures of the peer, or of the user from a peer that failed,
** QSRV_ERR_THROTTLED with *retryAfter the seconds to wait (at most 30).
** now is the time in seconds since 1970 (0: the clock). */
int QSRV_LoginFrom(QSRV_Server *server, const char *user, const char *password, const char *peer,
                   long long now, char **token, int *mayAddSystems, long long *expires,
                   long *retryAfter);
/* QSRV_LoginFrom that tells every right the user holds, as QSRV_LoginRights. */
int QSRV_LoginFromRights(QSRV_Server *server, const char *user, const char *password,
                         const char *peer, long long now, char **token, unsigned *rights,
                         long long *expires, long *retryAfter);

/* QSRV_LoginFromRights in three steps, so that the password check holds
** no server: QSRV_LoginStart reads the throttle and the stored hash (a
** reading server may answer it; QSRV_ERR_THROTTLED as QSRV_LoginFrom, else
** *pending is set); QSRV_LoginCheck compares the password, with no server;
** QSRV_LoginFinish, with a server that may write, opens the session or
** counts the failure, and releases pending whatever it answers (with a
** NULL server it only releases it, answering QSRV_ERR_ARGUMENT). */
typedef struct QSRV_PendingLogin QSRV_PendingLogin;
int QSRV_LoginStart(QSRV_Server *server, const char *user, const char *peer, long long now,
                    QSRV_PendingLogin **pending, long *retryAfter);
void QSRV_LoginCheck(QSRV_PendingLogin *pending, const char *password);
int QSRV_LoginFinish(QSRV_Server *server, QSRV_PendingLogin *pending, char **token,
                     unsigned *rights, long long *expires);

/* The wait after the first throttled failure, doubled per failure (1 to 30
** seconds; the default 1). */
void QSRV_SetLoginWait(QSRV_Server *server, long seconds);

/* Ends the session the token names; QSRV_OK also when there was none. */
int QSRV_Logout(QSRV_Server *server, const char *token);

/* The user of the session the token names (*user: heap, QSRV_Free) and the
** rights the user holds now.  QSRV_ERR_SESSION when no live session has
** that token. */
int QSRV_SessionRights(QSRV_Server *server, const char *token, char **user, unsigned *rights);

/* Answers one SOAP request in one transaction: whatever the statement changed
** is kept only when the whole answer was produced.  QSRV_OK with *response
** (heap, QSRV_Free) set to a response envelope, which may carry a fault; or
** an error status, QSRV_ERR_BUSY, QSRV_ERR_READONLY, QSRV_ERR_FULL and QSRV_ERR_RIGHT among
** them, with nothing changed but the audit trail.  A request marked as a
** plan gets the same answer with a plan record in its header, and changes
** nothing at all, the audit trail included. */
int QSRV_Handle(QSRV_Server *server, const char *request, char **response);

/* QSRV_Handle that also writes the user of the request's session into user
** (empty when the session was refused), for the caller's log. */
int QSRV_HandleFor(QSRV_Server *server, const char *request, char **response, char *user,
                   size_t userSize);

/* QSRV_HandleFor for a request from peer (an address; NULL: "local"), who
** is named in the audit trail, that also writes what the answer came to
** into outcome: "ok", "unchanged", "refused" (a command or the statement
** refused), "failed", or "fault" (a statement the server refused). */
int QSRV_HandleFrom(QSRV_Server *server, const char *request, const char *peer, char **response,
                    char *user, size_t userSize, char *outcome, size_t outcomeSize);

/* What may be answered over the channel a request came by: secrets in
** clear only over a private one (in-process, a loopback peer, TLS). */
#define QSRV_CHANNEL_OPEN     0
#define QSRV_CHANNEL_PRIVATE  1

/* QSRV_HandleFrom that names the channel.  QSRV_HandleFrom takes a request
** without a peer as in-process, and one from a named peer as open. */
int QSRV_HandleOver(QSRV_Server *server, const char *request, const char *peer, int channel,
                    char **response, char *user, size_t userSize, char *outcome,
                    size_t outcomeSize);

/* For a network service: a deploy that carries a secret in the older
** secret-key form is refused from then on, as no client may hold the key
** that opens it.  An in-process server keeps taking those its store opens. */
void QSRV_RefuseSecretKeyTexts(QSRV_Server *server);

void QSRV_Free(char *text);

/* Why the calling thread's last login, logout, session or request call
** refused or failed, in the server's own words for an operator's log: the
** wrong password, the token no live session has, the right the user lacks.
** "" when it did not, or when its status says all there is.  Never holds a
** password, a token or any text of the request.  Valid until the thread's
** next call into the server. */
const char *QSRV_LastReason(void);

/* QSRV_OK when the database file answers a read now (read from the file,
** not from what the connection holds in memory); QSRV_ERR_DATABASE when it
** does not.  For health probes: it tells nothing else. */
int QSRV_Check(QSRV_Server *server);

/* Writes the default database path into buf. */
int QSRV_DefaultPath(char *buf, size_t bufSize);

#ifdef __cplusplus
}
#endif

#endif /* QEXSRV_H */
