/*
** hrender.cpp - placeholder substitution and the console line writer.
**
** Parameters often come from the server, so every line is cleaned of
** control characters before it reaches a terminal.
*/
#include "hrender.h"

#include <cstdio>
#include <utility>

#include "hexport.h"

namespace qexh {

namespace {

// Builds message lines and writes them out. substitute and fallbackLine produce text of limited
// size; toSink hands text to a host's sink when one is set and otherwise returns false, which
// tells the caller to write to the console. emitText makes that choice itself, whereas callers of
// emitLine must try toSink first. Both writers limit the input, replace control characters,
// shorten with an ellipsis and end in writeOut.
constexpr const char kEllipsis[] = "...";
constexpr size_t kEllipsisBytes = sizeof(kEllipsis) - 1;

QEXH_MessageSink g_sink = nullptr;
void *g_sinkContext = nullptr;
constexpr const char *kNullParam = "(null)";

/* Stops building far beyond what emitLine keeps. */
constexpr size_t kBuildLimit = 2 * kMaxLineBytes;

// The size is tested before each byte, so a string already at the limit gains nothing.
void appendBounded(std::string *out, const char *text) {
  for (const char *p = text; *p != '\0' && out->size() < kBuildLimit; p++) out->push_back(*p);
}

// UTF-8 bytes after the first of a sequence have the form 10xxxxxx.
bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

void capLength(std::string *line, size_t maxBytes) {
  if (line->size() <= maxBytes) return;
  // Room is kept for the ellipsis. With maxBytes 10, keep starts at 7; if byte 7 continues a
  // character begun at byte 6, keep drops to 6 and the result is 9 bytes long.
  size_t keep = maxBytes - kEllipsisBytes;
  /* Cut before a whole UTF-8 sequence, not inside one. */
  while (keep > 0 && isContinuationByte(static_cast<unsigned char>((*line)[keep]))) keep--;
  line->resize(keep);
  line->append(kEllipsis);
}

// Replaces byte for byte, so the length stays the same. Bytes from 0x80 up are left alone, as they
// may belong to UTF-8 characters.
void makeVisible(std::string *line, bool keepBreaks) {
  for (char &ch : *line) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (keepBreaks && (c == '\t' || c == '\n')) continue;
    if (c == '\t' || c == '\n' || c == '\r') {
      ch = ' ';
    } else if (c < 0x20 || c == 0x7F) {
      ch = '?';
    }
  }
}

void writeOut(bool toStderr, std::string shown) {
  // Text that already ends in a line break gets no second one.
  if (shown.empty() || shown.back() != '\n') shown.push_back('\n');
  FILE *stream = toStderr ? stderr : stdout;
  fwrite(shown.data(), 1, shown.size(), stream);
  // Flushing at once keeps lines on stdout and stderr in the order in which they were issued.
  fflush(stream);
}

}  // namespace

bool toSink(const std::string &id, char severity, const std::string &text) {
  if (g_sink == nullptr) return false;
  g_sink(id.c_str(), severity, text.substr(0, kMaxTextBytes).c_str(), g_sinkContext);
  return true;
}

void emitLine(bool toStderr, const std::string &line) {
  std::string shown = line.substr(0, kBuildLimit);
  makeVisible(&shown, false);
  capLength(&shown, kMaxLineBytes);
  writeOut(toStderr, std::move(shown));
}

void emitText(bool toStderr, const std::string &text) {
  if (toSink("", toStderr ? 'E' : 'I', text)) return;
  // One byte beyond the limit is kept on purpose: it is how capLength sees that text was cut and
  // adds the ellipsis.
  std::string shown = text.substr(0, kMaxTextBytes + 1);
  makeVisible(&shown, true);
  capLength(&shown, kMaxTextBytes);
  writeOut(toStderr, std::move(shown));
}

// A null array or negative count means no parameters; larger counts are cut to kMaxParams, so
// callers may index below the result.
int usableParamCount(char *const *params, int count) {
  if (params == nullptr || count < 0) return 0;
  return count > kMaxParams ? kMaxParams : count;
}

std::string substitute(const std::string &text, char *const *params, int count) {
  int usable = usableParamCount(params, count);
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < kBuildLimit; i++) {
    bool placeholder = text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '0' &&
                       text[i + 1] <= '9' && text[i + 2] == '}';
    int index = placeholder ? text[i + 1] - '0' : -1;
    // A placeholder without a parameter stays visible: "Node {0} of {1}" with only "n1" becomes
    // "Node n1 of {1}". Inserted text is not scanned again, so a "{1}" inside a parameter stays
    // literal.
    if (placeholder && index < usable) {
      appendBounded(&out, params[index] != nullptr ? params[index] : "");
      // Together with the loop's own step this passes over the three characters of the
      // placeholder.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string fallbackLine(const std::string &id, const char *file, const char *reason,
                         char *const *params, int count) {
  std::string line = "Message ";
  appendBounded(&line, id.empty() ? "(none)" : id.c_str());
  line += " of ";
  appendBounded(&line, file != nullptr ? file : "(no file)");
  line += " cannot be shown (";
  appendBounded(&line, reason);
  line += ")";
  int usable = usableParamCount(params, count);
  if (usable > 0) line += "; parameters:";
  for (int i = 0; i < usable; i++) {
    line += " [";
    // Null parameters are named here, unlike in substitute where they become empty, because this
    // line has to show what the caller passed.
    appendBounded(&line, params[i] != nullptr ? params[i] : kNullParam);
    line += "]";
  }
  return line;
}

}  // namespace qexh

extern "C" void QEXH_SetMessageSink(QEXH_MessageSink sink, void *context) {
  qexh::g_sink = sink;
  // Without a sink the context is dropped too, so no pointer to the host's data is kept.
  qexh::g_sinkContext = sink != nullptr ? context : nullptr;
}
