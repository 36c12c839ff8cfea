/*
** qexcliint.cpp - helpers shared by the command library's source files.
*/
#include "qexcliint.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "qexcliapi.h"
#include "qexclihost.h"
#include "qexclimsg.h"
#include "qexhost.h"
#include "trc1.h"

namespace qexcli {

/* The part of the host's authorisation answer that counts. */
static const unsigned AUTHORISED_MASK = 0xFF;

void raiseFlag(char *flag) {
  if (flag) *flag = QEX_CLI_FLAG_RAISED;
}

void writeFailureCode(char **pSelectRequest) {
  static const char failure[] = MSG_FAILURE;
  if (pSelectRequest && *pSelectRequest) memcpy(*pSelectRequest, failure, sizeof failure);
}

bool userAuthorised() {
  return (static_cast<unsigned>(getUserAuthorization()) & AUTHORISED_MASK) != 0;
}

bool looksSecret(const char *text) { return TRC1_LooksSecret(text) != 0; }

bool copyToField(char *field, size_t fieldSize, const char *value) {
  if (!field || fieldSize == 0) return false;
  const char *text = value ? value : "";
  size_t length = strnlen(text, fieldSize);
  if (length >= fieldSize) return false;
  memcpy(field, text, length + 1);
  return true;
}

void copyToFieldCut(char *field, size_t fieldSize, const char *value) {
  if (!field || fieldSize == 0) return;
  const char *text = value ? value : "";
  size_t length = strnlen(text, fieldSize - 1);
  memcpy(field, text, length);
  field[length] = '\0';
}

void wipeAndFree(char *text, size_t length) {
  if (!text) return;
  volatile char *p = text;
  for (size_t i = 0; i < length; ++i) p[i] = 0;
  free(text);
}

void wipe(std::string &text) {
  volatile char *p = &text[0];
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

/* Splits text at its first run of sep: leading separators skipped, head up
** to the next separator, tail everything after the run that follows. */
static void splitAtFirstRun(std::string_view text, char sep, std::string &head, bool &hasHead,
                            std::string &tail, bool &hasTail) {
  size_t start = text.find_first_not_of(sep);
  hasHead = start != std::string_view::npos;
  hasTail = false;
  if (!hasHead) return;
  size_t end = text.find(sep, start);
  head.assign(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  if (end == std::string_view::npos) return;
  size_t tailStart = text.find_first_not_of(sep, end);
  if (tailStart == std::string_view::npos) return;
  tail.assign(text.substr(tailStart));
  hasTail = true;
}

/* The text up to the first sep that follows a character other than sep. */
static std::string_view cutAtFirstSeparatorAfterText(std::string_view text, char sep) {
  size_t start = text.find_first_not_of(sep);
  if (start == std::string_view::npos) return text;
  return text.substr(0, text.find(sep, start));
}

/* The item is read where it stands: no copy of a value that may be secret. */
PropertyItem::PropertyItem(const char *item) {
  std::string_view text = item ? item : "";
  splitAtFirstRun(text, '=', key, hasKey, value, hasValue);
  reportText.assign(cutAtFirstSeparatorAfterText(text, '='));
}

PropertyItem::~PropertyItem() {
  wipe(value);
  wipe(key);
  wipe(reportText);
}

QualifiedKey::QualifiedKey(const std::string &key) {
  bool hasSection = false;
  splitAtFirstRun(key, '.', section, hasSection, entry, hasEntry);
  reportText.assign(cutAtFirstSeparatorAfterText(key, '.'));
}

ResponseTable::~ResponseTable() { release(); }

int ResponseTable::parse(const char *response, int columns) {
  release();
  int rowCount = 0;
  char **values = nullptr;
  int rc = parseSoapResponseIntoArray(response, &rowCount, columns, &values);
  read_ = true;
  result_ = rc;
  /* Some answers that are not a success still hand over a table (an answer
  ** without data comes with an empty one); whatever was handed over is ours. */
  if (!values) return rc;
  values_ = values;
  rows_ = rowCount < 0 ? 0 : rowCount;
  columns_ = columns;
  if (columns_ <= 0 || rows_ > INT_MAX / columns_) rows_ = 0;
  parsed_ = true;
  return rc;
}

const char *ResponseTable::cell(int row, int column) const {
  if (!values_ || row < 0 || row >= rows_ || column < 0 || column >= columns_) return "";
  const char *value = values_[row * columns_ + column];
  return value ? value : "";
}

void ResponseTable::release() {
  read_ = false;
  result_ = 0;
  if (!parsed_) return;
  deleteValuesArray(values_, rows_ * columns_);
  values_ = nullptr;
  rows_ = 0;
  parsed_ = false;
}

}  /* namespace qexcli */
