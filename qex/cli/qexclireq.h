/*
** qexclireq.h - writing into the host's request buffer.
**
** The host's buffer holds QEX_CLI_REQUEST_SIZE bytes.  Every text goes in
** through RequestText, the one bounded appender: what does not fit is
** counted but never written, so nothing here ever writes past the buffer.
** Statements are written straight into the buffer by a SqlStatement (the one
** SQL-literal writer lives here); one that does not fit is replaced by its
** caller with a message code, and message codes are written cut to fit.
*/
#ifndef QEX_CLI_QEXCLIREQ_H
#define QEX_CLI_QEXCLIREQ_H

#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include "qexclihost.h"

namespace qexcli {

/* Room for text in the host's buffer, its terminating NUL excluded. */
const size_t REQUEST_TEXT_MAX = QEX_CLI_REQUEST_SIZE - 1;

/* Most bytes one character of a value takes inside a literal ("&amp;"). */
const size_t LITERAL_CHARACTER_WIDTH_MAX = 5;

/*
** The host's request text, reached through the caller's pSelectRequest.
** Appends write what fits and count the rest; once a byte has been dropped
** nothing more is written, and the text kept ends at a character boundary
** (a cut never splits a UTF-8 character).  A missing buffer takes nothing
** but still counts, so a statement's length is known either way.
*/
class RequestText {
 public:
  /* Starts the text over: it is empty from here on. */
  static RequestText startOver(char **pSelectRequest) {
    char *buffer = bufferOf(pSelectRequest);
    if (buffer) buffer[0] = '\0';
    return RequestText(buffer, 0);
  }
  /* Keeps the text there is; appends go after it. */
  static RequestText following(char **pSelectRequest);
  /* The text as it stands now; empty without a buffer.  Changes nothing. */
  static const char *textOf(char **pSelectRequest) {
    char *buffer = bufferOf(pSelectRequest);
    return buffer ? buffer : "";
  }

  bool valid() const { return buffer_ != nullptr; }
  /* What is written, NUL-terminated; empty without a buffer. */
  const char *text() const { return buffer_ ? buffer_ : ""; }
  /* Bytes asked for so far, the dropped ones included. */
  size_t length() const { return written_ + dropped_; }
  /* True while nothing asked for has been too much for the buffer. */
  bool fits() const { return length() <= REQUEST_TEXT_MAX; }

  /* Inline for the usual case, a text that fits: statements are written a
  ** few bytes at a time, and one test of the room left decides.  An empty
  ** text takes the slow path, which does nothing with it. */
  void append(const char *text, size_t length) {
    if (length - 1 >= room_ || !text) {
      appendSlowly(text, length);
      return;
    }
    memcpy(buffer_ + written_, text, length);
    written_ += length;
    room_ -= length;
    buffer_[written_] = '\0';
  }
  void append(const char *text) {
    if (text && text[0] != '\0') append(text, strlen(text));
  }
  void append(char c) {
    if (room_ == 0) {
      appendSlowly(&c, 1);
      return;
    }
    buffer_[written_++] = c;
    --room_;
    buffer_[written_] = '\0';
  }
  /* Appends text whole; false and nothing changed when it would not fit. */
  bool appendWhole(const char *text, size_t length);
  /* Goes back to an earlier length at which everything fitted. */
  void truncate(size_t length);

 private:
  RequestText(char *buffer, size_t length)
      : buffer_(buffer), written_(length), room_(buffer ? REQUEST_TEXT_MAX - length : 0) {}
  static char *bufferOf(char **pSelectRequest) {
    return pSelectRequest != nullptr ? *pSelectRequest : nullptr;
  }
  void appendSlowly(const char *text, size_t length);

  char *buffer_;
  size_t written_;     /* bytes in the buffer, a NUL after them */
  size_t room_;        /* bytes that still go in whole; 0 once one was dropped */
  size_t dropped_ = 0; /* bytes asked for and not written */
};

/*
** Appends value as an SQL string literal in the statement's XML text: quoted,
** every quote doubled, and "&", "<", ">" (and a carriage return) written as
** character references.  markupBefore and markupAfter are statement text of
** the caller's own (such as "&lt;NM&gt;") placed inside the quotes around the
** value as they stand.
*/
void appendSqlLiteral(RequestText &out, const char *value, const char *markupBefore = "",
                      const char *markupAfter = "");
/* The same for the first length bytes of value (which need no NUL). */
void appendSqlLiteral(RequestText &out, const char *value, size_t length);

/*
** One statement, written piece by piece with single blanks between pieces
** over the request text.  Each value may name what it came from, so that a
** statement too long for the host's buffer can say which value made it so.
** Values must not lie in the request buffer itself.
*/
class SqlStatement {
 public:
  explicit SqlStatement(char **pSelectRequest);
  SqlStatement &word(const char *word) {
    separate();
    out_.append(word);
    return *this;
  }
  /* column = 'value' (spaced) */
  SqlStatement &condition(const char *column, const char *value, const char *origin = nullptr) {
    separate();
    out_.append(column);
    out_.append(" = ");
    appendValue(value, origin);
    return *this;
  }
  /* column LIKE 'value', the value framed by pattern text of the caller's own
  ** (wildcards, markers) written as it stands */
  SqlStatement &like(const char *column, const char *patternBefore, const char *value,
                     const char *patternAfter, const char *origin = nullptr) {
    separate();
    out_.append(column);
    out_.append(" LIKE ");
    appendValue(value, origin, patternBefore, patternAfter);
    return *this;
  }
  /* column='value' (unspaced, opens a node status lookup) */
  SqlStatement &nodeCondition(const char *column, const char *value, const char *origin = nullptr) {
    separate();
    out_.append(column);
    out_.append('=');
    appendValue(value, origin);
    return *this;
  }
  /* column = literal, inserted as passed (a command such as 'DEPLOY') */
  SqlStatement &rawCondition(const char *column, const char *literal) {
    separate();
    out_.append(column);
    out_.append(" = ");
    out_.append(literal);
    return *this;
  }

  bool fits() const { return out_.fits(); }
  /* True when the whole statement is in the host's buffer. */
  bool written() const { return out_.valid() && out_.fits(); }
  /* What to blame when the statement does not fit: the origin of its longest
  ** value (a short value written last never takes the blame for a long one). */
  const char *overflowOrigin() const { return fits() ? "" : longestOrigin_; }

 private:
  void separate() {
    if (out_.length() > 0) out_.append(' ');
  }
  /* A value's literal; the pattern form only where a caller frames it. */
  void appendValue(const char *value, const char *origin);
  void appendValue(const char *value, const char *origin, const char *markupBefore,
                   const char *markupAfter);
  void noteValue(size_t before, const char *origin);

  RequestText out_;
  const char *longestOrigin_ = "REQUEST";
  size_t longestLength_ = 0;
};

/* Writes key ("009E@S") over the request text, then "@" count and "@" each
** parameter when there are any, cut to fit.  Parameters must not lie in the
** request buffer itself. */
void writeMessageCode(char **pSelectRequest, const char *key,
                      std::initializer_list<const char *> params = {});

/* The code for a value too long for the room it must go into. */
void writeTooLongCode(char **pSelectRequest, const char *origin);

} /* namespace qexcli */

#endif /* QEX_CLI_QEXCLIREQ_H */
