/*
** qexcliutilmsq.cpp - managed-system queries for sibling commands: the
** builders of requests about nodes, host names and managed systems, the
** processors of their answers, and the yes/no confirmation prompt.
**
** Every value a processor stores goes through copyToField: a name that does
** not fit its record field refuses the answer instead of being cut.  Only the
** version, which names nothing, is cut to its field.
*/
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qexcliapi.h"
#include "qexcliint.h"
#include "qexclimsg.h"
#include "qexclireq.h"
#include "qexclitrace.h"
#include "qexhost.h"

// Builds requests about nodes, host names and managed systems, and turns their answers into fields
// of the shared record m_currentAgentInfo. Most builders write a statement into the caller's
// request buffer, note its kind in m_currentQueryType and raise sendSoapReq; the processors read
// the answer and, on failure, put a message code into that same buffer and raise processed. The
// steps chain through the record: a builder reads names that the user or an earlier processor
// stored there. processGetManagedSystemInfoQuery goes one step further and writes the follow-up
// request itself, whose answer processGetManagedOSInfoQuery reads. The confirmation prompt at the
// end stands apart and works only on standard input.
QEX_TRACE_UNIT();

using qexcli::RequestText;
using qexcli::SqlStatement;

/* Columns selected by the requests whose answers are read here. */
static const int HOSTNAME_COLUMNS = 1;
static const int HOSTNAME_COLUMN_HOSTADDR = 0;
// The count and the zero-based positions mirror the SELECT list in
// setupGetManagedSystemInfoQueryBody, so a change to one needs the same change to the other. Five
// columns are selected and parsed although only four are read: RESERVED has no position here but
// still counts.
static const int MANAGED_SYSTEM_INFO_COLUMNS = 5;
static const int MSI_COLUMN_PRODUCT = 0;
static const int MSI_COLUMN_HOSTADDR = 1;
static const int MSI_COLUMN_ONLINE = 2;
static const int MSI_COLUMN_VERSION = 3;
static const int OS_INFO_COLUMNS = 1;
static const int OS_INFO_COLUMN_NODE = 0;
// These follow the order NODE, Q7ONLINE, VERSION selected in
// setupGetAgentManagedSystemInfoQueryBody. Swapping columns there alone would store a flag or a
// version as the managed system name.
static const int AGENT_INFO_COLUMNS = 3;
static const int AGENT_COLUMN_NODE = 0;
static const int AGENT_COLUMN_ONLINE = 1;
static const int AGENT_COLUMN_VERSION = 2;
static const int SYSTEMS_COLUMNS = 1;
static const int SYSTEMS_COLUMN_NODE = 0;

/* The host's "well-formed answer without a result table", read as success. */
static const int PARSE_NO_DATA = QEXH_NO_DATA;

/* How a host name travels inside a HOSTADDR value, and how requests write it. */
static const char *const HOSTADDR_ELEMENT = "HOSTADDR";
static const char *const HOSTNAME_CHILD = "NM";
// The plain markers are what getHostnameFromHostaddrResponse searches for in an answer, while the
// entity forms below go into request patterns. The two pairs are not interchangeable.
static const char *const NAME_OPEN_MARKER = "<NM>";
static const char *const NAME_CLOSE_MARKER = "</NM>";
static const char *const NAME_OPEN_ENTITY = "&lt;NM&gt;";
static const char *const NAME_CLOSE_ENTITY = "&lt;/NM&gt;";
static const char *const SERVER_WILDCARD = "*";

static const char *const MANAGED_SYSTEM_SEPARATOR = ", ";

/* Message code suffix that processors append to the caller's message key. */
static const char *const MSG_KEY_FILE_SUFFIX = "@S";

/* Answers of the confirmation prompt. */
static const char *const ANSWERS_YES = "Yy";
static const char *const ANSWERS_NO = "Nn";

/* Record fields are small; the longest statement written here, with every
** character of every value in its widest literal form, stays far below the
** host's buffer. */
static const size_t STATEMENT_FIXED_TEXT_MAX = 512;
// The sum takes in all four record fields, more than any single statement here uses, so it is an
// upper bound for the record-based ones. Values that arrive as arguments, such as the agent name,
// are outside it and depend on the fits() test in writeStatement.
static_assert(qexcli::LITERAL_CHARACTER_WIDTH_MAX *
                      (AGENTINFO_MSN_SIZE + AGENTINFO_NODE_SIZE + AGENTINFO_HOSTNAME_SIZE +
                       AGENTINFO_TYPE_SIZE) +
                      STATEMENT_FIXED_TEXT_MAX <
                  qexcli::REQUEST_TEXT_MAX,
              "record-based statements fit the host's request buffer");

using qexcli::ResponseTable;
using qexcli::raiseFlag;
using qexcli::userAuthorised;

