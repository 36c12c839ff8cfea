/*
** listsystems.cpp - the listsystems command: the managed systems of a node.
**
** The conversation: the node's host name (request 4, which also checks the
** user's right and that the node runs its operating-system agent), the
** systems managed through that agent (request 7), then for each system its
** type, online flag, version and host (request 1) and the operating-system
** agent of that host (request 2, written by request 1's processor).  The
** table is shown through the host, as text or JSON.
*/
#include <string.h>

#include <string>
#include <vector>

#include "qexhost.h"
#include "siblingcmd.h"

namespace {

/* The message number for a host without its operating-system agent. */
constexpr const char *NO_OS_AGENT_KEY = "010E";

/* processGetManagedOSInfoQuery's result for a host without its agent. */
constexpr int HOST_WITHOUT_OS_AGENT = QEX_RC_REFUSED_ITEMS;

/* The separator processGetSystemsManagedByAgent puts between names. */
constexpr const char *LIST_SEPARATOR = ", ";

const char *const HEADINGS[] = {"NAME", "TYPE", "ONLINE", "VERSION", "HOST", "OS_AGENT"};
constexpr int COLUMNS = sizeof HEADINGS / sizeof HEADINGS[0];

/* What one run has learnt so far; one run per load of the library. */
struct Run {
  std::string node;
  std::vector<std::string> names;  /* the systems still to ask about, in order */
  size_t next = 0;
  std::vector<std::string> cells;  /* COLUMNS per system asked about */
};

Run g_run;

std::vector<std::string> splitList(const std::string &list) {
  std::vector<std::string> names;
  size_t from = 0;
  for (;;) {
    size_t at = list.find(LIST_SEPARATOR, from);
    std::string name = list.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!name.empty()) names.push_back(name);
    if (at == std::string::npos) return names;
    from = at + strlen(LIST_SEPARATOR);
  }
}

/* The agent itself and the NODE of every row of request 7's answer; false
** for an answer that is a fault or no table of one column.  The library's
** processor reads such an answer as a list of the agent alone, which would
** show a server's failure as a node that manages nothing. */
bool namesInAnswer(const char *response, std::vector<std::string> *names) {
  names->assign(1, m_currentAgentInfo->msn);
  int rows = 0;
  char **values = nullptr;
  const bool read = parseSoapResponseIntoArray(response, &rows, 1, &values) == QEXH_OK;
  for (int i = 0; read && i < rows && values != nullptr; i++) {
    if (values[i] != nullptr && values[i][0] != '\0') names->push_back(values[i]);
  }
  if (values != nullptr) deleteValuesArray(values, rows);
  return read;
}

/* The library's list stops short of its field and cannot tell a ", " inside
** a name from the separator; when it does not hold exactly the answer's
** names, the answer's own rows are asked about instead. */
std::vector<std::string> systemsToAsk(const std::vector<std::string> &answered) {
  std::vector<std::string> listed = splitList(m_currentAgentInfo->managedSystemList);
  return listed == answered ? listed : answered;
}

/* Asks about the next system of the list, or shows the table when none is left. */
int askNextOrShow(char **pSelectRequest, char *processed, char *sendSoapReq) {
  if (g_run.next < g_run.names.size()) {
    if (!qexsib::setField(m_currentAgentInfo->msn, g_run.names[g_run.next])) {
      return qexsib::writeCode(pSelectRequest, "099E@S", QEX_RC_FAILURE);
    }
    g_run.next++;
    return setupGetManagedSystemInfoQuery(pSelectRequest, sendSoapReq, processed);
  }
  std::vector<const char *> cells;
  for (const std::string &c : g_run.cells) cells.push_back(c.c_str());
  QEXH_ShowTable(HEADINGS, COLUMNS, cells.data(), static_cast<int>(cells.size() / COLUMNS));
  return QEX_RC_OK;
}

void keepRow(const std::string &osAgent) {
  const AgentInfo *info = m_currentAgentInfo;
  const std::string row[COLUMNS] = {info->msn,     info->type,     std::string(1, info->online),
                                    info->version, info->hostname, osAgent};
  g_run.cells.insert(g_run.cells.end(), row, row + COLUMNS);
}

int firstCall(const qexsib::Words &words, char **pSelectRequest, char *processed,
              char *sendSoapReq) {
  if (words.node.empty()) return qexsib::writeCode(pSelectRequest, "008E@S", QEX_RC_MISSING_OPTION);
  if (!qexsib::setRecordNodeAndType(words, pSelectRequest)) return QEX_RC_MISSING_OPTION;
  g_run.node = words.node;
  return setupGetNodeHostnameQuery(pSelectRequest, sendSoapReq, processed);
}

int responseCall(const char *response, char **pSelectRequest, char *processed,
                 char *sendSoapReq) {
  int rc = QEX_RC_OK;
  switch (m_currentQueryType) {
    case QEX_REQUEST_GET_NODE_HOSTNAME:
      rc = qexsib::takeNodeHostname(response, pSelectRequest, processed, sendSoapReq);
      if (rc != QEX_RC_OK) return rc;
      /* The list starts with the record's system: the node's own agent. */
      qexsib::setField(m_currentAgentInfo->msn, g_run.node);
      setupGetSystemsManagedByAgent(pSelectRequest, sendSoapReq, g_run.node.c_str());
      return QEX_RC_OK;
    case QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT: {
      processGetSystemsManagedByAgent(response, pSelectRequest, sendSoapReq, processed);
      std::vector<std::string> answered;
      if (!namesInAnswer(response, &answered)) {
        return qexsib::writeCode(pSelectRequest,
                                 qexsib::messageCode("030E@S", g_run.node.c_str()),
                                 QEX_RC_FAILURE);
      }
      g_run.names = systemsToAsk(answered);
      return askNextOrShow(pSelectRequest, processed, sendSoapReq);
    }
    case QEX_REQUEST_GET_MANAGED_SYSTEM_INFO:
      /* On success the processor has placed request 2 itself. */
      return processGetManagedSystemInfoQuery(response, pSelectRequest, sendSoapReq, processed);
    case QEX_REQUEST_GET_MANAGED_OS_INFO:
      rc = processGetManagedOSInfoQuery(response, pSelectRequest, sendSoapReq, processed,
                                        NO_OS_AGENT_KEY);
      if (rc == HOST_WITHOUT_OS_AGENT) {
        /* One host without its agent leaves that cell empty, not the list. */
        (*pSelectRequest)[0] = '\0';
        keepRow("");
      } else if (rc == QEX_RC_OK || rc == QEXH_NO_DATA) {
        keepRow(m_currentAgentInfo->node);
      } else {
        return rc;
      }
      return askNextOrShow(pSelectRequest, processed, sendSoapReq);
    default:
      return QEX_RC_OK; /* nothing outstanding: the run is over */
  }
}

}  // namespace

QEXSIB_ENTRY(listsystems) {
  static const qexsib::Steps steps = {firstCall, responseCall, [] { g_run = Run(); }};
  return qexsib::step(steps, argc, argv, pSelectRequest, response, statusCode, continuation,
                      processed, sendSoapReq);
}

QEXSIB_REGISTRATION(listsystems)
