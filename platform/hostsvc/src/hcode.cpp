/*
** hcode.cpp - reads the message codes that commands leave for the host
** ("009E@S@1@node1") and shows the message they name.
*/
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hcatalog.h"
#include "hdisplay.h"
#include "hexport.h"
#include "hrender.h"
#include "qexclihost.h"

namespace {

/* A code lives in the host's request buffer, so it is never longer. */
constexpr size_t kMaxCodeBytes = QEX_CLI_REQUEST_SIZE;
/* How much of an unreadable code the fallback line repeats. */
constexpr size_t kMaxCodeShownBytes = 200;
constexpr size_t kCodeDigits = 3;
// Two digits are enough for the largest count, QEXH_MAX_MESSAGE_PARAMS, and keep the sum in
// readParams from overflowing.
constexpr size_t kMaxCountDigits = 2;
/* The digits, the severity letter, '@' and the file letter. */
constexpr size_t kCodeHeadBytes = kCodeDigits + 3;
// In "009E@S" the digits fill offsets 0 to 2, the severity is at 3, '@' at 4 and the file letter
// at 5.
constexpr size_t kSeverityAt = kCodeDigits;
constexpr size_t kFileSeparatorAt = kCodeDigits + 1;
constexpr size_t kFileLetterAt = kCodeDigits + 2;

constexpr const char *kDefaultCommandCatalog = QEX_ADDSYSTEM_CATALOG;
constexpr const char *kHostCatalog = "qexcli_msg.xml";

// "009E@S@1@node1" is read into id "009E", the catalogue file that S stands for, and the single
// parameter "node1".
struct MessageCode {
  std::string id;        /* "009E" */
  std::string file;
  std::vector<std::string> params;
};

/* The catalogue of the running command, named by the letter S. */
struct CommandCatalog {
  std::mutex mutex;
  std::string file = kDefaultCommandCatalog;
};

CommandCatalog &commandCatalog() {
  static CommandCatalog c;
  return c;
}

// The name is copied while the lock is held, so a later QEXH_SetCommandCatalog does not disturb a
// code already being shown.
bool catalogOfLetter(char letter, std::string *file) {
  switch (letter) {
    case 'S': {
      CommandCatalog &c = commandCatalog();
      std::lock_guard<std::mutex> lock(c.mutex);
      *file = c.file;
      return true;
    }
    case 'C':
      *file = kHostCatalog;
      return true;
    default:
      return false;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/* "NNNL@F": three digits, a severity letter, '@' and a file letter. */
bool readHead(const char *code, size_t len, MessageCode *out) {
  // All fixed offsets below lie within these six bytes, so this test must come first.
  if (len < kCodeHeadBytes) return false;
  for (size_t i = 0; i < kCodeDigits; i++) {
    if (!isDigit(code[i])) return false;
  }
  char severity = code[kSeverityAt];
  if (severity != 'E' && severity != 'I' && severity != 'W') return false;
  if (code[kFileSeparatorAt] != '@') return false;
  if (!catalogOfLetter(code[kFileLetterAt], &out->file)) return false;
  out->id.assign(code, kSeverityAt + 1);
  return true;
}

/* "@n@p1@...@pn"; the last parameter keeps every '@' after it. */
bool readParams(const char *rest, MessageCode *out) {
  // A code may end after its file letter; it then has no parameters.
  if (*rest == '\0') return true;
  if (*rest != '@') return false;
  rest++;
  int count = 0;
  size_t digits = 0;
  while (isDigit(*rest)) {
    if (++digits > kMaxCountDigits) return false;
    count = count * 10 + (*rest - '0');
    rest++;
  }
  if (digits == 0 || count > QEXH_MAX_MESSAGE_PARAMS) return false;
  // "@0" is accepted only when nothing follows it.
  if (count == 0) return *rest == '\0';
  for (int i = 0; i < count; i++) {
    if (*rest != '@') return false;
    rest++;
    // Each parameter but the last ends at the next '@'. So "@2@a@b@c" gives "a" and "b@c", while
    // "@2@a" fails because no '@' closes the first one.
    const char *end = (i + 1 < count) ? strchr(rest, '@') : rest + strlen(rest);
    if (end == nullptr) return false;
    out->params.emplace_back(rest, static_cast<size_t>(end - rest));
    rest = end;
  }
  return true;
}

// On false, out may be partly filled and must not be used. The length check also ensures that a
// terminating zero lies within the limit before readParams walks the string.
bool readCode(const char *code, MessageCode *out) {
  if (code == nullptr) return false;
  size_t len = strnlen(code, kMaxCodeBytes + 1);
  if (len > kMaxCodeBytes) return false;
  return readHead(code, len, out) && readParams(code + kCodeHeadBytes, out);
}

// Returns -1 for an unreadable code; otherwise the result follows the severity letter of the id,
// even if showMessage had to use a fallback line.
int showCode(const char *code) {
  MessageCode parsed;
  if (!readCode(code, &parsed)) {
    std::string shown = code != nullptr ? std::string(code, strnlen(code, kMaxCodeShownBytes))
                                        : std::string("(none)");
    const std::string line = "Unreadable message code [" + shown + "]";
    if (!qexh::toSink("", 'E', line)) qexh::emitLine(true, line);
    return -1;
  }
  std::vector<char *> params;
  // These pointers refer to the strings inside parsed.params, which must stay unchanged until
  // showMessage returns.
  for (std::string &p : parsed.params) params.push_back(&p[0]);
  qexh::showMessage(parsed.id, parsed.file.c_str(), params.empty() ? nullptr : params.data(),
                    static_cast<int>(params.size()), true);
  return qexh::isErrorSeverity(qexh::severityOfId(parsed.id)) ? 1 : 0;
}

}  // namespace

extern "C" int QEXH_SetCommandCatalog(const char *file) {
  // Refusing a bad name here leaves the current setting as it was.
  if (file != nullptr && !qexh::isPlainFileName(file)) return QEXH_ERR_ARGUMENT;
  try {
    CommandCatalog &c = commandCatalog();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.file = file != nullptr ? file : kDefaultCommandCatalog;
  } catch (const std::bad_alloc &) {
    return QEXH_ERR_MEMORY;
  }
  return QEXH_OK;
}

extern "C" int QEXH_DisplayMessageCode(const char *code) {
  try {
    // Memory shortage is turned into -1, since a C caller cannot handle a C++ exception.
    return showCode(code);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
