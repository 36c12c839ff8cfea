/*
** qexcliint.h - helpers shared by the command library's source files and
** exported by none of them.
*/
#ifndef QEX_CLI_QEXCLIINT_H
#define QEX_CLI_QEXCLIINT_H

#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "agt_cfg/qexstring.h"
#include "qexcliapi.h"
#include "qexclihost.h"

namespace qexcli {

/* Words 0 and 1 of a command line are the host's; the command's own start here. */
const int FIRST_COMMAND_WORD = 2;

/* Raises one of the host's one-character flags; a missing flag is left alone.
** The library never lowers a flag. */
inline void raiseFlag(char *flag) {
  if (flag) *flag = QEX_CLI_FLAG_RAISED;
}

/* Writes the general failure's message code without allocating: for when
** memory has run out. */
void writeFailureCode(char **pSelectRequest);

/* Nothing more to do when a guarded body fails. */
inline void nothingMore() {}

/* Runs the body of an exported function: the one way the library keeps
** exceptions off its C interface.  Memory that runs out inside the body (or
** any other exception, none of which is expected) ends the call with the
** general failure over the request text and the finished flag raised when
** one is handed over, then runs afterFailure, which must neither allocate
** nor throw; a body with a result then gives QEX_RC_FAILURE. */
template <typename Body, typename AfterFailure = void (*)()>
auto guarded(char **pSelectRequest, char *processed, Body body,
             AfterFailure afterFailure = nothingMore) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    writeFailureCode(pSelectRequest);
    raiseFlag(processed);
    afterFailure();
    if constexpr (!std::is_void_v<decltype(body())>) return QEX_RC_FAILURE;
  }
}

/* True when the host authorises the user: only the low byte of its answer counts. */
bool userAuthorised();

/* The deploy table's request up to its conditions, and the columns of its answer. */
const char *const DEPLOY_STATEMENT_HEAD =
    "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE";
const int DEPLOY_ANSWER_COLUMNS = 3;
const int DEPLOY_COLUMN_RETVAL = 0;
const int DEPLOY_COLUMN_RETMSGID = 1;
const int DEPLOY_COLUMN_RETMSGPARM = 2;

/* The node lookup's answer has one column, the product of each row; a node
** exists when it has a row. */
const int NODE_LOOKUP_COLUMNS = 1;

/* strcasecmp(a, b) == 0, false for a missing text. */
inline bool equalsIgnoringCase(const char *a, const char *b) {
  return a && b && strcasecmp(a, b) == 0;
}

/* True when a lower-case copy of text contains "password" or "snmp_community":
** such a word is never traced in clear. */
bool looksSecret(const char *text);

/* Copies value into a fixed field when it fits; false and nothing written
** otherwise.  Fields hold fieldSize - 1 characters. */
bool copyToField(char *field, size_t fieldSize, const char *value);

/* Copies into a fixed field, cut to fit (only for values that name nothing). */
void copyToFieldCut(char *field, size_t fieldSize, const char *value);

/* Zeroes and frees a heap text that may have held a secret. */
void wipeAndFree(char *text, size_t length);

/* Zeroes a string's characters before it goes away. */
void wipe(std::string &text);

/* Where a text splits: the head's start and end, and where the tail starts.
** Positions past the text mean "none". */
struct TextSplit {
  size_t headStart; /* text.size() when there is no head */
  size_t headEnd;   /* the first separator after the head, or text.size() */
  size_t tailStart; /* text.size() when there is no tail */
};
typedef TextSplit (*SplitRule)(std::string_view text);

/* A property item KEY=VALUE: leading '=' skipped, the key up to the next
** '=', the value everything after that one '='.  A value keeps every '='
** of its own, leading ones too: a password may begin with one. */
TextSplit splitItemText(std::string_view text);
/* A key SECTION.NAME: leading dots skipped, the section up to the next
** dot, the entry name everything after the run of dots that follows.
** With splitItemText, the item rule that splitPropertyItem exports. */
TextSplit splitKeyText(std::string_view text);

/* The run report's record of what the library placed.  None of these
** allocates or traces. */
void reportRunStarted();                     /* a first call of addsystem */
void reportRequest(int kind);                /* a request was written */
void reportStream(const char *stream);       /* the configuration stream placed */
void reportDeployAnswer(const char *retval, const char *retmsgid);
void reportRunEnded(const char *messageCode);
/* The kind of a deploy-table request for its command literal ("'DEPLOY'"). */
int requestKindOfCommand(const char *commandLiteral);

/*
** A text split by a rule.  The tail is read where it stands in the text,
** which must outlive this object: only the text up to the head's end is
** copied, to end the head, and that copy is wiped when the object goes.
*/
class SplitParts {
 public:
  SplitParts(const char *text, SplitRule rule);
  ~SplitParts();
  SplitParts(const SplitParts &) = delete;
  SplitParts &operator=(const SplitParts &) = delete;

  const char *head() const { return copy_.c_str() + headAt_; }
  const char *rest() const { return rest_; }
  bool hasHead() const { return hasHead_; }
  bool hasRest() const { return hasRest_; }
  /* The text up to the first separator that follows another character (the
  ** whole text when there is no head): what messages about it name. */
  const char *reportText() const { return copy_.c_str(); }

 private:
  std::string copy_; /* the text up to the head's end */
  size_t headAt_ = 0;
  const char *rest_ = "";
  bool hasHead_ = false;
  bool hasRest_ = false;
};

/* One property item KEY=VALUE; an empty value means none. */
class PropertyItem {
 public:
  explicit PropertyItem(const char *item) : parts_(item, splitItemText) {}

  const char *key() const { return parts_.head(); }
  const char *value() const { return parts_.rest(); }
  bool hasKey() const { return parts_.hasHead(); }
  bool hasValue() const { return parts_.hasRest(); }
  const char *reportText() const { return parts_.reportText(); }

 private:
  SplitParts parts_;
};

/* A key SECTION.NAME: the section, then the entry name. */
class QualifiedKey {
 public:
  explicit QualifiedKey(const char *key) : parts_(key, splitKeyText) {}

  const char *section() const { return parts_.head(); }
  const char *entry() const { return parts_.rest(); }
  bool hasEntry() const { return parts_.hasRest(); }
  const char *reportText() const { return parts_.reportText(); }

 private:
  SplitParts parts_;
};

/*
** A response value table, parsed through the host and released on every
** path.  A null element reads as an empty text.
*/
class ResponseTable {
 public:
  ResponseTable() = default;
  ~ResponseTable() { release(); }
  ResponseTable(const ResponseTable &) = delete;
  ResponseTable &operator=(const ResponseTable &) = delete;

  /* The host's result: 0 on success. */
  int parse(const char *response, int columns);
  int rows() const { return rows_; }
  /* The text at row and column; "" outside the table. */
  const char *cell(int row, int column) const {
    if (!values_ || row < 0 || row >= rows_ || column < 0 || column >= columns_) return "";
    const char *value = values_[row * columns_ + column];
    return value ? value : "";
  }
  /* Releases the table now (with deleteValuesArray); safe to call twice. */
  void release();

 private:

  char **values_ = nullptr;
  int rows_ = 0;
  int columns_ = 0;
  bool parsed_ = false;
};

} /* namespace qexcli */

/* The two deploy-table commands this command sends, as the request writers
** take them: ready SQL literals. */
#define DEPLOY_COMMAND_LITERAL    "'DEPLOY'"
#define SETCONFIG_COMMAND_LITERAL "'SETCONFIG'"

#endif /* QEX_CLI_QEXCLIINT_H */
