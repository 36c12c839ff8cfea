/*
** qexclireq.cpp - the bounded request-text writer and the SQL-literal writer.
*/
#include "qexclireq.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <charconv>

#include "qexclimsg.h"

namespace qexcli {

/* Digits enough for any parameter count a message code carries. */
static const size_t COUNT_DIGITS_MAX = 20;

static char *bufferOf(char **pSelectRequest) {
  return pSelectRequest != nullptr ? *pSelectRequest : nullptr;
}

RequestText RequestText::startOver(char **pSelectRequest) {
  char *buffer = bufferOf(pSelectRequest);
  if (buffer) buffer[0] = '\0';
  return RequestText(buffer, 0);
}

RequestText RequestText::following(char **pSelectRequest) {
  char *buffer = bufferOf(pSelectRequest);
  return RequestText(buffer, buffer ? strnlen(buffer, REQUEST_TEXT_MAX) : 0);
}

const char *RequestText::textOf(char **pSelectRequest) {
  char *buffer = bufferOf(pSelectRequest);
  return buffer ? buffer : "";
}

static bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

/* A text that does not go in whole, or no buffer to take it. */
void RequestText::appendSlowly(const char *text, size_t length) {
  if (!text || length == 0) return;
  bool dropping = wanted_ != written_;
  wanted_ = length > SIZE_MAX - wanted_ ? SIZE_MAX : wanted_ + length;
  if (!buffer_ || dropping) return;
  size_t room = REQUEST_TEXT_MAX - written_;
  if (length <= room) { /* the inline path takes these; kept whole all the same */
    memcpy(buffer_ + written_, text, length);
    written_ = wanted_;
    buffer_[written_] = '\0';
    return;
  }
  /* The first byte dropped decides the cut: back off over the continuation
  ** bytes before it, so the kept text ends with a whole character. */
  memcpy(buffer_ + written_, text, room);
  size_t end = REQUEST_TEXT_MAX;
  char next = text[room];
  while (end > 0 && isContinuationByte(next)) next = buffer_[--end];
  written_ = end;
  buffer_[end] = '\0';
}

bool RequestText::appendWhole(const char *text, size_t length) {
  if (!buffer_ || wanted_ != written_ || length > REQUEST_TEXT_MAX - written_) return false;
  append(text, length);
  return true;
}

void RequestText::truncate(size_t length) {
  if (length > written_) length = written_;
  written_ = length;
  wanted_ = length;
  if (buffer_) buffer_[length] = '\0';
}

/* How a value's character is written inside a literal when not as it
** stands: a quote doubled for SQL, then the characters that are markup in the
** statement's XML text as references, so that the one decoding on the way to
** SQLite gives the value back.  A carriage return goes as a reference too:
** the decoding would turn a raw one into a line feed.  Null: as it stands. */
static const char *literalReference(char c) {
  switch (c) {
    case '\'': return "''";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\r': return "&#13;";
    default: return nullptr;
  }
}

/* Bytes that literalReference writes otherwise than as they stand, marked
** once, so that a value's bytes are each tested by one look-up. */
struct LiteralSpecials {
  bool marked[UCHAR_MAX + 1] = {};
  constexpr LiteralSpecials() {
    for (const char c : {'\'', '&', '<', '>', '\r'}) marked[static_cast<unsigned char>(c)] = true;
  }
};
static constexpr LiteralSpecials LITERAL_SPECIALS;

/* Bytes from p, before end, that go into a literal as they stand. */
static size_t plainRun(const char *p, const char *end) {
  const char *at = p;
  while (at < end && !LITERAL_SPECIALS.marked[static_cast<unsigned char>(*at)]) ++at;
  return static_cast<size_t>(at - p);
}

/* Appends the literal's characters, the runs of plain ones whole. */
static void appendLiteralText(RequestText &out, const char *value, size_t length) {
  const char *p = value;
  const char *end = value + length;
  while (p < end) {
    size_t plain = plainRun(p, end);
    out.append(p, plain);
    p += plain;
    if (p < end) out.append(literalReference(*p++));
  }
}

void appendSqlLiteral(RequestText &out, const char *value, const char *markupBefore,
                      const char *markupAfter) {
  out.append('\'');
  out.append(markupBefore);
  if (value) appendLiteralText(out, value, strlen(value));
  out.append(markupAfter);
  out.append('\'');
}

void appendSqlLiteral(RequestText &out, const char *value, size_t length) {
  out.append('\'');
  if (value) appendLiteralText(out, value, length);
  out.append('\'');
}

SqlStatement::SqlStatement(char **pSelectRequest) : out_(RequestText::startOver(pSelectRequest)) {}

void SqlStatement::appendValue(const char *value, const char *origin, const char *markupBefore,
                               const char *markupAfter) {
  size_t before = out_.length();
  appendSqlLiteral(out_, value, markupBefore, markupAfter);
  size_t length = out_.length() - before;
  if (origin && length > longestLength_) {
    longestLength_ = length;
    longestOrigin_ = origin;
  }
}

void writeMessageCode(char **pSelectRequest, const char *key,
                      std::initializer_list<const char *> params) {
  RequestText code = RequestText::startOver(pSelectRequest);
  code.append(key);
  if (params.size() == 0) return;
  char digits[COUNT_DIGITS_MAX];
  std::to_chars_result count = std::to_chars(digits, digits + sizeof digits, params.size());
  code.append('@');
  code.append(digits, static_cast<size_t>(count.ptr - digits));
  for (const char *param : params) {
    code.append('@');
    code.append(param);
  }
}

void writeTooLongCode(char **pSelectRequest, const char *origin) {
  writeMessageCode(pSelectRequest, MSG_VALUE_TOO_LONG, {origin});
}

} /* namespace qexcli */
