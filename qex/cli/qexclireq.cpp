/*
** qexclireq.cpp - the bounded request-text writer and the SQL-literal writer.
*/
#include "qexclireq.h"

#include <string.h>

#include "qexclimsg.h"

namespace qexcli {

RequestText::RequestText(char **pSelectRequest)
    : buffer_(pSelectRequest != nullptr ? *pSelectRequest : nullptr) {}

void RequestText::clear() {
  if (buffer_) buffer_[0] = '\0';
}

bool RequestText::assign(const std::string &text) {
  if (!buffer_ || text.size() > REQUEST_TEXT_MAX) return false;
  memcpy(buffer_, text.c_str(), text.size() + 1);
  return true;
}

bool RequestText::append(const std::string &text) {
  if (!buffer_) return false;
  size_t used = strnlen(buffer_, REQUEST_TEXT_MAX);
  if (text.size() > REQUEST_TEXT_MAX - used) return false;
  memcpy(buffer_ + used, text.c_str(), text.size() + 1);
  return true;
}

/* Backs off over UTF-8 continuation bytes so a cut never splits a character. */
static size_t characterBoundary(const std::string &text, size_t length) {
  while (length > 0 && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    --length;
  }
  return length;
}

void RequestText::assignCut(const std::string &text) {
  if (!buffer_) return;
  size_t length = text.size();
  if (length > REQUEST_TEXT_MAX) length = characterBoundary(text, REQUEST_TEXT_MAX);
  memcpy(buffer_, text.data(), length);
  buffer_[length] = '\0';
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

/* Room a statement starts with: a deploy request with a short context fits. */
static const size_t STATEMENT_INITIAL_ROOM = 512;

/* Appends the literal's characters, the runs of plain ones whole. */
static void appendLiteralText(std::string &out, const char *value, size_t length) {
  const char *p = value;
  const char *end = value + length;
  while (p < end) {
    const char *plain = p;
    while (p < end && literalReference(*p) == nullptr) ++p;
    out.append(plain, static_cast<size_t>(p - plain));
    if (p < end) out += literalReference(*p++);
  }
}

void appendSqlLiteral(std::string &out, const char *value, const char *markupBefore,
                      const char *markupAfter) {
  out += '\'';
  out += markupBefore ? markupBefore : "";
  if (value) appendLiteralText(out, value, strlen(value));
  out += markupAfter ? markupAfter : "";
  out += '\'';
}

void appendSqlLiteral(std::string &out, const char *value, size_t length) {
  out += '\'';
  if (value) appendLiteralText(out, value, length);
  out += '\'';
}

SqlStatement::SqlStatement() { text_.reserve(STATEMENT_INITIAL_ROOM); }

void SqlStatement::separate() {
  if (!text_.empty()) text_ += ' ';
}

void SqlStatement::appendValue(const char *value, const char *origin, const char *markupBefore,
                               const char *markupAfter) {
  size_t before = text_.size();
  appendSqlLiteral(text_, value, markupBefore, markupAfter);
  size_t length = text_.size() - before;
  if (origin && length > longestLength_) {
    longestLength_ = length;
    longestOrigin_ = origin;
  }
}

SqlStatement &SqlStatement::word(const char *word) {
  separate();
  text_ += word;
  return *this;
}

SqlStatement &SqlStatement::condition(const char *column, const char *value, const char *origin) {
  separate();
  text_ += column;
  text_ += " = ";
  appendValue(value, origin);
  return *this;
}

SqlStatement &SqlStatement::like(const char *column, const char *patternBefore, const char *value,
                                 const char *patternAfter, const char *origin) {
  separate();
  text_ += column;
  text_ += " LIKE ";
  appendValue(value, origin, patternBefore, patternAfter);
  return *this;
}

SqlStatement &SqlStatement::nodeCondition(const char *column, const char *value,
                                          const char *origin) {
  separate();
  text_ += column;
  text_ += '=';
  appendValue(value, origin);
  return *this;
}

SqlStatement &SqlStatement::rawCondition(const char *column, const char *literal) {
  separate();
  text_ += column;
  text_ += " = ";
  text_ += literal ? literal : "";
  return *this;
}

std::string messageCode(const char *key, std::initializer_list<const char *> params) {
  std::string code = key;
  if (params.size() > 0) {
    code += '@';
    code += std::to_string(params.size());
    for (const char *param : params) {
      code += '@';
      code += param ? param : "";
    }
  }
  return code;
}

void writeMessageCode(char **pSelectRequest, const char *key,
                      std::initializer_list<const char *> params) {
  RequestText(pSelectRequest).assignCut(messageCode(key, params));
}

void writeTooLongCode(char **pSelectRequest, const char *origin) {
  writeMessageCode(pSelectRequest, MSG_VALUE_TOO_LONG, {origin});
}

} /* namespace qexcli */
