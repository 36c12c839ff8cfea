/*
** hrender.h - turns catalogue texts and parameters into console lines.
*/
#ifndef HRENDER_H
#define HRENDER_H

#include <cstddef>
#include <string>

namespace qexh {

/* Placeholders run from {0} to {9}. */
constexpr int kMaxParams = 10;
/* Longest message line written, newline excluded; longer ones end in "...". */
constexpr size_t kMaxLineBytes = 4096;
/* Longest free text block written by emitText. */
constexpr size_t kMaxTextBytes = 65536;

/* How many of params can be read: none when params is NULL or count is
** negative, never more than kMaxParams. */
int usableParamCount(char *const *params, int count);

/* text with each {n} (n < count) replaced by parameter n; a placeholder
** without a parameter stays as written so the gap is visible. */
std::string substitute(const std::string &text, char *const *params, int count);

/* The line shown when a message cannot be found or read. */
std::string fallbackLine(const std::string &id, const char *file, const char *reason,
                         char *const *params, int count);

/* Writes one line to stderr or stdout: control characters made visible,
** length capped, newline added, stream flushed. */
void emitLine(bool toStderr, const std::string &line);

/* Like emitLine for a free text block: line breaks and tabs are kept. */
void emitText(bool toStderr, const std::string &text);

/* Hands a message to the sink the host set, if any; false when none is
** set and the caller writes it to the console itself. */
bool toSink(const std::string &id, char severity, const std::string &text);

/* True for E; messages of other severities go to stdout. */
inline bool isErrorSeverity(char severity) { return severity == 'E'; }

}  // namespace qexh

#endif /* HRENDER_H */
