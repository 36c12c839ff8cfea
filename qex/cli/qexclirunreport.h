/*
** qexclirunreport.h - the C types of the command library's run report and
** item rule (getRunReport, splitPropertyItem in qexcliapi.h).
**
** A host asks these instead of reading the library's variables or the text
** of its statements: the kind of the request placed last tells it whether a
** request only reads (and so may be sent again, or sent by a dry run), and
** the item rule tells it how the library reads a property item.  Plain C:
** fixed-size fields only.
*/
#ifndef QEX_CLI_QEXCLIRUNREPORT_H
#define QEX_CLI_QEXCLIRUNREPORT_H

#include <stdint.h>

/* Kinds of request the run report names: what the request does to the
** server.  A request of any kind but a reading changes something there. */
#define QEX_REQUEST_KIND_NONE        0 /* no request placed in this run yet */
#define QEX_REQUEST_KIND_READING     1 /* only reads */
#define QEX_REQUEST_KIND_DEPLOY      2 /* deploys an agent */
#define QEX_REQUEST_KIND_RECONFIGURE 3 /* replaces an agent's configuration */
#define QEX_REQUEST_KIND_REMOVE      4 /* uninstalls an agent */
#define QEX_REQUEST_KIND_CHANGE      5 /* another command of the deploy table */

#define QEX_RUN_REPORT_ANSWER_SIZE  65
#define QEX_RUN_REPORT_STREAM_SIZE  3073 /* a request record's context */
#define QEX_RUN_REPORT_MESSAGE_SIZE 1025

/* What the library did in its last run, as getRunReport hands it out.
** Texts are NUL-terminated within their fields. */
typedef struct QexRunReport {
  int32_t requestKind;     /* QEX_REQUEST_KIND_* of the request placed last */
  uint32_t requestsPlaced; /* requests written since the library was loaded */
  int32_t requestNumber;   /* m_currentQueryType now */
  int32_t atRest;          /* 1: no run in progress, the next run may start */
  int32_t answerRead;      /* 1: the run read a deploy-table answer */
  char retval[QEX_RUN_REPORT_ANSWER_SIZE];   /* its RETVAL, cut to fit */
  char retmsgid[QEX_RUN_REPORT_ANSWER_SIZE]; /* its RETMSGID, cut to fit */
  char stream[QEX_RUN_REPORT_STREAM_SIZE];   /* the configuration stream placed */
  char messageCode[QEX_RUN_REPORT_MESSAGE_SIZE]; /* the code the ended run left */
  int32_t messageCodeCut;  /* 1: the code was longer than its field */
} QexRunReport;

/* The item rule: where an item KEY=VALUE and its key SECTION.ENTRY split.
** Positions and lengths count bytes of the item; a part that is absent has
** length 0 and its has-flag 0. */
typedef struct QexItemParts {
  int32_t hasKey, hasValue, hasEntry;
  int32_t keyStart, keyLength;
  int32_t valueStart, valueLength;
  int32_t sectionStart, sectionLength;
  int32_t entryStart, entryLength;
} QexItemParts;

/* The functions, exported by the command library under these names. */
#define QEX_RUN_REPORT_FUNCTION "getRunReport"
#define QEX_ITEM_RULE_FUNCTION  "splitPropertyItem"

#endif /* QEX_CLI_QEXCLIRUNREPORT_H */
