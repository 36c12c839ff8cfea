/*
** qexcommon.h - the few names that the command library, the host program
** and the server must spell alike, each written once.  Constants only: no
** code, so including it ties no part of the system to another.
*/
#ifndef QEXCOMMON_H
#define QEXCOMMON_H

/* The products of the operating-system agents, as one comma-separated list:
** a node exists for the commands when one of them runs there, and none of
** them is added or removed through the commands. */
#define QEX_OS_AGENT_TYPES "WS,YP,GN"

/* The products of the Zarn agents, whose settings are three fixed keys
** instead of a configuration stream; same form as the list above. */
#define QEX_ZARN_AGENT_TYPES "ZA,ZM"

/* The addsystem command's message catalogue: the file of its "@S" codes,
** and the catalogue a command uses until it names its own. */
#define QEX_ADDSYSTEM_CATALOG "tovaddsystemErr.xml"

/* The status of a request that the server refused for its login or session. */
#define QEX_STATUS_SESSION_REFUSED 2085388366

/* The longest password, in bytes, that a prompt reads and the server takes. */
#define QEX_PASSWORD_BYTES_MAX 1024

#endif /* QEXCOMMON_H */
