/*
** qexcliaddsystem.cpp - the addsystem command: its entry and request cycle,
** the deploy requests for standard and Zarn agents, and the reading of the
** deploy table's answer.
*/
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>

#include "agt_cfg/qexagentcfg.h"
#include "qexcliapi.h"
#include "qexcliint.h"
#include "qexclimsg.h"
#include "qexclireq.h"
#include "qexclitrace.h"
#include "qexhost.h"

QEX_TRACE_UNIT();

using qexcli::PropertyItem;
using qexcli::QualifiedKey;
using qexcli::RequestText;
using qexcli::ResponseTable;
using qexcli::SqlStatement;
using qexcli::raiseFlag;

/* ---- process-wide state of the request cycle ---- */

extern "C" {
int m_currentQueryType = 0;
AgentInfo *m_currentAgentInfo = nullptr;
char **m_paramList = nullptr;
int m_paramCount = 0;
int m_paramListIndex = 0;
bool m_systemIsZA = false;
}

/* Set once this run has asked for a reconfiguration: a second "already
** deployed" answer is then a refusal, not another reconfiguration. */
static bool reconfigurationSent = false;

/* The record this library allocated for the run in progress; a record that
** a sibling command put in m_currentAgentInfo is never released here. */
static AgentInfo *ownRecord = nullptr;

/* Set when the request of this run carries, in clear, a value that the
** argument trace obscures: the request text is then not traced. */
static bool requestCarriesClearSecret = false;

/* Deploy table answers acted upon. */
static const long RETVAL_ALREADY_DEPLOYED = 5;
static const long RETVAL_NO_BUNDLE = 14;
static const long RETVAL_OS_AGENT_DOWN = 19;
static const long RETVAL_NOT_STARTED_FIRST = 1024;
static const long RETVAL_NOT_STARTED_LAST = 1026;

/* The product column of the node lookup's answer. */
static const int NODE_COLUMN_PRODUCT = 0;
/* The product of a node's operating-system agent on Windows. */
static const char *const WINDOWS_PRODUCT = "WS";

/* displayMsg: no parameters, and the catalogue's prefix and id shown. */
static const int NO_PARAMS = 0;
static const int SHOW_MESSAGE_ID = 1;

/* Where a too-long value is named in message code 021E. */
static const char *const ORIGIN_NODE = "--node";
static const char *const ORIGIN_TYPE = "--type";
static const char *const ORIGIN_CONTEXT = "CONTEXT";
static const char *const ORIGIN_ZA_CONFIG = "ZA.CONFIG";
static const char *const ORIGIN_ZA_SCRIPT = "ZA.SCRIPT";
static const char *const ORIGIN_ZA_RESTART = "ZA.RESTART";

static const char *const ZA_KEY_CONFIG = "ZA.CONFIG";
static const char *const ZA_KEY_SCRIPT = "ZA.SCRIPT";
static const char *const ZA_KEY_RESTART = "ZA.RESTART";
static const char *const ZA_RESTART_CONTEXT = "RESTART=";

/* Ends a run: the finished flag, and a cycle that the next first call can
** start afresh. */
static void endRun(char *processed) {
  raiseFlag(processed);
  if (ownRecord) {
    if (m_currentAgentInfo == ownRecord) m_currentAgentInfo = nullptr;
    /* The context may carry secret values: they end with the run. */
    if (ownRecord->context[0] != '\0') {
      explicit_bzero(ownRecord->context, strnlen(ownRecord->context, AGENTINFO_CONTEXT_SIZE));
    }
    free(ownRecord);
    ownRecord = nullptr;
  }
  if (m_paramList) {
    free(m_paramList);
    m_paramList = nullptr;
  }
  m_paramCount = 0;
  m_paramListIndex = 0;
  m_currentQueryType = QEX_REQUEST_NONE;
  m_systemIsZA = false;
  reconfigurationSent = false;
  requestCarriesClearSecret = false;
}

/* ---- the standard agent deploy request ---- */

/* The deploy table request up to its command; callers add their settings. */
static SqlStatement deployStatement(char **pSelectRequest, const AgentInfo *info,
                                    const char *command) {
  SqlStatement sql(pSelectRequest);
  sql.word(qexcli::DEPLOY_STATEMENT_HEAD)
      .condition("NODEID", info->node, ORIGIN_NODE)
      .word("AND")
      .condition("PRODUCT", info->type, ORIGIN_TYPE)
      .word("AND")
      .rawCondition("COMMAND", command);
  return sql;
}

