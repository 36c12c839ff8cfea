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

/* Where the head of a text starts and ends, leading separators skipped;
** the tail is left to the caller's rule. */
static TextSplit splitHead(std::string_view text, char sep) {
  size_t size = text.size();
  size_t start = text.find_first_not_of(sep);
  if (start == std::string_view::npos) return {size, size, size};
  size_t end = text.find(sep, start);
  return {start, end == std::string_view::npos ? size : end, size};
}

TextSplit splitItemText(std::string_view text) {
  TextSplit split = splitHead(text, '=');
  if (split.headEnd < text.size()) split.tailStart = split.headEnd + 1;
  return split;
}

TextSplit splitKeyText(std::string_view text) {
  TextSplit split = splitHead(text, '.');
  if (split.headEnd < text.size()) {
    size_t tail = text.find_first_not_of('.', split.headEnd);
    split.tailStart = tail == std::string_view::npos ? text.size() : tail;
  }
  return split;
}

/* The head is copied with what comes before it, up to its end: that copy is
** both the reported text and, from the head's start, the head itself.  With
** no head at all the report is the whole text. */
SplitParts::SplitParts(const char *text, SplitRule rule) {
  std::string_view view = text ? text : "";
  TextSplit split = rule(view);
  hasHead_ = split.headStart < view.size();
  hasRest_ = split.tailStart < view.size();
  copy_.assign(view.substr(0, split.headEnd));
  headAt_ = hasHead_ ? split.headStart : copy_.size();
  if (hasRest_) rest_ = text + split.tailStart;
}

SplitParts::~SplitParts() { wipe(copy_); }

int ResponseTable::parse(const char *response, int columns) {
  release();
  int rowCount = 0;
  char **values = nullptr;
  int rc = parseSoapResponseIntoArray(response, &rowCount, columns, &values);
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

void ResponseTable::release() {
  if (!parsed_) return;
  deleteValuesArray(values_, rows_ * columns_);
  values_ = nullptr;
  rows_ = 0;
  parsed_ = false;
}

}  /* namespace qexcli */
