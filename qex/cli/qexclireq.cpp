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
/* Counts up to this are one digit. */
static const size_t SINGLE_DIGIT_MAX = 9;

RequestText RequestText::following(char **pSelectRequest) {
  char *buffer = bufferOf(pSelectRequest);
  return RequestText(buffer, buffer ? strnlen(buffer, REQUEST_TEXT_MAX) : 0);
}

static bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

/* Counts length bytes as asked for and not written. */
static size_t countedOn(size_t count, size_t length) {
  return length > SIZE_MAX - count ? SIZE_MAX : count + length;
}

/* A text that does not go in whole, or no buffer to take it. */
void RequestText::appendSlowly(const char *text, size_t length) {
  if (!text || length == 0) return;
  if (dropped_ != 0 || !buffer_) {
    /* Dropping already, or nowhere to write: only counted. */
    dropped_ = countedOn(dropped_, length);
    return;
  }
  /* The first byte dropped decides the cut: back off over the continuation
  ** bytes before it, so the kept text ends with a whole character. */
  size_t room = room_;
  memcpy(buffer_ + written_, text, room);
  size_t end = REQUEST_TEXT_MAX;
  char next = text[room];
  while (end > 0 && isContinuationByte(next)) next = buffer_[--end];
  dropped_ = countedOn(length - room, REQUEST_TEXT_MAX - end);
  written_ = end;
  room_ = 0;
  buffer_[end] = '\0';
}

bool RequestText::appendWhole(const char *text, size_t length) {
  if (!buffer_ || dropped_ != 0 || length > room_) return false;
  append(text, length);
  return true;
}

void RequestText::truncate(size_t length) {
  if (length > written_) length = written_;
  written_ = length;
  dropped_ = 0;
  room_ = buffer_ ? REQUEST_TEXT_MAX - length : 0;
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
** once, so that a value's bytes are each tested by one look-up.  The table
** for NUL-terminated values marks the NUL too: the scan that finds the next
** special byte finds the value's end as well, and the value is read once. */
struct LiteralSpecials {
  bool marked[UCHAR_MAX + 1] = {};
  explicit constexpr LiteralSpecials(bool stopAtNul) {
    for (const char c : {'\'', '&', '<', '>', '\r'}) marked[static_cast<unsigned char>(c)] = true;
    marked[0] = stopAtNul;
  }
  bool operator()(char c) const { return marked[static_cast<unsigned char>(c)]; }
};
static constexpr LiteralSpecials LITERAL_SPECIALS(false);
static constexpr LiteralSpecials LITERAL_STOPS(true);

/* Appends a NUL-terminated value's characters, the runs of plain ones whole. */
static void appendLiteralText(RequestText &out, const char *value) {
  const char *p = value;
  for (;;) {
    const char *at = p;
    while (!LITERAL_STOPS(*at)) ++at;
    out.append(p, static_cast<size_t>(at - p));
    if (*at == '\0') return;
    out.append(literalReference(*at));
    p = at + 1;
  }
}

/* The same for the length bytes at value; a NUL among them is plain. */
static void appendLiteralText(RequestText &out, const char *value, size_t length) {
  const char *p = value;
  const char *end = value + length;
  while (p < end) {
    const char *at = p;
    while (at < end && !LITERAL_SPECIALS(*at)) ++at;
    out.append(p, static_cast<size_t>(at - p));
    if (at == end) return;
    out.append(literalReference(*at));
    p = at + 1;
  }
}

void appendSqlLiteral(RequestText &out, const char *value, const char *markupBefore,
                      const char *markupAfter) {
  out.append('\'');
  out.append(markupBefore);
  if (value) appendLiteralText(out, value);
  out.append(markupAfter);
  out.append('\'');
}

void appendSqlLiteral(RequestText &out, const char *value, size_t length) {
  out.append('\'');
  if (value) appendLiteralText(out, value, length);
  out.append('\'');
}

SqlStatement::SqlStatement(char **pSelectRequest) : out_(RequestText::startOver(pSelectRequest)) {}

/* Keeps the origin of the longest value so far: what a statement too long
** for the buffer blames. */
void SqlStatement::noteValue(size_t before, const char *origin) {
  size_t length = out_.length() - before;
  if (origin && length > longestLength_) {
    longestLength_ = length;
    longestOrigin_ = origin;
  }
}

void SqlStatement::appendValue(const char *value, const char *origin) {
  size_t before = out_.length();
  appendSqlLiteral(out_, value, "", "");
  noteValue(before, origin);
}

void SqlStatement::appendValue(const char *value, const char *origin, const char *markupBefore,
                               const char *markupAfter) {
  size_t before = out_.length();
  appendSqlLiteral(out_, value, markupBefore, markupAfter);
  noteValue(before, origin);
}

void writeMessageCode(char **pSelectRequest, const char *key,
                      std::initializer_list<const char *> params) {
  RequestText code = RequestText::startOver(pSelectRequest);
  code.append(key);
  if (params.size() == 0) return;
  code.append('@');
  if (params.size() <= SINGLE_DIGIT_MAX) {
    code.append(static_cast<char>('0' + params.size())); /* every code this library writes */
  } else {
    char digits[COUNT_DIGITS_MAX];
    std::to_chars_result count = std::to_chars(digits, digits + sizeof digits, params.size());
    code.append(digits, static_cast<size_t>(count.ptr - digits));
  }
  for (const char *param : params) {
    code.append('@');
    code.append(param);
  }
}

void writeTooLongCode(char **pSelectRequest, const char *origin) {
  writeMessageCode(pSelectRequest, MSG_VALUE_TOO_LONG, {origin});
}

} /* namespace qexcli */