/* A record field's text, bounded by the field even if its NUL went missing. */
template <size_t N>
static std::string fieldText(const char (&field)[N]) {
  // Stops at N - 1 characters, so an 8-byte field yields at most 7 even without a NUL. The result
  // is a copy: later writes to the record do not change it. N comes from the array type, so this
  // works on the record's arrays but not on a plain pointer.
  return std::string(field, strnlen(field, N - 1));
}

// Keeps null out of %s trace arguments and string functions. Null and empty text become
// indistinguishable after this call.
static const char *textOrEmpty(const char *text) { return text ? text : ""; }

/* The pattern '*<NM>name</NM>*' that finds a host inside HOSTADDR values:
** the wildcards and markers are statement text, the host name a value. */
static const std::string HOSTADDR_PATTERN_BEFORE = std::string(SERVER_WILDCARD) + NAME_OPEN_ENTITY;
static const std::string HOSTADDR_PATTERN_AFTER = std::string(NAME_CLOSE_ENTITY) + SERVER_WILDCARD;

// Both markers belong to the pattern, so the name has to match as a whole: a search for db1 does
// not find db10, because the closing marker must follow the 1. The statement is returned so that
// callers can go on chaining, as the agent query does with its PRODUCT condition.
static SqlStatement &hostaddrLike(SqlStatement &sql, const std::string &hostname) {
  return sql.like("HOSTADDR", HOSTADDR_PATTERN_BEFORE.c_str(), hostname.c_str(),
                  HOSTADDR_PATTERN_AFTER.c_str());
}

/* Ends a sibling command's run with a message code. */
static void endWithCode(char **pSelectRequest, char *processed, const char *key,
                        std::initializer_list<const char *> params = {}) {
  // The code takes the place of the request in the buffer. params holds bare pointers, so the
  // strings behind them must live until this call returns; callers therefore keep std::string
  // copies of record fields, or pass temporaries that last to the end of the calling statement.
  qexcli::writeMessageCode(pSelectRequest, key, params);
  raiseFlag(processed);
}

/* The caller's message key with its file letter; a missing key falls back to
** the general failure rather than a code without a number. */
static std::string keyWithFile(const char *msgKey) {
  // A key ABC1 becomes ABC1@S. The fallback MSG_FAILURE is returned as it is, without the suffix.
  if (!msgKey) return MSG_FAILURE;
  return std::string(msgKey) + MSG_KEY_FILE_SUFFIX;
}

/* Writes a finished statement; false when it did not fit or there is no buffer. */
static bool writeStatement(const qexcli::Trace &qexTrace, char **pSelectRequest,
                           const SqlStatement &sql) {
  // Overflow is tested first because it can still be reported: the too-long code goes into the
  // buffer. Without a buffer there is only the trace. Neither path raises a flag, so a caller that
  // has a processed flag must raise it itself when this returns false.
  if (!sql.fits()) {
    QEX_TRACE_ERROR("request too long at [%s]", sql.overflowOrigin());
    qexcli::writeTooLongCode(pSelectRequest, sql.overflowOrigin());
    return false;
  }
  if (!sql.written()) {
    QEX_TRACE_ERROR("no request buffer to write into");
    return false;
  }
  return true;
}

/* Stores a name from an answer; refuses (and traces) one too long for its field. */
static bool storeName(const qexcli::Trace &qexTrace, char *field, size_t fieldSize,
                      const char *what, const char *value) {
  // The last byte of a field belongs to the NUL, which is why the trace reports fieldSize - 1: a
  // field of 33 bytes takes names of up to 32 characters.
  if (qexcli::copyToField(field, fieldSize, value)) return true;
  QEX_TRACE_ERROR("%s [%s] longer than %d characters, answer refused", what, textOrEmpty(value),
                  static_cast<int>(fieldSize - 1));
  return false;
}

static bool fitsField(const char *value, size_t fieldSize) {
  // strnlen gives up at fieldSize, so a long value is never scanned to its end. With fieldSize 8,
  // a text of 7 characters gives 7 and fits, while one of 8 or more gives 8 and does not. Null
  // counts as empty and fits.
  return strnlen(textOrEmpty(value), fieldSize) < fieldSize;
}

/* ---- builders ---- */

extern "C" void createDeployTableQuery(char **pSelectRequest, const char *command) {
  qexcli::guarded(pSelectRequest, nullptr, [&] {
    QEX_TRACE_FUNCTION("createDeployTableQuery");
    const AgentInfo *info = m_currentAgentInfo;
    if (!info) {
      QEX_TRACE_ERROR("no request record");
      qexcli::writeMessageCode(pSelectRequest, MSG_FAILURE);
      QEX_TRACE_RETURN_VOID();
    }
    SqlStatement sql(pSelectRequest);
    sql.word(qexcli::DEPLOY_STATEMENT_HEAD)
        .condition("TARGETMSN", fieldText(info->msn).c_str())
        .word("AND")
        .condition("NODEID", fieldText(info->node).c_str())
        .word("AND")
        .condition("PRODUCT", fieldText(info->type).c_str())
        .word("AND")
        .rawCondition("COMMAND", textOrEmpty(command));
    if (writeStatement(qexTrace, pSelectRequest, sql)) {
      qexcli::reportRequest(qexcli::requestKindOfCommand(command));
    }
    QEX_TRACE_RETURN_VOID();
  });
}

