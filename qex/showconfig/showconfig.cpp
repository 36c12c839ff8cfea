/*
** showconfig.cpp - the showconfig command: the stored configuration of one
** managed system.
**
** The conversation: the node's host name (request 4, which also checks the
** user's right), the managed system of the type on that host (request 6),
** then GETCONFIG of the deploy table for it.  A standard agent's answer is
** a configuration stream, read with the configuration reader; a Zarn
** agent's is its three settings.  Encrypted values stay hidden unless
** --reveal is given and the user's key store decrypts them.
*/
#include <string.h>

#include <string>
#include <vector>

#include "agt_cfg/qexagentcfg.h"
#include "qexhost.h"
#include "siblingcmd.h"

namespace {

constexpr const char *GETCONFIG = "'GETCONFIG'";

/* The encrypted text form's scheme prefix. */
constexpr const char *ENCRYPTED_PREFIX = "QXC1:";
constexpr const char *HIDDEN_VALUE = "(encrypted)";

/* A Zarn agent's settings, as the deploy table answers GETCONFIG. */
constexpr const char *ZA_CONFIG_FIELD = "ZACONFIG=";
constexpr const char *ZA_SCRIPT_FIELD = ";ZASCRIPT=";
constexpr const char *ZA_RESTART_FIELD = ";RESTART=";
constexpr const char *ZA_SECTION = "ZA";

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

bool startsWith(const std::string &text, const char *prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

std::string shownValue(const std::string &value, char **pSelectRequest) {
  if (!startsWith(value, ENCRYPTED_PREFIX)) return value;
  if (!g_run.reveal) return HIDDEN_VALUE;
  QEX::String plain;
  if (decryptString(QEX::String(value.c_str()), plain, pSelectRequest) != QEX_RC_OK) {
    g_run.undecrypted++;
    return HIDDEN_VALUE;
  }
  return std::string(plain.data(), plain.length());
}

void addEntry(const std::string &instance, const std::string &section, const std::string &key,
              const std::string &value, char **pSelectRequest) {
  const std::string row[COLUMNS] = {instance, section, key, shownValue(value, pSelectRequest)};
  g_run.cells.insert(g_run.cells.end(), row, row + COLUMNS);
}

/* ZACONFIG=<config>[;ZASCRIPT=<script>][;RESTART=<Y|N>]; the restart flag is
** one letter, so it is found from the end, and the script marker after it. */
void addZarnSettings(const std::string &parm, char **pSelectRequest) {
  std::string rest = parm.substr(strlen(ZA_CONFIG_FIELD));
  std::string script, restart;
  bool hasScript = false, hasRestart = false;
  size_t at = rest.rfind(ZA_RESTART_FIELD);
  if (at != std::string::npos && rest.find(';', at + 1) == std::string::npos) {
    restart = rest.substr(at + strlen(ZA_RESTART_FIELD));
    rest.resize(at);
    hasRestart = true;
  }
  at = rest.find(ZA_SCRIPT_FIELD);
  if (at != std::string::npos) {
    script = rest.substr(at + strlen(ZA_SCRIPT_FIELD));
    rest.resize(at);
    hasScript = true;
  }
  addEntry("", ZA_SECTION, "CONFIG", rest, pSelectRequest);
  if (hasScript) addEntry("", ZA_SECTION, "SCRIPT", script, pSelectRequest);
  if (hasRestart) addEntry("", ZA_SECTION, "RESTART", restart, pSelectRequest);
}

bool addStream(const std::string &stream, char **pSelectRequest) {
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
                 section->entryValue(e).data(), pSelectRequest);
      }
    }
  }
  return true;
}

int showConfiguration(const char *response, char **pSelectRequest) {
  qexsib::DeployAnswer answer;
  if (qexsib::readDeployAnswer(response, &answer) != QEX_RC_OK) {
    return qexsib::writeCode(pSelectRequest, "099E@S", QEX_RC_FAILURE);
  }
  if (!answer.succeeded()) return qexsib::showDeployRefusal(answer);
  const bool read = startsWith(answer.msgParm, ZA_CONFIG_FIELD)
                        ? (addZarnSettings(answer.msgParm, pSelectRequest), true)
                        : addStream(answer.msgParm, pSelectRequest);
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
  if (found) qexsib::placeDeployTableQuery(pSelectRequest, sendSoapReq, GETCONFIG);
  return rc;
}

}  // namespace

QEXSIB_ENTRY(showconfig) {
  static const qexsib::Steps steps = {start, answer, forgetRun};
  return qexsib::step(steps, argc, argv, pSelectRequest, response, statusCode, continuation,
                      processed, sendSoapReq);
}

QEXSIB_REGISTRATION(showconfig)
