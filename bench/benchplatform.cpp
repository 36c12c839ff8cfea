/*
** benchplatform.cpp - the do-nothing platform and the conversation driver.
*/
#include "benchplatform.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qexcliapi.h"
#include "qexclihost.h"
#include "qexhost.h"
#include "trc1.h"

namespace benchplatform {

/* The node's operating-system agent in the lookup's answer: not Windows. */
static const char *const NODE_OS_PRODUCT = "YP";
/* A deploy table answer that means success. */
static const char *const DEPLOY_SUCCESS = "0";
/* A run never takes more calls than this; more means the cycle is stuck. */
static const int MAX_CALLS = 8;
/* Contexts hold this many properties of the form sN.kN=vN and no more. */
static const unsigned MAX_FITTING_PROPERTIES = 100;

std::vector<std::string> deployWords(unsigned count) {
  std::vector<std::string> words = {"qexcli", "addsystem", "-n", "node1", "-t", "ab"};
  /* The host hands the items over after one option word. */
  if (count > 0) words.push_back("-p");
  for (unsigned i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    words.push_back("s" + n + ".k" + n + "=v" + n);
  }
  return words;
}

std::vector<const char *> argvOf(const std::vector<std::string> &words) {
  std::vector<const char *> argv;
  for (const std::string &word : words) argv.push_back(word.c_str());
  return argv;
}

Outcome runConversation(const std::vector<const char *> &argv) {
  static char buffer[QEX_CLI_REQUEST_SIZE];
  char *request = buffer;
  int continuation = 0;
  Outcome outcome;
  char processed = 'N';
  while (processed != QEX_CLI_FLAG_RAISED && outcome.calls < MAX_CALLS) {
    char sendSoapReq = 'N';
    processed = 'N';
    /* The platform's parser below ignores the text: any answer will do. */
    outcome.result = addsystem(static_cast<int>(argv.size()), const_cast<const char **>(argv.data()),
                               &request, "", 0, &continuation, &processed, &sendSoapReq);
    continuation = 1;
    ++outcome.calls;
  }
  outcome.lastText = buffer;
  return outcome;
}

void checkOutcome(const Outcome &outcome, unsigned count) {
  bool fits = count <= MAX_FITTING_PROPERTIES;
  bool good = fits ? outcome.result == QEX_RC_OK && outcome.lastText.rfind("006I@", 0) == 0
                   : outcome.result != QEX_RC_OK && outcome.lastText.rfind("021E@", 0) == 0;
  if (good) return;
  fprintf(stderr, "bench: a deploy of %u properties ended with %d and [%.200s] after %d calls\n",
          count, outcome.result, outcome.lastText.c_str(), outcome.calls);
  exit(EXIT_FAILURE);
}

/* A heap table of rows x columns copies of the given cells, as the host's
** parser hands it over (zeroed, as the host services' own is); a copy that
** cannot be made is a null cell. */
static char **heapTable(const char *const *cells, int count) {
  char **values = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
  if (!values) return nullptr;
  for (int i = 0; i < count; ++i) values[i] = strdup(cells[i]);
  return values;
}

}  // namespace benchplatform

/* ---- host services: fixed answers ---- */

extern "C" int getUserAuthorization(void) { return 1; }

/* One row: the node's operating-system product for the lookup (one
** column), success for the deploy table (three). */
extern "C" int parseSoapResponseIntoArray(const char *, int *rowCount, int columnCount,
                                          char ***values) {
  static const char *const lookup[] = {benchplatform::NODE_OS_PRODUCT};
  static const char *const deploy[] = {benchplatform::DEPLOY_SUCCESS, "", ""};
  const char *const *cells = columnCount == 1 ? lookup : deploy;
  *values = benchplatform::heapTable(cells, columnCount == 1 ? 1 : 3);
  *rowCount = *values ? 1 : 0;
  return *values ? QEXH_OK : QEXH_ERR_MEMORY;
}

extern "C" int parseChildValueFromSoapResponse(const char *, const char *, const char *,
                                               char **value) {
  *value = nullptr;
  return QEXH_NO_DATA;
}

extern "C" int displayMsg(const char *, char **, const char *, int, int, int) { return 0; }

extern "C" int displayCliXmlMsg(const char *, char **, const char *, int) { return 0; }

extern "C" int vOutputResourceData(char ***, int, int, int, char ***, int) { return QEXH_OK; }

/* ---- trace facility: always off ---- */

extern "C" int TRC1_Sync(TRC1_Entry *entry) {
  entry->cachedLevel = 0;
  entry->cachedCounter = *entry->syncCounter;
  return 0;
}

extern "C" void TRC1_Event(TRC1_Entry *, int, int, ...) {}

extern "C" void TRC1_Printf(TRC1_Entry *, int, const char *, ...) {}