extern "C" int setupGetNodeHostnameQuery(char **pSelectRequest, char *sendSoapReq,
                                         char *processed) {
  return qexcli::guarded(pSelectRequest, processed, [&] {
    QEX_TRACE_FUNCTION("setupGetNodeHostnameQuery");
    int result = QEX_RC_OK;
    const AgentInfo *info = m_currentAgentInfo;
    if (!userAuthorised()) {
      endWithCode(pSelectRequest, processed, MSG_QUERY_NOT_AUTHORISED);
      result = QEX_RC_NOT_AUTHORISED;
    } else if (!info) {
      QEX_TRACE_ERROR("no request record");
      endWithCode(pSelectRequest, processed, MSG_FAILURE);
      result = QEX_RC_FAILURE;
    } else {
      SqlStatement sql(pSelectRequest);
      sql.word("SELECT HOSTADDR FROM Q7SRV.INODESTS WHERE")
          .nodeCondition("NODE", fieldText(info->node).c_str());
      if (writeStatement(qexTrace, pSelectRequest, sql)) {
        appendProductTypesQuery(qexcli::OS_AGENT_PRODUCTS, pSelectRequest);
        m_currentQueryType = QEX_REQUEST_GET_NODE_HOSTNAME;
        qexcli::reportRequest(QEX_REQUEST_KIND_READING);
        raiseFlag(sendSoapReq);
      } else {
        raiseFlag(processed);
        result = QEX_RC_FAILURE;
      }
    }
    QEX_TRACE_DETAIL("GET_NODE_HOSTNAME QUERY = [%s]", RequestText::textOf(pSelectRequest));
    QEX_TRACE_RETURN(result);
  });
}

extern "C" int setupGetManagedSystemInfoQuery(char **pSelectRequest, char *sendSoapReq,
                                              char *processed) {
  return qexcli::guarded(pSelectRequest, processed, [&] {
    QEX_TRACE_FUNCTION("setupGetManagedSystemInfoQuery");
    const AgentInfo *info = m_currentAgentInfo;
    if (!userAuthorised()) {
      endWithCode(pSelectRequest, processed, MSG_QUERY_NOT_AUTHORISED);
      QEX_TRACE_RETURN(QEX_RC_NOT_AUTHORISED);
    }
    if (!info) {
      QEX_TRACE_ERROR("no request record");
      endWithCode(pSelectRequest, processed, MSG_FAILURE);
      QEX_TRACE_RETURN(QEX_RC_FAILURE);
    }
    SqlStatement sql(pSelectRequest);
    sql.word("SELECT PRODUCT, HOSTADDR, Q7ONLINE, VERSION, RESERVED FROM Q7SRV.INODESTS WHERE")
        .nodeCondition("NODE", fieldText(info->msn).c_str());
    if (!writeStatement(qexTrace, pSelectRequest, sql)) {
      raiseFlag(processed);
      QEX_TRACE_RETURN(QEX_RC_FAILURE);
    }
    m_currentQueryType = QEX_REQUEST_GET_MANAGED_SYSTEM_INFO;
    qexcli::reportRequest(QEX_REQUEST_KIND_READING);
    raiseFlag(sendSoapReq);
    QEX_TRACE_RETURN(QEX_RC_OK);
  });
}

extern "C" void setupGetAgentManagedSystemInfoQuery(char **pSelectRequest, char *sendSoapReq) {
  qexcli::guarded(pSelectRequest, nullptr, [&] {
    QEX_TRACE_FUNCTION("setupGetAgentManagedSystemInfoQuery");
    const AgentInfo *info = m_currentAgentInfo;
    if (!info) {
      QEX_TRACE_ERROR("no request record");
      qexcli::writeMessageCode(pSelectRequest, MSG_FAILURE);
      QEX_TRACE_RETURN_VOID();
    }
    /* The record keeps the type as the user or an answer gave it. */
    QEX::String type(fieldText(info->type).c_str());
    type.toUpper();
    SqlStatement sql(pSelectRequest);
    sql.word("SELECT NODE, Q7ONLINE, VERSION FROM Q7SRV.INODESTS WHERE");
    hostaddrLike(sql, fieldText(info->hostname))
        .word("AND")
        .condition("PRODUCT", type.data());
    if (writeStatement(qexTrace, pSelectRequest, sql)) {
      m_currentQueryType = QEX_REQUEST_GET_AGENT_MANAGED_SYSTEM_INFO;
      qexcli::reportRequest(QEX_REQUEST_KIND_READING);
      QEX_TRACE_DETAIL("GET_AGENT_MANAGED_SYSTEM_INFO QUERY = [%s]",
                       RequestText::textOf(pSelectRequest));
      raiseFlag(sendSoapReq);
    }
    QEX_TRACE_RETURN_VOID();
  });
}