/* Writes the deploy (or reconfiguration) request; false, with code 021E
** written, when it does not fit the host's buffer. */
static bool writeStandardDeployRequest(char **pSelectRequest, const char *command) {
  const AgentInfo *info = m_currentAgentInfo;
  if (!info) return false;
  SqlStatement sql = deployStatement(pSelectRequest, info, command);
  if (info->context[0] != '\0') sql.word("AND").condition("CONTEXT", info->context, ORIGIN_CONTEXT);
  if (!sql.fits()) {
    qexcli::writeTooLongCode(pSelectRequest, sql.overflowOrigin());
    return false;
  }
  return sql.written();
}

/* Its exported form returns nothing, so whether the statement fitted is
** told only by the request text: 021E in place of the statement.  The
** library's own callers use writeStandardDeployRequest, which says so. */
extern "C" void setStandardAgentDeployRequestString(char **pSelectRequest, const char *command) {
  qexcli::guarded(pSelectRequest, nullptr, [&] {
    if (writeStandardDeployRequest(pSelectRequest, command)) {
      qexcli::reportRequest(qexcli::requestKindOfCommand(command));
      qexcli::reportStream(m_currentAgentInfo->context);
    }
  });
}

static bool isSecretEntry(const char *entryName, const char *productType) {
  return TRC1_IsEncryptedEntry(entryName, productType) != 0;
}

/* The property lists a standard deploy is built from: one element of each
** per accepted SECTION.NAME item, in command-line order. */
struct StandardProperties {
  QEX::String instanceName;
  QEX::Array<QEX::String> sections;
  QEX::Array<QEX::String> entries;
  QEX::Array<QEX::String> values;
  QEX::Array<bool> hiddenInTrace; /* not encrypted, but looks secret */

  /* The arrays grow by exactly what is asked: room for every item at once
  ** keeps appending from copying the lists over and over. */
  void reserve(int items) {
    if (items <= 0) return;
    unsigned n = static_cast<unsigned>(items);
    sections.reserveCapacity(n);
    entries.reserveCapacity(n);
    values.reserveCapacity(n);
    hiddenInTrace.reserveCapacity(n);
  }
};

/* Appends a copy of text, written straight into the list's new element. */
static void appendText(QEX::Array<QEX::String> &list, const char *text) {
  list.grow(1);
  list[list.getSize() - 1].assign(text);
}

/* Appends text itself, its characters taken over by the list. */
static void appendTaken(QEX::Array<QEX::String> &list, QEX::String &&text) {
  list.grow(1);
  list[list.getSize() - 1] = std::move(text);
}

/* Turns the configuration into the stream and appends it to the context
** text; the builder's result. */
static int appendConfigurationStream(const qexcli::Trace &qexTrace, StandardProperties &props,
                                     char **pSelectRequest) {
  QEX::AgentConfig config;
  QEX::InstanceConfig *instance = config.createInstance(props.instanceName);
  for (unsigned i = 0; i < props.sections.getSize(); ++i) {
    QEX::ConfigSection *section = instance->addSection(props.sections[i]);
    section->writeEntry(props.entries[i], props.values[i]);
    bool hide = props.hiddenInTrace[i];
    if (hide) requestCarriesClearSecret = true;
    QEX_TRACE_DETAIL("added property [%s=%s] to config object", props.entries[i].data(),
                     hide ? qexcli::OBSCURED_TEXT : props.values[i].data());
  }
  QEX::ConfigWriter writer(true);
  QEX::String stream;
  /* The writer refuses only a stream longer than the format allows: too
  ** long, as a stream that does not fit the context is. */
  if (!writer.writeStream(&config, stream)) {
    QEX_TRACE_ERROR("ERROR - writeStream refused the configuration stream as too long");
    qexcli::writeTooLongCode(pSelectRequest, ORIGIN_CONTEXT);
    return QEX_RC_REFUSED_ITEMS;
  }
  AgentInfo *info = m_currentAgentInfo;
  /* A context without its NUL counts as full, so the room never wraps. */
  size_t used = strnlen(info->context, AGENTINFO_CONTEXT_SIZE - 1);
  if (stream.length() > AGENTINFO_CONTEXT_SIZE - 1 - used) {
    QEX_TRACE_ERROR("ERROR - configuration stream of [%u] characters does not fit the context",
                    stream.length());
    qexcli::writeTooLongCode(pSelectRequest, ORIGIN_CONTEXT);
    return QEX_RC_REFUSED_ITEMS;
  }
  memcpy(info->context + used, stream.data(), stream.length() + 1);
  return QEX_RC_OK;
}

