/*
** qexclireq.h - writing into the host's request buffer.
**
** The host's buffer holds QEX_CLI_REQUEST_SIZE bytes.  Statements are built
** in a SqlStatement (the one SQL-literal writer lives here) and written only
** when they fit; message codes are written cut to fit.  Nothing here ever
** writes past the buffer.
*/
#ifndef QEX_CLI_QEXCLIREQ_H
#define QEX_CLI_QEXCLIREQ_H

#include <initializer_list>
#include <string>

#include "qexclihost.h"

namespace qexcli {

/* Room for text in the host's buffer, its terminating NUL excluded. */
const size_t REQUEST_TEXT_MAX = QEX_CLI_REQUEST_SIZE - 1;

/* Most bytes one character of a value takes inside a literal ("&amp;"). */
const size_t LITERAL_CHARACTER_WIDTH_MAX = 5;

/* The host's request text, reached through the caller's pSelectRequest. */
class RequestText {
 public:
  explicit RequestText(char **pSelectRequest);

  bool valid() const { return buffer_ != nullptr; }
  const char *text() const { return buffer_ ? buffer_ : ""; }
  bool empty() const { return buffer_ == nullptr || buffer_[0] == '\0'; }

  void clear();
  /* Replaces the text; false and nothing changed when it does not fit. */
  bool assign(const std::string &text);
  /* Appends; false and nothing changed when the result would not fit. */
  bool append(const std::string &text);
  /* Replaces the text with as much of it as fits, cut at a character boundary. */
  void assignCut(const std::string &text);

 private:
  char *buffer_;
};

/*
** Appends value as an SQL string literal in the statement's XML text: quoted,
** every quote doubled, and "&", "<", ">" (and a carriage return) written as
** character references.  markupBefore and markupAfter are statement text of
** the caller's own (such as "&lt;NM&gt;") placed inside the quotes around the
** value as they stand.
*/
void appendSqlLiteral(std::string &out, const char *value, const char *markupBefore = "",
                      const char *markupAfter = "");
/* The same for the first length bytes of value (which need no NUL). */
void appendSqlLiteral(std::string &out, const char *value, size_t length);

/*
** One statement, built piece by piece with single blanks between pieces.
** Each value may name what it came from, so that a statement too long for
** the host's buffer can say which value made it so.
*/
class SqlStatement {
 public:
  SqlStatement();
  SqlStatement &word(const char *word);
  /* column = 'value' (spaced) */
  SqlStatement &condition(const char *column, const char *value, const char *origin = nullptr);
  /* column LIKE 'value', the value framed by pattern text of the caller's own
  ** (wildcards, markers) written as it stands */
  SqlStatement &like(const char *column, const char *patternBefore, const char *value,
                     const char *patternAfter, const char *origin = nullptr);
  /* column='value' (unspaced, opens a node status lookup) */
  SqlStatement &nodeCondition(const char *column, const char *value, const char *origin = nullptr);
  /* column = literal, inserted as passed (a command such as 'DEPLOY') */
  SqlStatement &rawCondition(const char *column, const char *literal);

  const std::string &text() const { return text_; }
  bool fits() const { return text_.size() <= REQUEST_TEXT_MAX; }
  /* What to blame when the statement does not fit: the origin of its longest
  ** value (a short value written last never takes the blame for a long one). */
  const char *overflowOrigin() const { return fits() ? "" : longestOrigin_; }

 private:
  void separate();
  void appendValue(const char *value, const char *origin, const char *markupBefore = "",
                   const char *markupAfter = "");

  std::string text_;
  const char *longestOrigin_ = "REQUEST";
  size_t longestLength_ = 0;
};

/* key ("009E@S"), then "@" count and "@" each parameter when there are any. */
std::string messageCode(const char *key, std::initializer_list<const char *> params);

/* Writes a message code over the request text, cut to fit. */
void writeMessageCode(char **pSelectRequest, const char *key,
                      std::initializer_list<const char *> params = {});

/* The code for a value too long for the room it must go into. */
void writeTooLongCode(char **pSelectRequest, const char *origin);

} /* namespace qexcli */

#endif /* QEX_CLI_QEXCLIREQ_H */