extern "C" void setupGetSystemsManagedByAgent(char **pSelectRequest, char *sendSoapReq,
                                              const char *agentName) {
  qexcli::guarded(pSelectRequest, nullptr, [&] {
    QEX_TRACE_FUNCTION("setupGetSystemsManagedByAgent");
    SqlStatement sql(pSelectRequest);
    sql.word("SELECT NODE FROM Q7SRV.INODESTS WHERE")
        .nodeCondition("THRUNODE", textOrEmpty(agentName), "THRUNODE");
    if (writeStatement(qexTrace, pSelectRequest, sql)) {
      m_currentQueryType = QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT;
      qexcli::reportRequest(QEX_REQUEST_KIND_READING);
      raiseFlag(sendSoapReq);
    }
    QEX_TRACE_RETURN_VOID();
  });
}

/* ---- host names ---- */

extern "C" int getHostnameFromHostaddrResponse(const char *hostaddr, char **hostname) {
  // Returns QEX_RC_OK whether or not a name was found, so the result says nothing about success.
  // *hostname is written only when a name is taken; callers must set it to null beforehand, test
  // it afterwards and free it.
  QEX_TRACE_FUNCTION("getHostnameFromHostaddrResponse");
  QEX_TRACE_DETAIL("hostaddr string = [%s]", textOrEmpty(hostaddr));
  QEX::String value(hostaddr);
  unsigned openAt = value.find(NAME_OPEN_MARKER);
  unsigned closeAt = value.find(NAME_CLOSE_MARKER);
  // The positions become signed, with -1 for not found, so that the test below can add and compare
  // them without the unsigned NOT_FOUND value taking part in the arithmetic.
  long open = openAt == QEX::String::NOT_FOUND ? -1 : static_cast<long>(openAt);
  long close = closeAt == QEX::String::NOT_FOUND ? -1 : static_cast<long>(closeAt);
  const long openLength = static_cast<long>(strlen(NAME_OPEN_MARKER));
  // The closing marker must start at or after the end of the opening one, otherwise the length
  // below would go negative. With the opening marker at 10 and the closing one at 17, the name
  // starts at 14 and has 17 - 10 - 4 = 3 characters. Adjacent markers give an empty name, which is
  // accepted.
  if (open >= 0 && close >= open + openLength) {
    QEX::String name = value.substr(static_cast<unsigned>(open + openLength),
                                    static_cast<unsigned>(close - open - openLength));
    const char *text = name.data();
    // Tested before either copy is made, so an overlong name reaches neither the caller nor the
    // record.
    if (!fitsField(text, AGENTINFO_HOSTNAME_SIZE)) {
      QEX_TRACE_ERROR("host name [%s] longer than %d characters, not taken", text,
                      AGENTINFO_HOSTNAME_SIZE - 1);
    } else {
      if (hostname) *hostname = strdup(text);
      // The record is filled here as well as the caller's copy, so a call with a null hostname
      // still has an effect.
      if (m_currentAgentInfo) {
        qexcli::copyToField(m_currentAgentInfo->hostname, AGENTINFO_HOSTNAME_SIZE, text);
      }
      QEX_TRACE_DETAIL("Hostname = [%s]", text);
    }
  }
  QEX_TRACE_RETURN(QEX_RC_OK);
}

/* The NM child of the answer's HOSTADDR element, or null; the lookup's
** result goes to *rc.  A child too long for the record is dropped and
** *refused set: the answer then has no usable host name at all. */
static char *hostnameChild(const qexcli::Trace &qexTrace, const char *response, int *rc,
                           bool *refused) {
  // The caller owns the returned text and frees it. It must look at *refused as well as at null:
  // null without refusal means the name may still be found in the HOSTADDR column, null with
  // refusal means the search is over.
  char *child = nullptr;
  *refused = false;
  *rc = parseChildValueFromSoapResponse(HOSTADDR_ELEMENT, HOSTNAME_CHILD, response, &child);
  if (child && !fitsField(child, AGENTINFO_HOSTNAME_SIZE)) {
    QEX_TRACE_ERROR("host name [%s] longer than %d characters, not taken", child,
                    AGENTINFO_HOSTNAME_SIZE - 1);
    // Freed here because the caller gets null and could no longer release it.
    free(child);
    child = nullptr;
    *refused = true;
  }
  return child;
}

/* How a processor ends the run on an answer it cannot use: the message code
** with the node, type or system it names and "HP" (none when named is
** null), and the result.  An empty code ends nothing: the processor goes
** on, or returns the result without a code. */
struct RunEnding {
  std::string code;
  const char *named;
  int result;
};