/* Reads one SECTION.NAME item into the properties; the builder's result. */
static int collectQualifiedItem(const qexcli::Trace &qexTrace, const PropertyItem &item,
                                StandardProperties &props, char **pSelectRequest) {
  QualifiedKey key(item.key());
  if (!key.hasEntry()) {
    QEX_TRACE_ERROR("ERROR - key name [%s] isn't qualified", key.reportText());
    qexcli::writeMessageCode(pSelectRequest, MSG_KEY_UNQUALIFIED, {key.reportText()});
    return QEX_RC_REFUSED_ITEMS;
  }
  QEX::String valueText(item.value());
  bool encrypted = false;
  if (item.hasValue() && isSecretEntry(key.entry(), m_currentAgentInfo->type)) {
    QEX_TRACE_DETAIL("key name [%s] is a password field, encrypting value", key.entry());
    QEX::String secret;
    int rc = encryptString(valueText, secret, pSelectRequest);
    if (rc != QEX_RC_OK) return rc;
    valueText = std::move(secret);
    encrypted = true;
  }
  bool hidden = !encrypted && item.hasValue() &&
                (qexcli::looksSecret(item.key()) || qexcli::looksSecret(item.value()));
  appendText(props.sections, key.section());
  appendText(props.entries, key.entry());
  appendTaken(props.values, std::move(valueText));
  props.hiddenInTrace.grow(1);
  props.hiddenInTrace[props.hiddenInTrace.getSize() - 1] = hidden;
  return QEX_RC_OK;
}

/* Reads the items and appends their configuration stream to the context;
** the builder's result. */
static int appendProperties(const qexcli::Trace &qexTrace, char **pSelectRequest) {
  int result = QEX_RC_OK;
  StandardProperties props;
  if (m_paramList && m_paramListIndex >= 0) props.reserve(m_paramCount - m_paramListIndex);
  while (m_paramList && result == QEX_RC_OK && m_paramListIndex < m_paramCount) {
    const char *itemText = m_paramList[m_paramListIndex];
    PropertyItem item(itemText);
    QEX_TRACE_DETAIL("key=[%s]", item.key());
    if (!item.hasKey()) {
      QEX_TRACE_ERROR("ERROR - malformed parameter [%s]", itemText ? itemText : "");
      qexcli::writeMessageCode(pSelectRequest, MSG_ITEM_MALFORMED, {itemText});
      result = QEX_RC_REFUSED_ITEMS;
    } else if (qexcli::equalsIgnoringCase(item.key(), "INSTANCE")) {
      if (item.hasValue()) {
        props.instanceName.assign(item.value());
        bool hide = qexcli::looksSecret(item.value());
        if (hide) requestCarriesClearSecret = true;
        QEX_TRACE_DETAIL("instance name set to [%s]",
                         hide ? qexcli::OBSCURED_TEXT : item.value());
      } else {
        QEX_TRACE_ERROR("ERROR, user entered null value for INSTANCE key");
        qexcli::writeMessageCode(pSelectRequest, MSG_INSTANCE_EMPTY);
        result = QEX_RC_REFUSED_ITEMS;
      }
    } else {
      result = collectQualifiedItem(qexTrace, item, props, pSelectRequest);
    }
    ++m_paramListIndex;
  }
  if (result != QEX_RC_OK) return result;
  return appendConfigurationStream(qexTrace, props, pSelectRequest);
}

extern "C" int setupStandardAgentDeployQuery(char **pSelectRequest, char *sendSoapReq) {
  return qexcli::guarded(pSelectRequest, nullptr, [&] {
    QEX_TRACE_FUNCTION("setupStandardAgentConfigQuery");
    if (!m_currentAgentInfo) {
      qexcli::writeMessageCode(pSelectRequest, MSG_FAILURE);
      QEX_TRACE_RETURN(QEX_RC_FAILURE);
    }
    if (m_paramCount != 0) {
      int result = appendProperties(qexTrace, pSelectRequest);
      if (result != QEX_RC_OK) QEX_TRACE_RETURN(result);
    }
    if (!writeStandardDeployRequest(pSelectRequest, DEPLOY_COMMAND_LITERAL)) {
      QEX_TRACE_RETURN(QEX_RC_REFUSED_ITEMS);
    }
    m_currentQueryType = QEX_REQUEST_DEPLOY;
    qexcli::reportRequest(QEX_REQUEST_KIND_DEPLOY);
    qexcli::reportStream(m_currentAgentInfo->context);
    raiseFlag(sendSoapReq);
    QEX_TRACE_RETURN(QEX_RC_OK);
  });
}

/* ---- the Zarn agent deploy request ---- */

/* The three settings of a Zarn deploy; each value wiped when it goes. */
struct ZarnSettings {
  std::string config, script, restart;
  bool hasConfig = false, hasScript = false, hasRestart = false;
  ~ZarnSettings() {
    qexcli::wipe(config);
    qexcli::wipe(script);
    qexcli::wipe(restart);
  }
};

