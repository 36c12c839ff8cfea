/*
** trclevel.cpp - reading a trace level setting.
**
** Accepted: "off", "all", a comma list of "flow", "detail", "error" (any
** case, blanks around words ignored), or a mask in decimal or 0x hex.
*/
#include "trclevel.h"

#include <string.h>
#include <strings.h>

#include "trc1.h"

namespace qextrc {
namespace {

// Works out to 0xC1 (0x01 | 0x40 | 0x80); a numeric mask may also set bits outside it.
constexpr int32_t kLevelAll = TRC1_LEVEL_DETAIL | TRC1_LEVEL_FLOW | TRC1_LEVEL_ERROR;

struct LevelName {
  const char *name;
  int32_t bits;
};

constexpr LevelName kLevelNames[] = {
    {"flow", TRC1_LEVEL_FLOW},
    {"detail", TRC1_LEVEL_DETAIL},
    {"error", TRC1_LEVEL_ERROR},
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

/* Narrows [*begin, *end) past leading and trailing blanks. */
void trim(const char **begin, const char **end) {
  while (*begin < *end && isBlank(**begin)) ++*begin;
  while (*end > *begin && isBlank((*end)[-1])) --*end;
}

// The text is not NUL-terminated at end, so the lengths must match before strncasecmp runs; this
// also keeps "flo" from matching "flow".
bool wordIs(const char *begin, const char *end, const char *word) {
  size_t n = static_cast<size_t>(end - begin);
  return n == strlen(word) && strncasecmp(begin, word, n) == 0;
}

int digitValue(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return (v >= 0 && static_cast<unsigned>(v) < base) ? v : -1;
}

/* Decimal, or hex after 0x; no sign, no octal, no trailing junk. */
bool parseMask(const char *begin, const char *end, int32_t *level) {
  unsigned base = 10;
  // A bare "0x" is too short for this branch, stays decimal and is refused at the 'x'.
  if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
    base = 16;
    begin += 2;
  }
  if (begin == end) return false;
  uint32_t value = 0;
  for (const char *p = begin; p < end; ++p) {
    int d = digitValue(*p, base);
    if (d < 0) return false;
    // Tested before multiplying, so value cannot wrap. In decimal, after 214748364 a 7 passes,
    // since (2147483647 - 7) / 10 is 214748364, but an 8 lowers the bound to 214748363 and is
    // refused.
    if (value > (kLevelMaskMax - static_cast<uint32_t>(d)) / base) return false;
    value = value * base + static_cast<uint32_t>(d);
  }
  *level = static_cast<int32_t>(value);
  return true;
}

// ORs the bits of each word, so "flow, error" gives 0xC0. *level is written only once every word
// is known.
bool parseNames(const char *begin, const char *end, int32_t *level) {
  int32_t bits = 0;
  const char *word = begin;
  // Includes word == end, so the empty word after a trailing comma is still examined and "flow,"
  // is refused.
  while (word <= end) {
    const char *comma = static_cast<const char *>(memchr(word, ',', static_cast<size_t>(end - word)));
    const char *wordEnd = comma ? comma : end;
    const char *b = word;
    const char *e = wordEnd;
    trim(&b, &e);
    bool known = false;
    for (const LevelName &n : kLevelNames) {
      if (wordIs(b, e, n.name)) {
        bits |= n.bits;
        known = true;
        break;
      }
    }
    if (!known) return false;
    if (!comma) break;
    word = comma + 1;
  }
  *level = bits;
  return true;
}

}  // namespace

bool parseLevel(const char *levelText, int32_t *level) {
  if (level == nullptr) return false;
  if (levelText == nullptr) {
    *level = 0;
    return true;
  }
  // Scanning one character past the limit tells a setting of exactly 256 characters from a longer
  // one.
  size_t len = strnlen(levelText, static_cast<size_t>(kLevelSpecMax) + 1);
  if (len > static_cast<size_t>(kLevelSpecMax)) return false;
  const char *begin = levelText;
  const char *end = levelText + len;
  trim(&begin, &end);
  if (begin == end || wordIs(begin, end, "off")) {
    *level = 0;
    return true;
  }
  // Like "off", matched only as the whole setting; inside a list, as in "flow,all", it is an
  // unknown name.
  if (wordIs(begin, end, "all")) {
    *level = kLevelAll;
    return true;
  }
  if (*begin >= '0' && *begin <= '9') return parseMask(begin, end, level);
  return parseNames(begin, end, level);
}

}  // namespace qextrc
