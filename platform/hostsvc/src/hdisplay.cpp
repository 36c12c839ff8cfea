/*
** hdisplay.cpp - the message display services a command calls:
** catalogue messages by key or id, and plain resource text.
*/
#include "hdisplay.h"

#include <cstring>
#include <new>

#include "hcatalog.h"
#include "hexport.h"
#include "hrender.h"

namespace qexh {

namespace {

// Turns a message key or id into one shown message. The C entry points pass through showByKey,
// which checks the key and source and then calls showMessage; that looks up the text, fills in the
// parameters and offers the result to the sink before writing to the console. When the lookup
// fails, showFallback builds a line from the id, file, reason and parameters instead.
// vOutputResourceData bypasses the catalogues and only joins the caller's texts.
constexpr const char *kDeployCatalog = "qex_ctrl_msg.xml";
/* How much of an unreadable key a fallback line repeats. */
constexpr size_t kMaxKeyShownBytes = 64;
constexpr int kMaxResourceTexts = 64;

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* The id part of a key: everything before the first '@'.  False when that
** is empty, too long or not made of letters and digits. */
bool idOfKey(const char *key, std::string *id) {
  if (key == nullptr) return false;
  size_t len = 0;
  while (key[len] != '\0' && key[len] != '@') {
    // The limit is tested before a further character is accepted: an id of kMaxMessageIdBytes
    // characters passes, one more fails. "009E@S" yields "009E".
    if (len >= kMaxMessageIdBytes || !isAlnum(key[len])) return false;
    len++;
  }
  if (len == 0) return false;
  id->assign(key, len);
  return true;
}

std::string shownKey(const char *key) {
  if (key == nullptr) return "(none)";
  return std::string(key, strnlen(key, kMaxKeyShownBytes));
}

// Returns -1 in every case, so callers can pass its result straight on as their own. The severity
// comes from the id, since there is no catalogue entry to ask.
int showFallback(const std::string &id, const char *file, const char *reason,
                 char *const *params, int count) {
  const std::string line = fallbackLine(id, file, reason, params, count);
  if (!toSink(id, severityOfId(id), line)) emitLine(isErrorSeverity(severityOfId(id)), line);
  return -1;
}

int showByKey(const char *key, const char *file, int source, char *const *params, int count,
              bool showId) {
  std::string id;
  if (!idOfKey(key, &id)) {
    // There is no usable id here, so a shortened copy of the key itself stands in its place.
    return showFallback(shownKey(key), file, "the message key is not readable", params, count);
  }
  if (source != QEXH_SOURCE_COMMAND) {
    return showFallback(id, file, "unknown message source", params, count);
  }
  return showMessage(id, file, params, count, showId);
}

/* Once per catalogue: without it every message of it is a fallback line. */
void warnMissingCatalog(const char *file) {
  std::string dir;
  // firstTimeMissing also delivers the directory searched, which the warning names.
  if (!firstTimeMissing(file, &dir)) return;
  const std::string line = std::string("Warning: the message catalogue ") + file +
                           " is missing from " + dir +
                           "; its messages are shown by id only. Point QEX_MSG_DIR (or the "
                           "host's --messages) at the catalogue directory.";
  if (!toSink("", 'W', line)) emitLine(true, line);
}

}  // namespace

char severityOfId(const std::string &id) {
  // "DPL1001E" gives E and "006I" gives I; an empty id or any other last letter counts as an
  // error.
  char last = id.empty() ? 'E' : id.back();
  return (last == 'I' || last == 'W') ? last : 'E';
}

int showMessage(const std::string &id, const char *file, char *const *params, int count,
                bool showId) {
  CatalogMessage message;
  CatalogStatus status = lookupMessage(file, id, &message);
  // The general warning precedes the fallback line, so the reader learns the cause before the
  // first message shown by id only.
  if (status == CatalogStatus::kMissing) warnMissingCatalog(file);
  if (status != CatalogStatus::kOk) {
    return showFallback(id, file, catalogStatusText(status), params, count);
  }
  const std::string text = substitute(message.text, params, count);
  // The sink gets prefix and id as a separate argument whatever showId says; showId matters only
  // for the console line.
  if (toSink(message.prefix + id, message.severity, text)) return 0;
  // The stream follows the severity stated in the catalogue, not the last letter of the id.
  emitLine(isErrorSeverity(message.severity), showId ? message.prefix + id + " " + text : text);
  return 0;
}

}  // namespace qexh

extern "C" int displayMsg(const char *msgKey, char **params, const char *msgFile, int source,
                          int paramCount, int flag) {
  try {
    return qexh::showByKey(msgKey, msgFile, source, params, paramCount, flag != 0);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

extern "C" int displayCliXmlMsg(const char *msgId, char **params, const char *msgFile,
                                int paramCount) {
  const char *file = msgFile != nullptr ? msgFile : qexh::kDeployCatalog;
  try {
    return qexh::showByKey(msgId, file, QEXH_SOURCE_COMMAND, params, paramCount, true);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

extern "C" int vOutputResourceData(char ***texts, int passThrough, int a, int b, char ***second,
                                   int c) {
  (void)passThrough; /* the caller's own tag; it does not change the output */
  // The counts are checked before any element is touched. The arrays must really hold a and b
  // entries, which cannot be verified here.
  if (texts == nullptr || *texts == nullptr || a < 1 || a > qexh::kMaxResourceTexts || b < 0 ||
      b > qexh::kMaxResourceTexts || (b > 0 && (second == nullptr || *second == nullptr))) {
    return QEXH_ERR_ARGUMENT;
  }
  if (c != QEXH_OUTPUT_STDOUT && c != QEXH_OUTPUT_STDERR) return QEXH_ERR_ARGUMENT;
  // Only the first entry of *second is used, however large b is; a null entry falls back to a
  // blank.
  const char *separator = (b > 0 && (*second)[0] != nullptr) ? (*second)[0] : " ";
  try {
    std::string block;
    for (int i = 0; i < a; i++) {
      if (i > 0) block += separator;
      // A null text adds nothing, but its separators remain: "x", NULL, "y" joined by a blank
      // gives "x", two blanks, "y".
      if ((*texts)[i] != nullptr) block += (*texts)[i];
      // emitText cuts at this size, so further texts could not be shown. Stopping only once the
      // limit is exceeded lets it notice the excess and add the ellipsis.
      if (block.size() > qexh::kMaxTextBytes) break;
    }
    qexh::emitText(c == QEXH_OUTPUT_STDERR, block);
  } catch (const std::bad_alloc &) {
    return QEXH_ERR_MEMORY;
  }
  return QEXH_OK;
}
