/*
** removesystem.cpp - the removesystem command: removes one managed system
** from a node.
**
** The conversation: the node's host name (request 4, which also checks the
** user's right), the managed system of the type on that host (request 6),
** the user's confirmation, then UNINSTALL of the deploy table for it.
** Operating-system agents are refused before anything is sent; --dry-run
** shows the UNINSTALL statement and sends nothing that changes the server.
*/
#include <unistd.h>

#include <string>

#include "qexhost.h"
#include "siblingcmd.h"

namespace {

constexpr const char *UNINSTALL = "'UNINSTALL'";

/* The question, for a system that is online or offline, and the message
** for an answer that is neither yes nor no. */
constexpr const char *QUESTION_ONLINE_KEY = "021I";
constexpr const char *QUESTION_OFFLINE_KEY = "022I";
constexpr const char *NOT_AN_ANSWER_KEY = "023E";
constexpr const char *DRY_RUN_KEY = "027I";

/* displayUnindentedMessage's pass-through tag for the dry run's statement. */
constexpr int DRY_RUN_TAG = 0;

struct Run {
  bool yes = false;
  bool dryRun = false;
};

Run g_run;

void forgetRun() { g_run = Run(); }

int showDryRun(char **pSelectRequest) {
  createDeployTableQuery(pSelectRequest, UNINSTALL);
  const std::string statement(*pSelectRequest);
  (*pSelectRequest)[0] = '\0';
  displayOneParamMessage(m_currentAgentInfo->msn, DRY_RUN_KEY, qexsib::CATALOG, true);
  displayUnindentedMessage(statement.c_str(), DRY_RUN_TAG);
  return QEX_RC_OK;
}

bool confirmed() {
  const AgentInfo *info = m_currentAgentInfo;
  displayThreeParamMessage(info->msn, info->type, info->node,
                           info->online == 'Y' ? QUESTION_ONLINE_KEY : QUESTION_OFFLINE_KEY,
                           qexsib::CATALOG, true);
  return confirmCommandExection(NOT_AN_ANSWER_KEY, qexsib::CATALOG);
}

int removeFound(char **pSelectRequest, char *sendSoapReq) {
  if (g_run.dryRun) return showDryRun(pSelectRequest);
  if (!g_run.yes && !confirmed()) {
    return qexsib::writeCode(pSelectRequest,
                             qexsib::messageCode("024E@S", m_currentAgentInfo->msn),
                             QEX_RC_REFUSED_NAMED);
  }
  qexsib::placeDeployTableQuery(pSelectRequest, sendSoapReq, UNINSTALL);
  return QEX_RC_OK;
}

int reportRemoval(const char *response, char **pSelectRequest) {
  qexsib::DeployAnswer answer;
  const int rc = qexsib::takeDeployAnswer(
      response, pSelectRequest, qexsib::messageCode("031E@S", m_currentAgentInfo->msn), &answer);
  if (rc != QEX_RC_OK) return rc;
  return qexsib::writeCode(pSelectRequest, qexsib::messageCode("026I@S", m_currentAgentInfo->msn),
                           QEX_RC_OK);
}

int start(const qexsib::Words &words, char **pSelectRequest, char *processed, char *sendSoapReq) {
  const int rc = qexsib::takeNodeAndType(words, pSelectRequest);
  if (rc != QEX_RC_OK) return rc;
  if (qexsib::isOsAgentType(words.type)) {
    return qexsib::writeCode(pSelectRequest, qexsib::messageCode("014E@S", words.type.c_str()),
                             QEX_RC_REFUSED_NAMED);
  }
  /* Refuse now rather than wait for an answer that cannot come. */
  if (!words.yes && !words.dryRun && isatty(STDIN_FILENO) == 0) {
    return qexsib::writeCode(pSelectRequest, "025E@S", QEX_RC_MISSING_OPTION);
  }
  g_run.yes = words.yes;
  g_run.dryRun = words.dryRun;
  return setupGetNodeHostnameQuery(pSelectRequest, sendSoapReq, processed);
}

int answer(const char *response, char **pSelectRequest, char *processed, char *sendSoapReq) {
  if (m_currentQueryType == QEX_REQUEST_DEPLOY) return reportRemoval(response, pSelectRequest);
  bool found = false;
  const int rc = qexsib::lookUpSystem(response, pSelectRequest, processed, sendSoapReq, &found);
  return found ? removeFound(pSelectRequest, sendSoapReq) : rc;
}

}  // namespace

QEXSIB_ENTRY(removesystem) {
  static const qexsib::Steps steps = {start, answer, forgetRun};
  return qexsib::step(steps, argc, argv, pSelectRequest, response, statusCode, continuation,
                      processed, sendSoapReq);
}

QEXSIB_REGISTRATION(removesystem)
