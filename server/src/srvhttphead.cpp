/*
** srvhttphead.cpp - strict checks of a raw request head.
*/
#include "srvhttphead.h"

#include <strings.h>

namespace qexsrv {

namespace {

/* A length with more digits cannot be a body we accept, and cannot overflow. */
constexpr size_t kMaxLengthDigits = 18;

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds ASCII upper case onto lower case, so 'A' (0x41) becomes 'a' (0x61). The
  // neighbours stay out: '@' becomes 0x60, just below 'a', and '[' becomes 0x7b, just above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

/* Visible characters, bytes above 0x7f, space and tab. */
bool isValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// The sizes are compared first because a string_view carries no closing NUL; strncasecmp then
// stays within n bytes on both sides.
bool equalsNoCase(std::string_view a, const char *b) {
  size_t n = 0;
  while (b[n] != '\0') n++;
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The constant false lets a check store its reason and leave in one return statement. A null why
// drops the reason.
bool fail(std::string *why, const char *text) {
  if (why != nullptr) *why = text;
  return false;
}

/* METHOD SP TARGET SP HTTP/1.x, single spaces. */
bool checkRequestLine(std::string_view line, std::string *why) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return fail(why, "no method");
  for (size_t i = 0; i < sp1; i++) {
    if (!isTokenChar(static_cast<unsigned char>(line[i]))) return fail(why, "bad method");
  }
  size_t sp2 = line.find(' ', sp1 + 1);
  // An sp2 right after sp1 means two spaces in a row, hence an empty target.
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return fail(why, "no target");
  for (size_t i = sp1 + 1; i < sp2; i++) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= 0x20 || c >= 0x7f) return fail(why, "bad target");
  }
  // Everything after the second space counts as the version, so a third space or a trailing blank
  // fails the exact comparison below.
  std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail(why, "bad version");
  return true;
}

}  // namespace

HeadScan scanHead(std::string_view bytes, size_t from, size_t *headBytes) {
  // Steps back one byte, since a CR that ended the earlier call could not be judged until its
  // follower came. With from = 10 the scan starts at index 9.
  for (size_t i = from > 0 ? from - 1 : 0; i < bytes.size(); i++) {
    const char c = bytes[i];
    if (c == '\0') return HeadScan::kBad;
    if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) return HeadScan::kBad;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] != '\n') return HeadScan::kBad;
    // Each LF is already known to follow a CR, so an LF two bytes back is enough to prove CR LF CR
    // LF.
    if (c == '\n' && i >= 3 && bytes[i - 2] == '\n') {
      *headBytes = i + 1;
      return HeadScan::kComplete;
    }
  }
  return HeadScan::kIncomplete;
}

bool checkHead(std::string_view head, std::string *why) {
  size_t end = head.find("\r\n");
  if (end == std::string_view::npos) return fail(why, "no request line");
  if (!checkRequestLine(head.substr(0, end), why)) return false;
  int lengths = 0, encodings = 0, hosts = 0;
  for (size_t at = end + 2; at < head.size();) {
    size_t eol = head.find("\r\n", at);
    if (eol == std::string_view::npos) return fail(why, "unterminated line");
    std::string_view line = head.substr(at, eol - at);
    at = eol + 2;
    // The blank line that ends the head; no header is looked for after it.
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return fail(why, "folded header line");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail(why, "header without a name");
    std::string_view name = line.substr(0, colon);
    // A blank before the colon, as in "Host : x", fails here too, because a space is no token
    // character.
    for (unsigned char c : name) {
      if (!isTokenChar(c)) return fail(why, "bad header name");
    }
    std::string_view value = line.substr(colon + 1);
    for (unsigned char c : value) {
      if (!isValueChar(c)) return fail(why, "control character in a header");
    }
    value = trimBlanks(value);
    if (equalsNoCase(name, "Content-Length")) {
      // A repeat is refused even when both values are equal.
      if (++lengths > 1) return fail(why, "Content-Length repeated");
      if (value.empty() || value.size() > kMaxLengthDigits) return fail(why, "bad Content-Length");
      for (char c : value) {
        if (c < '0' || c > '9') return fail(why, "bad Content-Length");
      }
    } else if (equalsNoCase(name, "Transfer-Encoding")) {
      if (++encodings > 1) return fail(why, "Transfer-Encoding repeated");
      // The whole value must match, so a list such as "gzip, chunked" is refused.
      if (!equalsNoCase(value, "chunked")) return fail(why, "unsupported Transfer-Encoding");
    } else if (equalsNoCase(name, "Host")) {
      if (++hosts > 1) return fail(why, "Host repeated");
    }
  }
  // Checked after the loop because the two headers may come in either order.
  if (lengths > 0 && encodings > 0) return fail(why, "Content-Length with Transfer-Encoding");
  return true;
}

}  // namespace qexsrv