/* Stores the value of an accepted key; false for any other key. */
static bool storeZarnSetting(ZarnSettings &settings, const PropertyItem &item) {
  if (strcmp(item.key(), ZA_KEY_CONFIG) == 0) {
    settings.config = item.value();
    settings.hasConfig = true;
  } else if (strcmp(item.key(), ZA_KEY_SCRIPT) == 0) {
    settings.script = item.value();
    settings.hasScript = true;
  } else if (strcmp(item.key(), ZA_KEY_RESTART) == 0) {
    settings.restart = item.value();
    settings.hasRestart = true;
  } else {
    return false;
  }
  return true;
}

/* Examines one item; the refusal (with its code written) or 0. */
static int readZarnItem(const qexcli::Trace &qexTrace, const char *itemText, ZarnSettings &settings,
                        char **pSelectRequest) {
  PropertyItem item(itemText);
  bool secret = qexcli::looksSecret(itemText);
  const char *shown = secret ? qexcli::OBSCURED_TEXT : item.reportText();
  QEX_TRACE_DETAIL("processing parameter [%s]", secret ? qexcli::OBSCURED_TEXT : itemText);
  if (!item.hasKey() || !item.hasValue()) {
    QEX_TRACE_ERROR("ERROR - malformed parameter [%s]", shown);
    qexcli::writeMessageCode(pSelectRequest, MSG_ZA_ITEM_REFUSED, {item.reportText()});
    return QEX_RC_REFUSED_ITEMS;
  }
  QEX_TRACE_DETAIL("key=[%s] value=[%s]", secret ? qexcli::OBSCURED_TEXT : item.key(),
                   secret ? qexcli::OBSCURED_TEXT : item.value());
  if (!storeZarnSetting(settings, item)) {
    QEX_TRACE_ERROR("ERROR - invalid parameter [%s]", shown);
    qexcli::writeMessageCode(pSelectRequest, MSG_ZA_ITEM_REFUSED, {item.reportText()});
    return QEX_RC_REFUSED_ITEMS;
  }
  if (secret) requestCarriesClearSecret = true;
  return QEX_RC_OK;
}

extern "C" int setupZarnAgentDeployQuery(char **pSelectRequest, char *sendSoapReq) {
  return qexcli::guarded(pSelectRequest, nullptr, [&] {
    QEX_TRACE_FUNCTION("setupZarnAgentConfigQuery");
    const AgentInfo *info = m_currentAgentInfo;
    if (!info) {
      qexcli::writeMessageCode(pSelectRequest, MSG_FAILURE);
      QEX_TRACE_RETURN(QEX_RC_FAILURE);
    }
    if (m_paramCount == 0 || !m_paramList) {
      QEX_TRACE_ERROR("ERROR - ZA.CONFIG param required but not found");
      qexcli::writeMessageCode(pSelectRequest, MSG_ZA_CONFIG_MISSING);
      QEX_TRACE_RETURN(QEX_RC_REFUSED_ITEMS);
    }
    int result = QEX_RC_OK;
    ZarnSettings settings;
    for (; m_paramListIndex < m_paramCount; ++m_paramListIndex) {
      if (readZarnItem(qexTrace, m_paramList[m_paramListIndex], settings, pSelectRequest) !=
          QEX_RC_OK) {
        result = QEX_RC_REFUSED_ITEMS;
      }
    }
    if (result == QEX_RC_OK && !settings.hasConfig) {
      QEX_TRACE_ERROR("ERROR - ZA.CONFIG param required but not found");
      qexcli::writeMessageCode(pSelectRequest, MSG_ZA_CONFIG_MISSING);
      result = QEX_RC_REFUSED_ITEMS;
    } else if (result == QEX_RC_OK && settings.hasRestart && settings.restart != "Y" &&
               settings.restart != "N") {
      QEX_TRACE_ERROR("ERROR - RESTART param value is not 'Y' or 'N'");
      qexcli::writeMessageCode(pSelectRequest, MSG_ZA_RESTART_BAD);
      result = QEX_RC_REFUSED_ITEMS;
    }
    if (result != QEX_RC_OK) QEX_TRACE_RETURN(result);

    SqlStatement sql = deployStatement(pSelectRequest, info, DEPLOY_COMMAND_LITERAL);
    sql.word("AND").condition("ZACONFIG", settings.config.c_str(), ORIGIN_ZA_CONFIG);
    if (settings.hasScript) {
      sql.word("AND").condition("ZASCRIPT", settings.script.c_str(), ORIGIN_ZA_SCRIPT);
    }
    if (settings.hasRestart) {
      std::string restart = std::string(ZA_RESTART_CONTEXT) + settings.restart;
      sql.word("AND").condition("CONTEXT", restart.c_str(), ORIGIN_ZA_RESTART);
    }
    if (!sql.fits()) {
      QEX_TRACE_ERROR("ERROR - deploy request too long for the request buffer");
      qexcli::writeTooLongCode(pSelectRequest, sql.overflowOrigin());
      QEX_TRACE_RETURN(QEX_RC_REFUSED_ITEMS);
    }
    m_currentQueryType = QEX_REQUEST_DEPLOY;
    /* A Zarn agent's settings are conditions of their own, no stream. */
    qexcli::reportRequest(QEX_REQUEST_KIND_DEPLOY);
    qexcli::reportStream("");
    raiseFlag(sendSoapReq);
    QEX_TRACE_RETURN(QEX_RC_OK);
  });
}

