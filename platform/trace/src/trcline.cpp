/*
** trcline.cpp - building one trace line.
**
** Shape: "2026-12-23 09:14:03.120 file.cpp point(212): text\n".  The records
** come from traced code, so every pointer and length is treated as suspect.
*/
#include "trcline.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

namespace qextrc {
namespace {

constexpr const char kUnknown[] = "?";

/* A counted text from a record, cut at the first NUL and at limit. */
struct Field {
  const char *text;
  int length;
};

Field recordField(const char *text, int32_t length, size_t limit) {
  if (text == nullptr || length <= 0) return Field{kUnknown, 1};
  size_t n = strnlen(text, static_cast<size_t>(length) < limit ? static_cast<size_t>(length) : limit);
  if (n == 0) return Field{kUnknown, 1};
  return Field{text, static_cast<int>(n)};
}

Field baseName(const TRC1_Unit *unit) {
  if (unit == nullptr) return Field{kUnknown, 1};
  Field path = recordField(unit->file, unit->fileLength, kPathMax);
  const char *start = path.text;
  for (int i = 0; i < path.length; ++i) {
    if (path.text[i] == '/') start = path.text + i + 1;
  }
  int n = static_cast<int>(path.text + path.length - start);
  if (n == 0) return Field{kUnknown, 1};
  if (static_cast<size_t>(n) > kFieldMax) n = static_cast<int>(kFieldMax);
  return Field{start, n};
}

/* Appends what fits; returns the new used length (never past cap - 1). */
size_t appendFormatted(size_t cap, size_t used, int written) {
  if (written < 0) return used;
  size_t room = cap - used;
  return (static_cast<size_t>(written) >= room) ? cap - 1 : used + static_cast<size_t>(written);
}

size_t formatPrefix(char *buf, size_t cap, const TRC1_Entry *entry, int line) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    now.tv_sec = 0;
    now.tv_nsec = 0;
  }
  struct tm local;
  if (localtime_r(&now.tv_sec, &local) == nullptr) memset(&local, 0, sizeof local);
  Field file = baseName(entry->unit);
  Field point = recordField(entry->name, entry->nameLength, kFieldMax);
  int written = snprintf(buf, cap, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %.*s %.*s(%d): ",
                         local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, static_cast<long>(now.tv_nsec / 1000000L),
                         file.length, file.text, point.length, point.text, line);
  return appendFormatted(cap, 0, written);
}

}  // namespace

size_t formatLine(char *buf, size_t cap, const TRC1_Entry *entry, int line, const char *format,
                  va_list args) {
  if (buf == nullptr || cap < 2 || entry == nullptr) return 0;
  /* Keep one byte for the newline that ends every line. */
  size_t body = cap - 1;
  size_t used = formatPrefix(buf, body, entry, line);
  if (format != nullptr && used + 1 < body) {
    int written = vsnprintf(buf + used, body - used, format, args);
    used = appendFormatted(body, used, written);
  }
  buf[used] = '\n';
  return used + 1;
}

}  // namespace qextrc