/* What a processor makes of an unreadable answer and of one without rows. */
struct AnswerRule {
  int columns;
  const char *noRowsLine;       /* the error line of an answer without rows */
  bool noRowsLineIfUnreadable;  /* traced after an unreadable answer as well */
  RunEnding unreadable;
  RunEnding noRows;
  int alsoReadable = 0;         /* a parser result other than 0 read as success */
};

/* Parses the answer into table and tells the failures apart: true when it
** has rows.  Otherwise the reason is traced, the run ended as the rule says
** for that failure, and *result set to its result.  *parserResult gets the
** parser's own result when asked for. */
static bool readAnswer(const qexcli::Trace &qexTrace, const char *response, const AnswerRule &rule,
                       ResponseTable &table, char **pSelectRequest, char *processed,
                       int *result, int *parserResult = nullptr) {
  int rc = table.parse(response, rule.columns);
  if (parserResult) *parserResult = rc;
  const RunEnding *ending = nullptr;
  if (rc != 0 && rc != rule.alsoReadable) {
    QEX_TRACE_ERROR("parseSoapResponseIntoArray failed, retCode = [%d]", rc);
    if (rule.noRowsLineIfUnreadable) QEX_TRACE_ERROR("%s", rule.noRowsLine);
    ending = &rule.unreadable;
  } else if (table.rows() == 0) {
    QEX_TRACE_ERROR("%s", rule.noRowsLine);
    ending = &rule.noRows;
  } else {
    return true;
  }
  if (ending->named) {
    endWithCode(pSelectRequest, processed, ending->code.c_str(), {ending->named, MSG_PARAM_HP});
  } else if (!ending->code.empty()) {
    endWithCode(pSelectRequest, processed, ending->code.c_str());
  }
  *result = ending->result;
  return false;
}

/* ---- processors ---- */

/* What every processor does first: traces the answer under its label and
** finds the record.  Without a record the run ends as a failure and the
** result is null. */
static AgentInfo *processorRecord(const qexcli::Trace &qexTrace, const char *answerLabel,
                                  const char *response, char **pSelectRequest, char *processed) {
  // Traced before the record is looked for, so the answer is in the trace even when the run ends
  // here.
  QEX_TRACE_DETAIL("%s = [%s]", answerLabel, textOrEmpty(response));
  if (m_currentAgentInfo) return m_currentAgentInfo;
  QEX_TRACE_ERROR("no request record");
  endWithCode(pSelectRequest, processed, MSG_FAILURE);
  return nullptr;
}

extern "C" int processGetNodeHostnameQuery(const char *response, char **pSelectRequest,
                                           char * /*sendSoapReq*/, char *processed,
                                           const char *msgKey) {
  return qexcli::guarded(pSelectRequest, processed, [&] {
    QEX_TRACE_FUNCTION("processGetNodeHostnameQuery");
    AgentInfo *info = processorRecord(qexTrace, "GET_NODE_HOSTNAME QUERY RESPONSE", response,
                                      pSelectRequest, processed);
    if (!info) QEX_TRACE_RETURN(QEX_RC_FAILURE);
    const std::string node = fieldText(info->node);
    const std::string key = keyWithFile(msgKey);

    int rc = 0;
    bool refused = false;
    char *hostname = hostnameChild(qexTrace, response, &rc, &refused);
    if (rc != 0) {
      QEX_TRACE_ERROR("parseChildValueFromSoapResponse failed, rc=%d", rc);
      free(hostname);
      endWithCode(pSelectRequest, processed, key.c_str(), {node.c_str(), MSG_PARAM_HP});
      QEX_TRACE_RETURN(QEX_RC_REFUSED_NAMED);
    }
    if (!hostname && !refused) {
      /* Either failure leaves the answer without a host name, told below. */
      const AnswerRule rule = {HOSTNAME_COLUMNS, "parseSoapResponseIntoArray returned 0 rows", false,
                               {"", nullptr, QEX_RC_FAILURE}, {"", nullptr, QEX_RC_FAILURE}};
      ResponseTable table;
      int ignored = 0;
      if (readAnswer(qexTrace, response, rule, table, pSelectRequest, processed, &ignored)) {
        getHostnameFromHostaddrResponse(table.cell(0, HOSTNAME_COLUMN_HOSTADDR), &hostname);
        if (!hostname) QEX_TRACE_ERROR("parsed host name returned NULL");
      }
      table.release();
    }
    if (hostname) {
      qexcli::copyToField(info->hostname, AGENTINFO_HOSTNAME_SIZE, hostname);
      free(hostname);
      QEX_TRACE_RETURN(QEX_RC_OK);
    }
    QEX_TRACE_DETAIL("hostname returned NULL");
    endWithCode(pSelectRequest, processed, key.c_str(), {node.c_str(), MSG_PARAM_HP});
    QEX_TRACE_RETURN(QEX_RC_FAILURE);
  });
}

