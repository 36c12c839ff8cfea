/*
** qexclirun.cpp - the run report and the item rule: what the library tells
** its host about a run (the request placed last and its kind, the stream
** placed, the deploy table's last answer, the final message code, whether
** the next run may start) and how it splits a property item.
**
** The host asks these instead of reading the library's variables or the
** statements' text.  Nothing here allocates, traces or throws.
*/
#include <stdint.h>
#include <string.h>

#include <string_view>

#include "qexcliapi.h"
#include "qexcliint.h"

namespace {

/* The report of the run in progress or last ended; zero when loaded. */
QexRunReport g_report;

/* The length of the stream in the report, so that only that much is wiped. */
size_t g_streamLength = 0;

/* Copies text into a fixed field, cut to fit; its length is stored in
** *length when asked.  True when it was cut. */
bool copyCut(char *field, size_t size, const char *text, size_t *copied = nullptr) {
  const char *from = text ? text : "";
  size_t length = strnlen(from, size);
  bool cut = length >= size;
  if (cut) length = size - 1;
  memcpy(field, from, length);
  field[length] = '\0';
  if (copied) *copied = length;
  return cut;
}

/* The stream may carry values that look secret: it is wiped, not dropped. */
void forgetStream() {
  if (g_streamLength > 0) explicit_bzero(g_report.stream, g_streamLength);
  g_streamLength = 0;
}

struct CommandKind {
  const char *literal;
  int kind;
};

const CommandKind COMMAND_KINDS[] = {
    {DEPLOY_COMMAND_LITERAL, QEX_REQUEST_KIND_DEPLOY},
    {SETCONFIG_COMMAND_LITERAL, QEX_REQUEST_KIND_RECONFIGURE},
    {"'UNINSTALL'", QEX_REQUEST_KIND_REMOVE},
    {"'GETCONFIG'", QEX_REQUEST_KIND_READING},
};

bool fitsInt32(size_t value) { return value <= static_cast<size_t>(INT32_MAX); }

}  // namespace

namespace qexcli {

void reportRunStarted() {
  g_report.requestKind = QEX_REQUEST_KIND_NONE;
  g_report.answerRead = 0;
  g_report.retval[0] = '\0';
  g_report.retmsgid[0] = '\0';
  g_report.messageCode[0] = '\0';
  g_report.messageCodeCut = 0;
  forgetStream();
}

void reportRequest(int kind) {
  g_report.requestKind = kind;
  ++g_report.requestsPlaced;
}

void reportStream(const char *stream) {
  forgetStream();
  copyCut(g_report.stream, sizeof g_report.stream, stream, &g_streamLength);
}

void reportDeployAnswer(const char *retval, const char *retmsgid) {
  g_report.answerRead = 1;
  copyCut(g_report.retval, sizeof g_report.retval, retval);
  copyCut(g_report.retmsgid, sizeof g_report.retmsgid, retmsgid);
}

void reportRunEnded(const char *messageCode) {
  g_report.messageCodeCut =
      copyCut(g_report.messageCode, sizeof g_report.messageCode, messageCode) ? 1 : 0;
}

int requestKindOfCommand(const char *commandLiteral) {
  /* Any other command, or none, may change something: never a reading. */
  if (!commandLiteral) return QEX_REQUEST_KIND_CHANGE;
  for (const CommandKind &known : COMMAND_KINDS) {
    if (strcmp(commandLiteral, known.literal) == 0) return known.kind;
  }
  return QEX_REQUEST_KIND_CHANGE;
}

}  // namespace qexcli

extern "C" int getRunReport(QexRunReport *report) {
  if (!report) return QEX_RC_FAILURE;
  *report = g_report;
  report->requestNumber = m_currentQueryType;
  /* As a first call would find the cycle: nothing outstanding and nothing
  ** left of a run that could mix with the next. */
  report->atRest = m_currentQueryType == QEX_REQUEST_NONE && m_currentAgentInfo == nullptr &&
                           m_paramListIndex == 0 && !m_systemIsZA
                       ? 1
                       : 0;
  return QEX_RC_OK;
}

extern "C" int splitPropertyItem(const char *item, QexItemParts *parts) {
  if (!item || !parts) return QEX_RC_FAILURE;
  std::string_view text(item);
  if (!fitsInt32(text.size())) return QEX_RC_FAILURE;
  *parts = QexItemParts();
  qexcli::TextSplit itemSplit = qexcli::splitItemText(text);
  if (itemSplit.headStart < text.size()) {
    parts->hasKey = 1;
    parts->keyStart = static_cast<int32_t>(itemSplit.headStart);
    parts->keyLength = static_cast<int32_t>(itemSplit.headEnd - itemSplit.headStart);
  }
  if (itemSplit.tailStart < text.size()) {
    parts->hasValue = 1;
    parts->valueStart = static_cast<int32_t>(itemSplit.tailStart);
    parts->valueLength = static_cast<int32_t>(text.size() - itemSplit.tailStart);
  }
  if (!parts->hasKey) return QEX_RC_OK;
  std::string_view key = text.substr(itemSplit.headStart, itemSplit.headEnd - itemSplit.headStart);
  qexcli::TextSplit keySplit = qexcli::splitKeyText(key);
  size_t at = itemSplit.headStart;
  if (keySplit.headStart < key.size()) {
    parts->sectionStart = static_cast<int32_t>(at + keySplit.headStart);
    parts->sectionLength = static_cast<int32_t>(keySplit.headEnd - keySplit.headStart);
  }
  if (keySplit.tailStart < key.size()) {
    parts->hasEntry = 1;
    parts->entryStart = static_cast<int32_t>(at + keySplit.tailStart);
    parts->entryLength = static_cast<int32_t>(key.size() - keySplit.tailStart);
  }
  return QEX_RC_OK;
}
