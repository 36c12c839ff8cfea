/*
** trcline.h - building one trace line: time, file, trace point, line, text.
*/
#ifndef TRCLINE_H
#define TRCLINE_H

#include <stdarg.h>
#include <stddef.h>

#include "trc1.h"

namespace qextrc {

/* Longest line written, newline included; longer text is cut. */
constexpr size_t kLineMax = 4096;

/* Longest file base name or trace point name put into a line. */
constexpr size_t kFieldMax = 256;

/* Longest source path looked at when finding the base name. */
constexpr size_t kPathMax = 4096;

/*
** Formats the whole line into buf (cap bytes, at least kLineMax is sensible)
** and returns its length; the line always ends with '\n'.  Returns 0 when
** buf is unusable.
*/
size_t formatLine(char *buf, size_t cap, const TRC1_Entry *entry, int line, const char *format,
                  va_list args);

}  // namespace qextrc

#endif /* TRCLINE_H */
