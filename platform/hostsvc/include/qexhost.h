/*
** qexhost.h - C interface of the CLI host services library.
**
** The services a command calls (authorisation, response parsing, message
** display) and the few the host program itself calls to set them up.
*/
#ifndef QEXHOST_H
#define QEXHOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the two parsers.  5 means: a well-formed answer without a
** result table (the server sent no data section); the row count is 0. */
#define QEXH_OK               0
#define QEXH_ERR_ARGUMENT     1  /* null pointer, column count < 1 */
#define QEXH_ERR_MALFORMED    2  /* not a well-formed envelope of ours */
#define QEXH_ERR_FAULT        3  /* the server answered with a fault */
#define QEXH_ERR_SHAPE        4  /* a row without exactly columnCount values */
#define QEXH_NO_DATA          5
#define QEXH_ERR_LIMIT        6  /* too large or too deeply nested */
#define QEXH_ERR_MEMORY       7

/* The one message source there is: the command libraries' catalogues in
** the catalogue directory (the fourth argument of displayMsg). */
#define QEXH_SOURCE_COMMAND   1
/* Placeholders {0}..{9}: parameters beyond these are not shown. */
#define QEXH_MAX_MESSAGE_PARAMS 10
/* The last argument of vOutputResourceData: where the text goes. */
#define QEXH_OUTPUT_STDOUT    0
#define QEXH_OUTPUT_STDERR    1

/* ---- services called by commands ---- */

/* 1 when the session lets the user go on with the running command, else 0. */
int getUserAuthorization(void);
int parseSoapResponseIntoArray(const char *response, int *rowCount, int columnCount,
                               char ***values);
int parseChildValueFromSoapResponse(const char *element, const char *child,
                                    const char *response, char **value);

/* Shows message msgKey ("009E", or "009E@S": the id ends at the first '@')
** of catalogue msgFile, a bare file name in the catalogue directory.
** source must be QEXH_SOURCE_COMMAND; a non-zero flag puts the catalogue's
** prefix and the id before the text ("QEXA009E ...").  Errors go to stderr,
** the rest to stdout.  Returns 0 when shown, -1 when a fallback line naming
** the key and the parameters stood in for the message. */
int displayMsg(const char *msgKey, char **params, const char *msgFile, int source,
               int paramCount, int flag);
/* The same for the deploy component's messages (msgFile NULL: the file
** "qex_ctrl_msg.xml"); the id is always shown. */
int displayCliXmlMsg(const char *msgId, char **params, const char *msgFile, int paramCount);
/* Prints the a texts of *texts as one block, separated by the first text
** of *second (b texts; a blank when b is 0), to QEXH_OUTPUT_STDOUT or
** QEXH_OUTPUT_STDERR as c says.  passThrough is the caller's own tag and
** does not change the output.  Returns QEXH_OK or QEXH_ERR_ARGUMENT. */
int vOutputResourceData(char ***texts, int passThrough, int a, int b, char ***second, int c);

/* Most columns and rows of a table shown through QEXH_ShowTable. */
#define QEXH_MAX_TABLE_COLUMNS 16
#define QEXH_MAX_TABLE_ROWS    100000

/* Shows a command's result: rowCount rows of columnCount cells (row by row;
** a NULL cell reads as empty) under the column headings, as aligned text on
** standard output, or hands it to the table sink when the host set one.
** Returns QEXH_OK, QEXH_ERR_ARGUMENT or QEXH_ERR_MEMORY. */
int QEXH_ShowTable(const char *const *headings, int columnCount, const char *const *cells,
                   int rowCount);

/* ---- set-up and rendering called by the host program ---- */

/* The session that getUserAuthorization answers from.  user is copied;
** authorised (non-zero) says that the user holds the right the command
** about to run needs, which only the host knows. */
int QEXH_SetSession(const char *user, int authorised);
void QEXH_ClearSession(void);

/* Directory of the message catalogues; NULL restores the default
** (QEX_MSG_DIR, else the directory the build installed them to). */
int QEXH_SetCatalogDir(const char *dir);

/* The catalogue that the file letter S of a message code names: the
** running command's own ("tovaddsystemErr.xml" until set; NULL restores
** that).  A bare file name, as for displayMsg. */
int QEXH_SetCommandCatalog(const char *file);


/* Whether a response envelope can be read at all, for a host that tells
** the user why a command could not use an answer.  QEXH_OK for a result
** table that agrees with its stated shape, or an empty body; QEXH_ERR_FAULT
** with *faultText set to the fault's faultstring (malloc'd, released with
** free; empty when it has none); QEXH_ERR_MALFORMED, QEXH_ERR_LIMIT,
** QEXH_ERR_MEMORY or QEXH_ERR_ARGUMENT as the parsers give them, with
** *faultText NULL. */
int QEXH_CheckAnswer(const char *response, char **faultText);

/* Shows the message that a message code left by a command names
** ("009E@S@1@node1").  Returns 1 for an error message, 0 otherwise,
** -1 when the code cannot be read (a fallback line is shown). */
int QEXH_DisplayMessageCode(const char *code);

/* Where shown messages go instead of the console, for a host that renders
** them itself (JSON output).  id is the catalogue prefix and the id
** ("QEXA006I"), empty for free text and unreadable codes; severity is 'E',
** 'W' or 'I'; text is the message without its id.  NULL restores the
** console.  The sink must not call back into these services. */
typedef void (*QEXH_MessageSink)(const char *id, char severity, const char *text,
                                 void *context);
void QEXH_SetMessageSink(QEXH_MessageSink sink, void *context);

/* Where QEXH_ShowTable's tables go instead of the console, for a host that
** renders them itself; the arguments are those of QEXH_ShowTable, already
** checked, valid only during the call.  NULL restores the console. */
typedef void (*QEXH_TableSink)(const char *const *headings, int columnCount,
                               const char *const *cells, int rowCount, void *context);
void QEXH_SetTableSink(QEXH_TableSink sink, void *context);

#ifdef __cplusplus
}
#endif

#endif /* QEXHOST_H */
