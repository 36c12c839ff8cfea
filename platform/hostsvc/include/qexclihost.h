/*
** qexclihost.h - the CLI host's side of the command calling contract.
**
** A command entry gets the host's request buffer of QEX_CLI_REQUEST_SIZE
** bytes (terminating NUL included) and two one-character flags.  After a
** call: processed 'Y' ends the run (a non-empty request text is then a
** message code); else sendSoapReq 'Y' asks the host to send the request text
** and call again with the response and a status.
*/
#ifndef QEXCLIHOST_H
#define QEXCLIHOST_H

#include "qexcommon.h"

#define QEX_CLI_REQUEST_SIZE 65536

#define QEX_CLI_FLAG_RAISED 'Y'

/* Status of a request that the server refused for its login or session. */
#define QEX_CLI_STATUS_SESSION_REFUSED QEX_STATUS_SESSION_REFUSED

typedef int (*QEX_CLI_CommandEntry)(int argc, const char **argv, char **pSelectRequest,
                                    const char *response, int statusCode, int *continuation,
                                    char *processed, char *sendSoapReq);

#endif /* QEXCLIHOST_H */