/* Takes the first character of an online column as it comes. */
static char onlineFlag(const char *value) { return textOrEmpty(value)[0]; }

/* The version names nothing, so one too long for its field is cut. */
static void storeVersion(const qexcli::Trace &qexTrace, AgentInfo *info, const char *value) {
  // This test serves only the trace; the cut itself happens in copyToFieldCut. A version of
  // exactly AGENTINFO_VERSION_SIZE - 1 characters still fits and is not reported.
  if (!fitsField(value, AGENTINFO_VERSION_SIZE)) {
    QEX_TRACE_DETAIL("version [%s] cut to %d characters", textOrEmpty(value),
                     AGENTINFO_VERSION_SIZE - 1);
  }
  qexcli::copyToFieldCut(info->version, AGENTINFO_VERSION_SIZE, value);
}

/* Writes the follow-up request for the operating-system agent on a host. */
static bool writeManagedOsInfoQuery(const qexcli::Trace &qexTrace, char **pSelectRequest,
                                    const std::string &hostname) {
  // Returns false with the buffer left as writeStatement left it. The query type and the flags are
  // the caller's business, because only the caller knows whether the run goes on.
  SqlStatement sql(pSelectRequest);
  hostaddrLike(sql.word("SELECT NODE FROM Q7SRV.INODESTS WHERE"), hostname);
  if (!writeStatement(qexTrace, pSelectRequest, sql)) return false;
  appendProductTypesQuery(qexcli::OS_AGENT_PRODUCTS, pSelectRequest);
  return true;
}

extern "C" int processGetManagedSystemInfoQuery(const char *response, char **pSelectRequest,
                                                char *sendSoapReq, char *processed) {
  return qexcli::guarded(pSelectRequest, processed, [&] {
    QEX_TRACE_FUNCTION("processGetManagedSystemInfoQuery");
    AgentInfo *info = processorRecord(qexTrace, "GET_MANAGED_SYSTEM_INFO QUERY RESPONSE", response,
                                      pSelectRequest, processed);
    if (!info) QEX_TRACE_RETURN(QEX_RC_FAILURE);
    const std::string msn = fieldText(info->msn);

    const RunEnding noSystem = {MSG_NO_MANAGED_SYSTEM, msn.c_str(), QEX_RC_REFUSED_NAMED};
    const AnswerRule rule = {MANAGED_SYSTEM_INFO_COLUMNS, "parseSoapResponseIntoArray returned 0 rows",
                             false, noSystem, noSystem};
    ResponseTable table;
    int refusal = QEX_RC_OK;
    if (!readAnswer(qexTrace, response, rule, table, pSelectRequest, processed, &refusal)) {
      QEX_TRACE_RETURN(refusal);
    }
    if (!storeName(qexTrace, info->type, AGENTINFO_TYPE_SIZE, "product type",
                   table.cell(0, MSI_COLUMN_PRODUCT))) {
      endWithCode(pSelectRequest, processed, MSG_NO_MANAGED_SYSTEM, {msn.c_str(), MSG_PARAM_HP});
      QEX_TRACE_RETURN(QEX_RC_REFUSED_NAMED);
    }
    info->online = onlineFlag(table.cell(0, MSI_COLUMN_ONLINE));
    storeVersion(qexTrace, info, table.cell(0, MSI_COLUMN_VERSION));

    int childRc = 0;
    bool refused = false;
    char *hostname = hostnameChild(qexTrace, response, &childRc, &refused);
    if (!hostname && !refused) {
      getHostnameFromHostaddrResponse(table.cell(0, MSI_COLUMN_HOSTADDR), &hostname);
    }
    table.release();

    int result = QEX_RC_OK;
    if (!hostname) {
      QEX_TRACE_DETAIL("hostname returned NULL");
      endWithCode(pSelectRequest, processed, MSG_FAILURE);
      result = QEX_RC_FAILURE;
    } else {
      qexcli::copyToField(info->hostname, AGENTINFO_HOSTNAME_SIZE, hostname);
      free(hostname);
      if (writeManagedOsInfoQuery(qexTrace, pSelectRequest, fieldText(info->hostname))) {
        m_currentQueryType = QEX_REQUEST_OS_AGENT_LOOKUP;
        qexcli::reportRequest(QEX_REQUEST_KIND_READING);
        raiseFlag(sendSoapReq);
        QEX_TRACE_DETAIL("GET_MANAGED_OS_INFO QUERY = [%s]", RequestText::textOf(pSelectRequest));
      } else {
        raiseFlag(processed);
        result = QEX_RC_FAILURE;
      }
    }
    QEX_TRACE_RETURN(result);
  });
}