/* ---- the deploy table's answer ---- */

/* RETVAL as a number: leading blanks, a sign, digits up to the first other
** character; no digits reads as 0.  false when it does not fit an int. */
static bool deployCode(const char *text, long &code) {
  errno = 0;
  char *end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text) value = 0;
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  code = value;
  return true;
}

/* The second comma-separated field (runs of commas count once, leading
** ones skipped); empty when there is none. */
static std::string secondField(const char *text) {
  std::string fields = text;
  size_t first = fields.find_first_not_of(',');
  if (first == std::string::npos) return "";
  size_t afterFirst = fields.find(',', first);
  if (afterFirst == std::string::npos) return "";
  size_t second = fields.find_first_not_of(',', afterFirst);
  if (second == std::string::npos) return "";
  size_t end = fields.find(',', second);
  return fields.substr(second, end == std::string::npos ? std::string::npos : end - second);
}

/* Shows the refusal: "020E" and then the deploy component's own message. */
static void showDeployRefusal(const char *msgId, const char *msgParms) {
  displayMsg(MSG_DEPLOY_FAILED, nullptr, qexcli::MSG_FILE_COMMAND, QEXH_SOURCE_COMMAND, NO_PARAMS,
             SHOW_MESSAGE_ID);
  std::string params = msgParms;
  displayDeploymentErrorMessage(msgId, &params[0]);
}

/* Acts on a RETVAL other than "0"; the operation's result. */
static int actOnDeployRefusal(const qexcli::Trace &qexTrace, const char *retval, const char *msgId,
                              const char *msgParms, char **pSelectRequest, char *processed,
                              char *sendSoapReq) {
  const AgentInfo *info = m_currentAgentInfo;
  QEX_TRACE_ERROR("QEXDPLY error code = [%s]", retval);
  QEX_TRACE_ERROR("QEXDPLY msg id = [%s]", msgId);
  QEX_TRACE_ERROR("QEXDPLY msg parms = [%s]", msgParms);
  long code = 0;
  bool known = deployCode(retval, code);
  if (known && code == RETVAL_OS_AGENT_DOWN) {
    QEX_TRACE_ERROR("OS Agent [%s] is not running", msgParms);
    qexcli::writeMessageCode(pSelectRequest, MSG_OS_AGENT_DOWN, {info->type, msgParms});
    raiseFlag(processed);
    return QEX_RC_REFUSED_NAMED;
  }
  if (known && code == RETVAL_NO_BUNDLE) {
    QEX_TRACE_ERROR("DEPOT CONTAINS NO BUNDLE FOR AGENT [%s]", info->type);
    std::string field = secondField(msgParms);
    qexcli::writeMessageCode(pSelectRequest, MSG_NO_BUNDLE, {info->type, info->node, field.c_str()});
    raiseFlag(processed);
    return QEX_RC_REFUSED_NAMED;
  }
  if (known && code == RETVAL_ALREADY_DEPLOYED && !m_systemIsZA && !reconfigurationSent) {
    QEX_TRACE_DETAIL("type [%s] is already deployed, performing SETCONFIG instead", info->type);
    if (!writeStandardDeployRequest(pSelectRequest, SETCONFIG_COMMAND_LITERAL)) {
      raiseFlag(processed);
      return QEX_RC_REFUSED_ITEMS;
    }
    reconfigurationSent = true;
    qexcli::reportRequest(QEX_REQUEST_KIND_RECONFIGURE);
    qexcli::reportStream(info->context);
    raiseFlag(sendSoapReq);
    return QEX_RC_OK;
  }
  if (known && code >= RETVAL_NOT_STARTED_FIRST && code <= RETVAL_NOT_STARTED_LAST) {
    QEX_TRACE_ERROR("system type [%s] SUCCESSFULLY DEPLOYED, but was not started successfully.",
                    info->type);
  }
  showDeployRefusal(msgId, msgParms);
  raiseFlag(processed);
  return QEX_RC_DEPLOY_REFUSED;
}

