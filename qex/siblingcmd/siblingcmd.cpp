/*
** siblingcmd.cpp - the pieces the sibling commands share.
*/
#include "siblingcmd.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "qexcommon.h"
#include "qexhost.h"

namespace qexsib {
namespace {

// Starts a run on a fresh record, releasing the one an unfinished earlier run may have left; free
// accepts null, so the first run needs no test. False means the allocation failed and the pointer
// is null.
bool startRecord() {
  free(m_currentAgentInfo);
  m_currentAgentInfo = static_cast<AgentInfo *>(malloc(sizeof(AgentInfo)));
  if (m_currentAgentInfo == nullptr) return false;
  initAgentInfoStruct();
  // No request is outstanding yet; until one is placed, lookUpSystem matches neither of its
  // branches.
  m_currentQueryType = QEX_REQUEST_NONE;
  return true;
}

/* Columns of the deploy table's answer: RETVAL, RETMSGID, RETMSGPARM. */
constexpr int DEPLOY_ANSWER_COLUMNS = 3;

/* Longest deploy component parameter list handed to the display. */
constexpr size_t DEPLOY_PARMS_MAX = 4096;

bool isWord(const char *word, const char *shortName, const char *longName) {
  return strcasecmp(word, shortName) == 0 || (longName != nullptr && strcasecmp(word, longName) == 0);
}

// An SQL null arrives as a null pointer, from which a std::string cannot be built, so it becomes
// an empty string.
std::string cell(char **values, int index) {
  return values[index] != nullptr ? values[index] : "";
}

/* The answer read into *out; false for one that is unreadable or not
** exactly one row. */
bool readDeployAnswer(const char *response, DeployAnswer *out) {
  int rows = 0;
  char **values = nullptr;
  const int rc = parseSoapResponseIntoArray(response, &rows, DEPLOY_ANSWER_COLUMNS, &values);
  // Exactly one row is demanded because cells 0 to 2 are read as that row; no rows or two rows
  // count as unreadable.
  const bool read = rc == QEXH_OK && rows == 1 && values != nullptr;
  if (read) *out = DeployAnswer{cell(values, 0), cell(values, 1), cell(values, 2)};
  // Rejected answers are released too, and the count covers all their rows: two rows hand over 6
  // cells.
  if (values != nullptr) deleteValuesArray(values, rows * DEPLOY_ANSWER_COLUMNS);
  return read;
}

int showDeployRefusal(const DeployAnswer &answer) {
  displayMsg("020E@S", nullptr, CATALOG, QEXH_SOURCE_COMMAND, 0, 1);
  /* The display splits the list in place, so hand it a copy of our own. */
  std::string parms = answer.msgParm.substr(0, DEPLOY_PARMS_MAX);
  displayDeploymentErrorMessage(answer.msgId.c_str(), &parms[0]);
  return QEX_RC_DEPLOY_REFUSED;
}

}  // namespace

Words scanWords(int argc, const char **argv) {
  Words w;
  if (argv == nullptr) return w;
  for (int i = 2; i < argc; i++) {
    const char *word = argv[i];
    if (word == nullptr) continue;
    // An option at the end of the line, or before a null word, leaves its field as it was. A value
    // is taken whatever it looks like: in "-n -t" the node becomes "-t". Unknown words are
    // skipped.
    const bool hasNext = i + 1 < argc && argv[i + 1] != nullptr;
    if (isWord(word, "-n", "--node")) {
      if (hasNext) w.node = argv[++i];
    } else if (isWord(word, "-t", "--type")) {
      if (hasNext) w.type = argv[++i];
    } else if (isWord(word, "-y", "--yes")) {
      w.yes = true;
    } else if (isWord(word, "--dry-run", nullptr)) {
      w.dryRun = true;
    } else if (isWord(word, "--reveal", nullptr)) {
      w.reveal = true;
    }
  }
  return w;
}

// *continuation is only read here: null or 0 starts a run, any other value feeds the response to
// the run in progress. Between calls the run lives in the record, m_currentQueryType and whatever
// the steps keep themselves.
int step(const Steps &steps, int argc, const char **argv, char **pSelectRequest,
         const char *response, int statusCode, int *continuation, char *processed,
         char *sendSoapReq) {
  if (pSelectRequest == nullptr || *pSelectRequest == nullptr || processed == nullptr ||
      sendSoapReq == nullptr) {
    return QEX_RC_FAILURE;
  }
  (*pSelectRequest)[0] = '\0';
  /* The library's functions raise these; the run decides what reaches the host. */
  char done = 'N';
  // Only send and the result are looked at afterwards; done just takes the steps' own finished
  // flag, so the host's flag is raised in one place.
  char send = 'N';
  int rc;
  if (continuation == nullptr || *continuation == 0) {
    // Clears what a run the host abandoned midway left in the steps, before the new run begins.
    steps.reset();
    rc = startRecord() ? steps.start(scanWords(argc, argv), pSelectRequest, &done, &send)
                       : writeCode(pSelectRequest, "099E@S", QEX_RC_FAILURE);
  } else if (m_currentAgentInfo == nullptr) {
    // A null record marks a finished run, so a late call gets an empty text and the finished flag
    // again.
    rc = QEX_RC_OK; /* the run is over already */
  } else if (statusCode != 0) {
    rc = writeCode(pSelectRequest,
                   statusCode == QEX_CLI_STATUS_SESSION_REFUSED ? "014E@C" : "099E@S",
                   QEX_RC_FAILURE);
  } else {
    rc = steps.answer(response != nullptr ? response : "", pSelectRequest, &done, &send);
  }
  // A failure outweighs a raised send flag: the run then ends and the request is not sent.
  if (rc == QEX_RC_OK && send == QEX_CLI_FLAG_RAISED) {
    *sendSoapReq = QEX_CLI_FLAG_RAISED;
    // The record stays allocated, since the next call needs it to take the answer.
    return rc;
  }
  free(m_currentAgentInfo);
  m_currentAgentInfo = nullptr;
  steps.reset();
  *processed = QEX_CLI_FLAG_RAISED;
  return rc;
}

bool setField(char *field, size_t size, const std::string &value) {
  // Equality is refused to leave room for the NUL: a field of 8 bytes takes 7 characters. An
  // embedded NUL would make C readers see a shorter value.
  if (value.size() >= size || value.find('\0') != std::string::npos) return false;
  memcpy(field, value.data(), value.size());
  field[value.size()] = '\0';
  return true;
}

// The node is tried first, so when both words are too long only -n is named.
bool setRecordNodeAndType(const Words &words, char **pSelectRequest) {
  const char *tooLong = nullptr;
  if (!setField(m_currentAgentInfo->node, words.node)) {
    tooLong = "-n";
  } else if (!setField(m_currentAgentInfo->type, words.type)) {
    tooLong = "-t";
  }
  if (tooLong == nullptr) return true;
  writeRequest(pSelectRequest, messageCode("015E@S", tooLong));
  return false;
}

int takeNodeAndType(const Words &words, char **pSelectRequest) {
  // The type is tested before the node; with both missing, the code for the type is written.
  if (words.type.empty()) return writeCode(pSelectRequest, "002E@S", QEX_RC_MISSING_OPTION);
  if (words.node.empty()) return writeCode(pSelectRequest, "008E@S", QEX_RC_MISSING_OPTION);
  return setRecordNodeAndType(words, pSelectRequest) ? QEX_RC_OK : QEX_RC_MISSING_OPTION;
}

int takeNodeHostname(const char *response, char **pSelectRequest, char *processed,
                     char *sendSoapReq) {
  const int rc = processGetNodeHostnameQuery(response, pSelectRequest, sendSoapReq, processed,
                                             NODE_NOT_FOUND_KEY);
  return rc == QEX_RC_OK ? QEX_RC_OK : QEX_RC_REFUSED_NAMED;
}

int lookUpSystem(const char *response, char **pSelectRequest, char *processed, char *sendSoapReq,
                 bool *found) {
  *found = false;
  int rc = QEX_RC_OK;
  if (m_currentQueryType == QEX_REQUEST_GET_NODE_HOSTNAME) {
    rc = takeNodeHostname(response, pSelectRequest, processed, sendSoapReq);
    if (rc == QEX_RC_OK) setupGetAgentManagedSystemInfoQuery(pSelectRequest, sendSoapReq);
  } else if (m_currentQueryType == QEX_REQUEST_GET_AGENT_MANAGED_SYSTEM_INFO) {
    rc = processGetAgentManagedSystemInfoQuery(response, pSelectRequest, sendSoapReq, processed);
    *found = rc == QEX_RC_OK;
  }
  // QEX_RC_OK with *found still false does not mean the system is known: the next request may just
  // have been placed.
  return rc;
}

bool writeRequest(char **pSelectRequest, const std::string &text) {
  if (pSelectRequest == nullptr || *pSelectRequest == nullptr) return false;
  if (text.size() >= QEX_CLI_REQUEST_SIZE) {
    (*pSelectRequest)[0] = '\0';
    return false;
  }
  memcpy(*pSelectRequest, text.c_str(), text.size() + 1);
  return true;
}

std::string messageCode(const char *idAndFile, const char *param) {
  std::string code(idAndFile);
  // For example, "015E@S" with "-n" gives "015E@S@1@-n".
  if (param != nullptr) code += std::string("@1@") + param;
  return code;
}

int writeCode(char **pSelectRequest, const std::string &code, int result) {
  writeRequest(pSelectRequest, code);
  return result;
}

bool isOsAgentType(const std::string &type) {
  const std::string list = QEX_OS_AGENT_TYPES;
  size_t at = 0;
  // Walks the comma-separated list: for "a,b" the entries start at 0 and 2, then at becomes 4 and
  // passes the size 3. Empty entries are skipped by end > at, so an empty type matches nothing.
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    if (end > at && strcasecmp(type.c_str(), list.substr(at, end - at).c_str()) == 0) return true;
    at = end + 1;
  }
  return false;
}

int takeDeployAnswer(const char *response, char **pSelectRequest,
                     const std::string &unreadableCode, DeployAnswer *out) {
  if (!readDeployAnswer(response, out)) {
    return writeCode(pSelectRequest, unreadableCode, QEX_RC_FAILURE);
  }
  // *out is filled for a refusal as well, so the caller can still read it.
  return out->succeeded() ? QEX_RC_OK : showDeployRefusal(*out);
}

void placeDeployTableQuery(char **pSelectRequest, char *sendSoapReq, const char *command) {
  createDeployTableQuery(pSelectRequest, command);
  // Remembered so that the next call can tell this answer from those of the lookup.
  m_currentQueryType = QEX_REQUEST_DEPLOY;
  *sendSoapReq = QEX_CLI_FLAG_RAISED;
}

}  // namespace qexsib