extern "C" int isManagedSystemOnline(const char *response, int *online, int columnCount,
                                     int onlineColumn) {
  QEX_TRACE_FUNCTION("isManagedSystemOnline");
  QEX_TRACE_DETAIL("SOAP RESPONSE = [%s]", textOrEmpty(response));
  if (online) *online = 0;
  if (!online || columnCount <= 0 || onlineColumn < 0 || onlineColumn >= columnCount) {
    QEX_TRACE_ERROR("online column [%d] not among [%d] columns", onlineColumn, columnCount);
    QEX_TRACE_RETURN(QEX_RC_FAILURE);
  }
  /* No code and no flag: the caller decides what no answer means. */
  const RunEnding noAnswer = {"", nullptr, QEX_RC_FAILURE};
  const AnswerRule rule = {columnCount, "NO SYSTEMS RETURNED", false, noAnswer, noAnswer};
  ResponseTable table;
  int refusal = QEX_RC_OK;
  if (!readAnswer(qexTrace, response, rule, table, nullptr, nullptr, &refusal)) {
    QEX_TRACE_RETURN(refusal);
  }
  *online = onlineFlag(table.cell(0, onlineColumn)) == 'Y' ? 1 : 0;
  table.release();
  QEX_TRACE_RETURN(QEX_RC_OK);
}

extern "C" int processGetManagedOSInfoQuery(const char *response, char **pSelectRequest,
                                            char * /*sendSoapReq*/, char *processed,
                                            const char *msgKey) {
  return qexcli::guarded(pSelectRequest, processed, [&] {
    QEX_TRACE_FUNCTION("processGetManagedOSInfoQuery");
    AgentInfo *info = processorRecord(qexTrace, "SOAP RESPONSE", response,
                                      pSelectRequest, processed);
    if (!info) QEX_TRACE_RETURN(QEX_RC_FAILURE);

    AnswerRule rule = {OS_INFO_COLUMNS, "NO OS AGENT RETURNED", false,
                       {MSG_FAILURE, nullptr, QEX_RC_FAILURE},
                       {keyWithFile(msgKey), nullptr, QEX_RC_REFUSED_ITEMS}};
    rule.alsoReadable = PARSE_NO_DATA;
    ResponseTable table;
    int refusal = QEX_RC_OK;
    int parseRc = 0;
    if (!readAnswer(qexTrace, response, rule, table, pSelectRequest, processed, &refusal,
                    &parseRc)) {
      QEX_TRACE_RETURN(refusal);
    }
    if (!storeName(qexTrace, info->node, AGENTINFO_NODE_SIZE, "node name",
                   table.cell(0, OS_INFO_COLUMN_NODE))) {
      endWithCode(pSelectRequest, processed, MSG_FAILURE);
      QEX_TRACE_RETURN(QEX_RC_FAILURE);
    }
    table.release();
    QEX_TRACE_RETURN(parseRc);
  });
}

extern "C" int processGetAgentManagedSystemInfoQuery(const char *response, char **pSelectRequest,
                                                     char * /*sendSoapReq*/, char *processed) {
  return qexcli::guarded(pSelectRequest, processed, [&] {
    QEX_TRACE_FUNCTION("processGetAgentManagedSystemInfoQuery");
    AgentInfo *info = processorRecord(qexTrace, "SOAP RESPONSE", response,
                                      pSelectRequest, processed);
    if (!info) QEX_TRACE_RETURN(QEX_RC_FAILURE);

    const std::string type = fieldText(info->type);
    const RunEnding noAgent = {MSG_NO_AGENT, type.c_str(), QEX_RC_REFUSED_NAMED};
    const AnswerRule rule = {AGENT_INFO_COLUMNS, "NO AGENT RETURNED", true, noAgent, noAgent};
    ResponseTable table;
    int refusal = QEX_RC_OK;
    if (!readAnswer(qexTrace, response, rule, table, pSelectRequest, processed, &refusal)) {
      QEX_TRACE_RETURN(refusal);
    }
    if (!storeName(qexTrace, info->msn, AGENTINFO_MSN_SIZE, "managed system name",
                   table.cell(0, AGENT_COLUMN_NODE))) {
      endWithCode(pSelectRequest, processed, MSG_NO_AGENT, {type.c_str(), MSG_PARAM_HP});
      QEX_TRACE_RETURN(QEX_RC_REFUSED_NAMED);
    }
    info->online = onlineFlag(table.cell(0, AGENT_COLUMN_ONLINE));
    storeVersion(qexTrace, info, table.cell(0, AGENT_COLUMN_VERSION));
    table.release();
    QEX_TRACE_RETURN(QEX_RC_OK);
  });
}