extern "C" int processDeployAgentQueryResponse(const char *response, char **pSelectRequest,
                                               char *processed, char *sendSoapReq) {
  return qexcli::guarded(pSelectRequest, processed, [&] {
    QEX_TRACE_FUNCTION("processDeployAgentQueryResponse");
    QEX_TRACE_DETAIL("DEPLOY_AGENT QUERY RESPONSE = [%s]", response ? response : "");
    int result = QEX_RC_OK;
    ResponseTable table;
    int rc = table.parse(response, qexcli::DEPLOY_ANSWER_COLUMNS);
    if (rc == 0 && table.rows() == 1) {
      qexcli::reportDeployAnswer(table.cell(0, qexcli::DEPLOY_COLUMN_RETVAL),
                                 table.cell(0, qexcli::DEPLOY_COLUMN_RETMSGID));
    }
    if (rc != 0) {
      QEX_TRACE_ERROR("parseSoapResponseIntoArray failed, retCode = [%d]", rc);
      result = QEX_RC_FAILURE;
    } else if (table.rows() != 1) {
      QEX_TRACE_ERROR("parseSoapResponseIntoArray didn't return 1 row");
      result = QEX_RC_FAILURE;
    } else if (!m_currentAgentInfo) {
      result = QEX_RC_FAILURE;
    } else if (strcmp(table.cell(0, qexcli::DEPLOY_COLUMN_RETVAL), "0") == 0) {
      QEX_TRACE_DETAIL("QEXDPLY reports configuration successful");
      m_currentQueryType = QEX_REQUEST_NONE;
    } else {
      result = actOnDeployRefusal(qexTrace, table.cell(0, qexcli::DEPLOY_COLUMN_RETVAL),
                                  table.cell(0, qexcli::DEPLOY_COLUMN_RETMSGID),
                                  table.cell(0, qexcli::DEPLOY_COLUMN_RETMSGPARM), pSelectRequest,
                                  processed, sendSoapReq);
    }
    if (result == QEX_RC_FAILURE) {
      qexcli::writeMessageCode(pSelectRequest, MSG_FAILURE);
      raiseFlag(processed);
    }
    table.release();
    QEX_TRACE_RETURN(result);
  });
}

/* ---- the node lookup's answer ---- */

extern "C" void setProductTypeCase(const char *response) {
  QEX_TRACE_FUNCTION("setProductTypeCase");
  QEX_TRACE_DETAIL("RESPONSE = [%s]", response ? response : "");
  ResponseTable table;
  int rc = table.parse(response, qexcli::NODE_LOOKUP_COLUMNS);
  if (rc != 0) {
    QEX_TRACE_ERROR("parseSoapResponseIntoArray failed, retCode = [%d]", rc);
  } else if (table.rows() > 0 && m_currentAgentInfo) {
    const char *product = table.cell(0, NODE_COLUMN_PRODUCT);
    QEX::String type(m_currentAgentInfo->type);
    if (strcmp(product, WINDOWS_PRODUCT) == 0) {
      QEX_TRACE_DETAIL("node type [%s] is Windows", product);
      type.toUpper();
    } else {
      QEX_TRACE_DETAIL("node type [%s] is not Windows", product);
      type.toLower();
    }
    qexcli::copyToFieldCut(m_currentAgentInfo->type, sizeof m_currentAgentInfo->type, type.data());
  }
  table.release();
  QEX_TRACE_RETURN_VOID();
}

/* ---- the command entry ---- */

static void traceArguments(const qexcli::Trace &qexTrace, int argc, const char **argv) {
  if (!qexTrace.detail()) return;
  QEX_TRACE_DETAIL("cmd line parms:");
  for (int i = qexcli::FIRST_COMMAND_WORD; argv && i < argc; ++i) {
    const char *word = argv[i] ? argv[i] : "";
    if (qexcli::looksSecret(word)) {
      QEX_TRACE_DETAIL("   arg = [%s]", qexcli::OBSCURED_TEXT);
    } else {
      QEX_TRACE_DETAIL("   arg = [%s]", word);
    }
  }
}

static bool isOption(const char *word, const char *shortForm, const char *longForm) {
  return qexcli::equalsIgnoringCase(word, shortForm) || qexcli::equalsIgnoringCase(word, longForm);
}

/* The node lookup, restricted to the operating-system agent products. */
static void writeNodeLookup(char **pSelectRequest) {
  SqlStatement sql(pSelectRequest);
  sql.word("SELECT PRODUCT FROM Q7SRV.INODESTS WHERE").nodeCondition("NODE", m_currentAgentInfo->node);
  appendProductTypesQuery(qexcli::OS_AGENT_PRODUCTS, pSelectRequest);
}

