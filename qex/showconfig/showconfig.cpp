/*
** showconfig.cpp - the showconfig command: the stored configuration of one
** managed system.
**
** The conversation: the node's host name (request 4, which also checks the
** user's right), the managed system of the type on that host (request 6),
** then GETCONFIG of the deploy table for it, or REVEALCONFIG with --reveal.
** The answer is a configuration stream, read with the configuration reader;
** a Zarn agent's holds its settings in section ZA.  Encrypted values stay
** hidden; only the server opens them, for a reveal it allows, and a value
** its answer still holds encrypted is counted as one it could not open.
*/
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "agt_cfg/qexagentcfg.h"
#include "cry.h"
#include "qexhost.h"
#include "siblingcmd.h"

namespace {

constexpr const char *GETCONFIG = "'GETCONFIG'";
constexpr const char *REVEALCONFIG = "'REVEALCONFIG'";

constexpr const char *HIDDEN_VALUE = "(encrypted)";

const char *const HEADINGS[] = {"INSTANCE", "SECTION", "KEY", "VALUE"};
constexpr int COLUMNS = sizeof HEADINGS / sizeof HEADINGS[0];

struct Run {
  bool reveal = false;
  int undecrypted = 0;
  std::vector<std::string> cells; /* COLUMNS per entry */
};

Run g_run;

/* Zeroes the cells before they go: with --reveal they hold clear secrets. */
void forgetRun() {
  for (std::string &c : g_run.cells) {
    if (!c.empty()) memset(&c[0], 0, c.size());
  }
  g_run = Run();
}

bool isEncrypted(const std::string &value) {
  return value.size() < static_cast<size_t>(INT32_MAX) &&
         CRY_IsEncryptedText(value.data(), static_cast<int>(value.size())) == 1;
}

std::string shownValue(const std::string &value) {
  if (!isEncrypted(value)) return value;
  if (g_run.reveal) g_run.undecrypted++;
  return HIDDEN_VALUE;
}

void addEntry(const std::string &instance, const std::string &section, const std::string &key,
              const std::string &value) {
  const std::string row[COLUMNS] = {instance, section, key, shownValue(value)};
  g_run.cells.insert(g_run.cells.end(), row, row + COLUMNS);
}

void wipe(std::string &text) {
  if (!text.empty()) memset(&text[0], 0, text.size());
}

bool addStream(const std::string &stream) {
  if (stream.empty()) return true; /* deployed without properties */
  QEX::AgentConfig config;
  QEX::ConfigReader reader;
  if (!reader.readStream(stream.c_str(), config, nullptr)) return false;
  for (unsigned i = 0; i < config.instanceCount(); i++) {
    const QEX::InstanceConfig *instance = config.instance(i);
    for (unsigned s = 0; s < instance->sectionCount(); s++) {
      const QEX::ConfigSection *section = instance->section(s);
      for (unsigned e = 0; e < section->entryCount(); e++) {
        addEntry(instance->name().data(), section->name().data(), section->entryKey(e).data(),
                 section->entryValue(e).data());
      }
    }
  }
  return true;
}

int showConfiguration(const char *response, char **pSelectRequest) {
  qexsib::DeployAnswer answer;
  const int rc = qexsib::takeDeployAnswer(
      response, pSelectRequest, qexsib::messageCode("030E@S", m_currentAgentInfo->msn), &answer);
  if (rc != QEX_RC_OK) return rc;
  const bool read = addStream(answer.msgParm);
  wipe(answer.msgParm);
  if (!read) {
    return qexsib::writeCode(pSelectRequest,
                             qexsib::messageCode("029E@S", m_currentAgentInfo->msn),
                             QEX_RC_FAILURE);
  }
  std::vector<const char *> cells;
  for (const std::string &c : g_run.cells) cells.push_back(c.c_str());
  QEXH_ShowTable(HEADINGS, COLUMNS, cells.data(), static_cast<int>(cells.size() / COLUMNS));
  if (g_run.undecrypted > 0) {
    return qexsib::writeCode(
        pSelectRequest, qexsib::messageCode("028E@S", std::to_string(g_run.undecrypted).c_str()),
        QEX_RC_FAILURE);
  }
  (*pSelectRequest)[0] = '\0';
  return QEX_RC_OK;
}

int start(const qexsib::Words &words, char **pSelectRequest, char *processed, char *sendSoapReq) {
  const int rc = qexsib::takeNodeAndType(words, pSelectRequest);
  if (rc != QEX_RC_OK) return rc;
  g_run.reveal = words.reveal;
  return setupGetNodeHostnameQuery(pSelectRequest, sendSoapReq, processed);
}

int answer(const char *response, char **pSelectRequest, char *processed, char *sendSoapReq) {
  if (m_currentQueryType == QEX_REQUEST_DEPLOY) return showConfiguration(response, pSelectRequest);
  bool found = false;
  const int rc = qexsib::lookUpSystem(response, pSelectRequest, processed, sendSoapReq, &found);
  if (found) {
    qexsib::placeDeployTableQuery(pSelectRequest, sendSoapReq,
                                  g_run.reveal ? REVEALCONFIG : GETCONFIG);
  }
  return rc;
}

}  // namespace

QEXSIB_ENTRY(showconfig) {
  static const qexsib::Steps steps = {start, answer, forgetRun};
  return qexsib::step(steps, argc, argv, pSelectRequest, response, statusCode, continuation,
                      processed, sendSoapReq);
}

QEXSIB_REGISTRATION(showconfig)