/* Appends the answer's systems to list while they fit its field; the names
** that no longer fit are traced, so a truncated list never passes unseen. */
static void appendManagedSystems(const qexcli::Trace &qexTrace, const ResponseTable &table,
                                 std::string &list) {
  // One byte of the field is kept for the NUL that copyToField needs.
  const size_t room = AGENTINFO_MSLIST_SIZE - 1;
  int row = 0;
  for (; row < table.rows(); ++row) {
    const char *name = table.cell(row, SYSTEMS_COLUMN_NODE);
    size_t added = strlen(MANAGED_SYSTEM_SEPARATOR) + strlen(name);
    // The first comparison guards the second: room - list.size() is unsigned and would wrap if the
    // list were already longer. With room 20 and a list of 12, a name of 6 characters adds 2 + 6 =
    // 8 and just fits; one of 7 ends the loop.
    if (list.size() > room || added > room - list.size()) break;
    QEX_TRACE_DETAIL("appending managed system [%s]", name);
    list += MANAGED_SYSTEM_SEPARATOR;
    list += name;
  }
  // Continues at the row that did not fit. Shorter names after it are left out too, so the list is
  // an unbroken beginning of the answer.
  for (; row < table.rows(); ++row) {
    QEX_TRACE_ERROR("managed system list full, left out [%s]",
                    table.cell(row, SYSTEMS_COLUMN_NODE));
  }
}

extern "C" int processGetSystemsManagedByAgent(const char *response, char **pSelectRequest,
                                               char * /*sendSoapReq*/, char *processed) {
  return qexcli::guarded(pSelectRequest, processed, [&] {
    QEX_TRACE_FUNCTION("processGetSystemsManagedByAgent");
    AgentInfo *info = processorRecord(qexTrace, "GET_SYSTEMS_MANAGED_BY_AGENT QUERY RESPONSE",
                                      response, pSelectRequest, processed);
    if (!info) QEX_TRACE_RETURN(QEX_RC_FAILURE);
    const std::string msn = fieldText(info->msn);
    QEX_TRACE_DETAIL("msn = [%s]", msn.c_str());

    std::string list = msn;
    QEX_TRACE_DETAIL("appending managed system [%s]", msn.c_str());
    ResponseTable table;
    int parseRc = table.parse(response, SYSTEMS_COLUMNS);
    if (parseRc != 0) {
      QEX_TRACE_DETAIL("parseSoapResponseIntoArray failed, retCode = [%d]", parseRc);
      QEX_TRACE_DETAIL("No managed systems returned for [%s]", msn.c_str());
    } else {
      appendManagedSystems(qexTrace, table, list);
      if (table.rows() == 0) {
        QEX_TRACE_DETAIL("No managed systems returned for [%s]", msn.c_str());
      } else {
        QEX_TRACE_DETAIL("managed system list for [%s] = [%s]", msn.c_str(), list.c_str());
      }
      table.release();
    }
    /* Built to fit: the first name is bounded by its own field, the rest were
    ** checked one by one. */
    qexcli::copyToField(info->managedSystemList, AGENTINFO_MSLIST_SIZE, list.c_str());
    QEX_TRACE_RETURN(QEX_RC_OK);
  });
}

/* ---- confirmation prompt ---- */

static bool isAnswer(int c, const char *answers) {
  // strchr also finds the terminating NUL of its string, so without the '\0' test a NUL byte in
  // the input would pass as both yes and no.
  return c != EOF && c != '\0' && strchr(answers, c) != nullptr;
}

/* Drops what is left of the line the rejected character came from. */
static void discardRestOfLine() {
  // Kept as int so that EOF stays distinct from every character. End of input also ends the loop,
  // which would otherwise never finish on a last line without a newline.
  int c = getchar();
  while (c != EOF && c != '\n') c = getchar();
}

extern "C" bool confirmCommandExection(const char *msgKey, const char *msgFile) {
  QEX_TRACE_FUNCTION("confirmCommandExecution");
  // Input is read before anything is shown; the message appears only after a rejected character.
  // For the line maybe, m is rejected, the rest of the line is dropped, the message is shown with
  // m as its parameter, and the next line is read.
  int c = getchar();
  QEX_TRACE_DETAIL("Message key: [%s] Message File [%s]", textOrEmpty(msgKey),
                   textOrEmpty(msgFile));
  while (!isAnswer(c, ANSWERS_YES) && !isAnswer(c, ANSWERS_NO)) {
    // Without this test the loop would spin forever once input has ended. No answer counts as no,
    // so the command is not confirmed.
    if (c == EOF) {
      QEX_TRACE_ERROR("standard input ended before an answer");
      return qexTrace.exitWith(__LINE__, 0) != 0;
    }
    // When the rejected character is itself the newline, the line is already used up; discarding
    // here would swallow the user's next answer.
    if (c != '\n') discardRestOfLine();
    const char rejected[2] = {static_cast<char>(c), '\0'};
    displayOneParamMessage(rejected, msgKey, msgFile, false);
    c = getchar();
  }
  bool yes = isAnswer(c, ANSWERS_YES);
  return qexTrace.exitWith(__LINE__, yes ? 1 : 0) != 0;
}