/* Copies a required option's word into its field; false, with the code for
** a missing or too long word written, when it cannot. */
static bool takeRequiredWord(char *field, size_t fieldSize, const char *word,
                                    const char *missingCode, const char *origin,
                                    char **pSelectRequest) {
  if (word[0] == '\0') {
    qexcli::writeMessageCode(pSelectRequest, missingCode);
    return false;
  }
  if (!qexcli::copyToField(field, fieldSize, word)) {
    qexcli::writeTooLongCode(pSelectRequest, origin);
    return false;
  }
  return true;
}

/* The first call of a run; ended tells whether it ended the run. */
static int startRun(const qexcli::Trace &qexTrace, int argc, const char **argv,
                    char **pSelectRequest, char *sendSoapReq, bool &ended) {
  traceArguments(qexTrace, argc, argv);
  endRun(nullptr); /* whatever a run left that never ended */
  qexcli::reportRunStarted();
  ownRecord = static_cast<AgentInfo *>(malloc(sizeof(AgentInfo)));
  m_currentAgentInfo = ownRecord;
  if (!m_currentAgentInfo) {
    qexcli::writeMessageCode(pSelectRequest, MSG_FAILURE);
    ended = true;
    return QEX_RC_FAILURE;
  }
  initAgentInfoStruct();

  const char *type = "";
  const char *node = "";
  bool propertiesGiven = false;
  for (int i = qexcli::FIRST_COMMAND_WORD; argv && i < argc; ++i) {
    const char *word = argv[i];
    if (!word || word[0] != '-') continue; /* a value, not an option */
    const char *next = i + 1 < argc && argv[i + 1] ? argv[i + 1] : nullptr;
    /* The scanner never takes the last word as an option, nor may this. */
    if (!next) continue;
    if (isOption(word, "-t", "--type")) {
      type = next;
    } else if (isOption(word, "-n", "--node")) {
      node = next;
    } else if (isOption(word, "-p", "--property")) {
      propertiesGiven = true;
    }
  }
  /* Without the option there is no list to read: the run has no items. */
  if (propertiesGiven) {
    static const char *propertyOptions[] = {"-p", "--property"};
    getCmdLineArgs(argc, argv, propertyOptions,
                   static_cast<int>(sizeof propertyOptions / sizeof propertyOptions[0]),
                   const_cast<const char ***>(&m_paramList), &m_paramCount);
    if (!m_paramList) {
      /* The list could not be allocated: deploying without the properties
      ** would configure less than was asked for. */
      qexcli::writeMessageCode(pSelectRequest, MSG_FAILURE);
      ended = true;
      return QEX_RC_FAILURE;
    }
  }

  ended = true;
  if (!takeRequiredWord(m_currentAgentInfo->type, sizeof m_currentAgentInfo->type, type,
                        MSG_NO_TYPE, ORIGIN_TYPE, pSelectRequest) ||
      !takeRequiredWord(m_currentAgentInfo->node, sizeof m_currentAgentInfo->node, node,
                        MSG_NO_NODE, ORIGIN_NODE, pSelectRequest)) {
    return QEX_RC_MISSING_OPTION;
  }
  if (!qexcli::userAuthorised()) {
    qexcli::writeMessageCode(pSelectRequest, MSG_NOT_AUTHORISED);
    return QEX_RC_NOT_AUTHORISED;
  }
  writeNodeLookup(pSelectRequest);
  m_currentQueryType = QEX_REQUEST_OS_AGENT_LOOKUP;
  qexcli::reportRequest(QEX_REQUEST_KIND_READING);
  raiseFlag(sendSoapReq);
  ended = false;
  return QEX_RC_OK;
}

/* Whether the product list's text contains the type anywhere (a part of a
** code counts). */
static bool listMentions(const char *productList, const QEX::String &type) {
  return strstr(productList, type.data()) != nullptr;
}

/* The answer to the node lookup: refuse, or place the deploy request. */
static int answerNodeLookup(const qexcli::Trace &qexTrace, const char *response,
                            char **pSelectRequest, char *sendSoapReq) {
  AgentInfo *info = m_currentAgentInfo;
  if (doesEntityExist(response) == 0) {
    QEX_TRACE_ERROR("ERROR - node name [%s] isn't valid", info->node);
    qexcli::writeMessageCode(pSelectRequest, MSG_NODE_UNKNOWN, {info->node});
    return QEX_RC_REFUSED_NAMED;
  }
  setProductTypeCase(response);
  QEX::String upperType(info->type);
  upperType.toUpper();
  int result;
  if (listMentions(qexcli::OS_AGENT_PRODUCTS, upperType)) {
    QEX_TRACE_DETAIL("type [%s] is an OS Agent", info->type);
    qexcli::writeMessageCode(pSelectRequest, MSG_OS_AGENT_TYPE, {info->node});
    return QEX_RC_REFUSED_NAMED;
  }
  if (listMentions(qexcli::ZARN_AGENT_PRODUCTS, upperType)) {
    QEX_TRACE_DETAIL("type [%s] is a Zarn Agent", info->type);
    result = setupZarnAgentDeployQuery(pSelectRequest, sendSoapReq);
    m_systemIsZA = true;
  } else {
    QEX_TRACE_DETAIL("type [%s] is a standard agent", info->type);
    result = setupStandardAgentDeployQuery(pSelectRequest, sendSoapReq);
  }
  if (result == QEX_RC_OK) {
    displayOneParamMessage(info->type, MSG_DEPLOYING, qexcli::MSG_FILE_COMMAND, true);
  }
  return result;
}

