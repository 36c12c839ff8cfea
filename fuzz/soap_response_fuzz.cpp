/*
** soap_response_fuzz.cpp - the response parsers of the host services: the
** result table reader, the child value reader and the host's check of an
** answer, on any bytes.
**
** Input: one byte choosing the column count and the reader, then the
** response.  Properties: no crash or leak; a refused table hands no cells; an
** accepted one has rows * columns cells, each null or a NUL-terminated text;
** the check calls readable what the table reader accepts, and a fault a
** fault, with its text only then.
*/
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzsupport.h"
#include "qexhost.h"

namespace {

/* The element and child pairs the commands ask for, and one that never occurs. */
const char *const kChildQueries[][2] = {
    {"HOSTADDR", "NM"}, {"RETVAL", "RETMSGID"}, {"qex:Result", "qex:Row"}, {"A", "B"}};
constexpr int kChildQueryCount = sizeof kChildQueries / sizeof kChildQueries[0];
constexpr int kMaxColumns = 8;

/* What the host's check makes of the answer; its fault text only for a fault. */
int checkAnswer(const char *response) {
  char *fault = nullptr;
  const int rc = QEXH_CheckAnswer(response, &fault);
  qexfuzz::require((rc == QEXH_ERR_FAULT) == (fault != nullptr), "a fault text only for a fault");
  if (fault != nullptr) (void)strlen(fault);
  free(fault);
  return rc;
}

void readTable(const char *response, int columns) {
  int rows = -1;
  char **values = nullptr;
  int rc = parseSoapResponseIntoArray(response, &rows, columns, &values);
  const int checked = checkAnswer(response);
  if (rc == QEXH_OK || rc == QEXH_NO_DATA) {
    qexfuzz::require(checked == QEXH_OK, "the check reads what the table reader accepts");
  }
  if (rc == QEXH_ERR_FAULT) qexfuzz::require(checked == QEXH_ERR_FAULT, "a fault is a fault");
  if (rc == QEXH_NO_DATA) {
    qexfuzz::require(rows == 0 && values != nullptr, "an answer without a table is empty");
    free(values);
    return;
  }
  if (rc != QEXH_OK) {
    qexfuzz::require(values == nullptr, "a refused table hands no cells");
    return;
  }
  qexfuzz::require(rows >= 0 && values != nullptr, "an accepted table has cells to free");
  size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  for (size_t i = 0; i < cells; i++) {
    if (values[i] != nullptr) (void)strlen(values[i]);
    free(values[i]);
  }
  free(values);
}

void readChild(const char *response, int query) {
  char *value = nullptr;
  int rc = parseChildValueFromSoapResponse(kChildQueries[query][0], kChildQueries[query][1],
                                           response, &value);
  if (rc == QEXH_OK && value != nullptr) (void)strlen(value);
  free(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t choice = data[0];
  std::string response = qexfuzz::asText(data + 1, size - 1);
  if (choice & 0x80) {
    readChild(response.c_str(), choice % kChildQueryCount);
  } else {
    readTable(response.c_str(), 1 + choice % kMaxColumns);
  }
  return 0;
}
