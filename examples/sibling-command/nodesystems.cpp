/*
** nodesystems.cpp - an example command library, "nodesystems", built only
** against the installed package: it lists the managed systems of a node.
**
**   qexcli --library /path/to/libnodesystems.so nodesystems -n NODE
**
** The conversation: the node's host name (request 4, which also checks the
** user's right), then the systems managed through the node's agent
** (request 7); each step is a builder or a processor of libaddsystem.so.
*/
#include <stdlib.h>
#include <string.h>

#include "qexcliapi.h"
#include "qexclihost.h"
#include "zabc.h"

#define NODESYSTEMS_EXPORT __attribute__((visibility("default")))

extern "C" NODESYSTEMS_EXPORT int nodesystems(int argc, const char **argv, char **pSelectRequest,
                                              const char *response, int statusCode,
                                              int *continuation, char *processed,
                                              char *sendSoapReq);
extern "C" NODESYSTEMS_EXPORT void cnt1entd(void);

namespace {

/* The message of the addsystem catalogue for a node that is not known. */
const char *const NODE_NOT_FOUND_KEY = "009E";
/* The codes for a missing node and for a failed request. */
const char *const NO_NODE_CODE = "008E@S";
const char *const FAILURE_CODE = "099E@S";

AgentInfo *g_record = nullptr;

/* Ends the run with a message code (or none), freeing the record. */
int finish(char **pSelectRequest, char *processed, const char *code, int result) {
  if (code != nullptr && strlen(code) < QEX_CLI_REQUEST_SIZE) strcpy(*pSelectRequest, code);
  *processed = QEX_CLI_FLAG_RAISED;
  free(g_record);
  g_record = nullptr;
  m_currentAgentInfo = nullptr;
  m_currentQueryType = QEX_REQUEST_NONE;
  return result;
}

const char *nodeOption(int argc, const char **argv) {
  for (int i = 2; i + 1 < argc; i++) {
    if (strcmp(argv[i], "-n") == 0 || strcmp(argv[i], "--node") == 0) return argv[i + 1];
  }
  return nullptr;
}

int start(int argc, const char **argv, char **pSelectRequest, char *processed,
          char *sendSoapReq) {
  const char *node = nodeOption(argc, argv);
  if (node == nullptr || node[0] == '\0') {
    return finish(pSelectRequest, processed, NO_NODE_CODE, QEX_RC_MISSING_OPTION);
  }
  g_record = static_cast<AgentInfo *>(malloc(sizeof(AgentInfo)));
  if (g_record == nullptr) return finish(pSelectRequest, processed, FAILURE_CODE, QEX_RC_FAILURE);
  m_currentAgentInfo = g_record;
  initAgentInfoStruct();
  if (strlen(node) >= sizeof g_record->node) {
    return finish(pSelectRequest, processed, FAILURE_CODE, QEX_RC_FAILURE);
  }
  strcpy(g_record->node, node);
  int rc = setupGetNodeHostnameQuery(pSelectRequest, sendSoapReq, processed);
  if (rc != QEX_RC_OK) return finish(pSelectRequest, processed, nullptr, rc);
  return QEX_RC_OK;
}

int answer(const char *response, char **pSelectRequest, char *processed, char *sendSoapReq) {
  if (m_currentQueryType == QEX_REQUEST_GET_NODE_HOSTNAME) {
    int rc = processGetNodeHostnameQuery(response, pSelectRequest, sendSoapReq, processed,
                                         NODE_NOT_FOUND_KEY);
    if (rc != QEX_RC_OK) return finish(pSelectRequest, processed, nullptr, rc);
    /* The node's own agent heads the list. */
    strcpy(g_record->msn, g_record->node);
    setupGetSystemsManagedByAgent(pSelectRequest, sendSoapReq, g_record->node);
    return QEX_RC_OK;
  }
  processGetSystemsManagedByAgent(response, pSelectRequest, sendSoapReq, processed);
  displayUnindentedMessage(g_record->managedSystemList, 0);
  return finish(pSelectRequest, processed, nullptr, QEX_RC_OK);
}

}  // namespace

int nodesystems(int argc, const char **argv, char **pSelectRequest, const char *response,
                int statusCode, int *continuation, char *processed, char *sendSoapReq) {
  (void)statusCode;
  if (pSelectRequest == nullptr || *pSelectRequest == nullptr || processed == nullptr ||
      sendSoapReq == nullptr) {
    return QEX_RC_FAILURE;
  }
  (*pSelectRequest)[0] = '\0';
  bool first = (continuation == nullptr || *continuation == 0) && g_record == nullptr;
  if (first) return start(argc, argv, pSelectRequest, processed, sendSoapReq);
  if (response == nullptr || g_record == nullptr) {
    return finish(pSelectRequest, processed, FAILURE_CODE, QEX_RC_FAILURE);
  }
  return answer(response, pSelectRequest, processed, sendSoapReq);
}

namespace {
CNT1_Entry g_entries[] = {{"nodesystems", reinterpret_cast<CNT1_Function>(&nodesystems)}};
CNT1_Contents g_contents = {"nodesystems", g_entries, 1};
}  // namespace

void cnt1entd(void) { zabcnmnt(&g_contents, 0); }