/* A call that answers the previous request; ended tells whether it ends the run. */
static int continueRun(const qexcli::Trace &qexTrace, const char *response, int statusCode,
                       char **pSelectRequest, char *processed, char *sendSoapReq, bool &ended) {
  ended = true;
  if (statusCode != 0) {
    QEX_TRACE_ERROR("STATUS CODE RETURNED = %d", statusCode);
    qexcli::writeMessageCode(pSelectRequest, statusCode == QEX_CLI_STATUS_SESSION_REFUSED
                                                 ? MSG_SESSION_REFUSED
                                                 : MSG_FAILURE);
    return QEX_RC_FAILURE;
  }
  int state = m_currentQueryType;
  if (state == QEX_REQUEST_NONE) return QEX_RC_OK;
  if ((state != QEX_REQUEST_OS_AGENT_LOOKUP && state != QEX_REQUEST_DEPLOY) || !ownRecord ||
      m_currentAgentInfo != ownRecord) {
    QEX_TRACE_ERROR("ERROR - no addsystem request [%d] is outstanding", state);
    qexcli::writeMessageCode(pSelectRequest, MSG_FAILURE);
    return QEX_RC_FAILURE;
  }
  int result;
  if (state == QEX_REQUEST_OS_AGENT_LOOKUP) {
    result = answerNodeLookup(qexTrace, response, pSelectRequest, sendSoapReq);
  } else {
    result = processDeployAgentQueryResponse(response, pSelectRequest, processed, sendSoapReq);
    if (result == QEX_RC_OK && m_currentQueryType == QEX_REQUEST_NONE) {
      qexcli::writeMessageCode(pSelectRequest, MSG_DEPLOYED,
                               {m_currentAgentInfo->type, MSG_PARAM_HP});
    }
  }
  ended = result != QEX_RC_OK || m_currentQueryType == QEX_REQUEST_NONE;
  return result;
}

static char flagShown(const char *flag) { return flag ? *flag : ' '; }

static int runAddsystem(int argc, const char **argv, char **pSelectRequest, const char *response,
                        int statusCode, int *continuation, char *processed, char *sendSoapReq) {
  QEX_TRACE_FUNCTION("addsystem");
  RequestText::startOver(pSelectRequest);
  bool firstCall = (continuation == nullptr || *continuation == 0) &&
                   m_currentQueryType == QEX_REQUEST_NONE;
  bool ended = false;
  int result = firstCall
                   ? startRun(qexTrace, argc, argv, pSelectRequest, sendSoapReq, ended)
                   : continueRun(qexTrace, response, statusCode, pSelectRequest, processed,
                                 sendSoapReq, ended);
  if (ended) {
    endRun(processed);
    qexcli::reportRunEnded(RequestText::textOf(pSelectRequest));
  }

  QEX_TRACE_DETAIL("current request=[%d]", m_currentQueryType);
  QEX_TRACE_DETAIL("processed=[%c]", flagShown(processed));
  QEX_TRACE_DETAIL("sendSoapReq=[%c]", flagShown(sendSoapReq));
  const char *request = RequestText::textOf(pSelectRequest);
  if (request[0] != '\0') {
    bool hide = requestCarriesClearSecret;
    QEX_TRACE_DETAIL("pSelectRequest=[%s]", hide ? qexcli::OBSCURED_TEXT : request);
  }
  QEX_TRACE_RETURN(result);
}

extern "C" int addsystem(int argc, const char **argv, char **pSelectRequest, const char *response,
                         int statusCode, int *continuation, char *processed, char *sendSoapReq) {
  return qexcli::guarded(
      pSelectRequest, processed,
      [&] {
        return runAddsystem(argc, argv, pSelectRequest, response, statusCode, continuation,
                            processed, sendSoapReq);
      },
      /* A failed call is the end of the run. */
      [&] {
        endRun(processed);
        qexcli::reportRunEnded(MSG_FAILURE);
      });
}
