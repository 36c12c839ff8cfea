/*
** qexcfgcodec.cpp - percent-encoding of configuration stream tokens.
**
** Only unreserved bytes travel raw, so an encoded token never holds a
** separator, a field mark, a quote, '&', '<', '>' or a control byte and the
** stream can sit inside SQL literals and XML text unchanged.
*/
#include "qexcfgcodec.h"

#include <climits>

namespace qexcls {

namespace {

const char HEX_DIGITS[] = "0123456789ABCDEF";
/* Bytes of an escape: the mark and two hex digits. */
const std::size_t ESCAPE_LENGTH = 3;

/* The bytes that travel raw, by value: one look a byte while encoding. */
struct UnreservedBytes {
  bool byByte[UCHAR_MAX + 1];
};

constexpr UnreservedBytes unreservedBytes() {
  UnreservedBytes table{};
  for (int c = 0; c <= UCHAR_MAX; ++c) {
    table.byByte[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '~' || c == '-';
  }
  return table;
}

constexpr UnreservedBytes UNRESERVED = unreservedBytes();

inline bool isUnreserved(unsigned char c) { return UNRESERVED.byByte[c]; }

/* Value of an upper-case hex digit, or -1. */
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

/* Tokens are short (names, keys, values of a few bytes): byte by byte into
** the caller's reserved room costs less than an append call per run. */
void cfgEncodeToken(const char *token, std::size_t length, std::string &out) {
  if (token == nullptr) return;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back(CFG_ESCAPE);
    out.push_back(HEX_DIGITS[c >> 4]);
    out.push_back(HEX_DIGITS[c & 0x0F]);
  }
}

bool cfgDecodeToken(const char *token, std::size_t length, std::string &out, const char **why) {
  const char *reason = nullptr;
  out.clear();
  for (std::size_t i = 0; i < length && reason == nullptr; ++i) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c != static_cast<unsigned char>(CFG_ESCAPE)) {
      reason = "byte that must be escaped";
      continue;
    }
    if (length - i < ESCAPE_LENGTH) {
      reason = "escape cut short";
      continue;
    }
    int high = hexValue(token[i + 1]);
    int low = hexValue(token[i + 2]);
    if (high < 0 || low < 0) {
      reason = "escape without two upper-case hex digits";
    } else if (high == 0 && low == 0) {
      reason = "escaped NUL byte";
    } else {
      out.push_back(static_cast<char>(high * 16 + low));
      i += ESCAPE_LENGTH - 1;
    }
  }
  if (reason != nullptr && why != nullptr) *why = reason;
  return reason == nullptr;
}

}  // namespace qexcls
