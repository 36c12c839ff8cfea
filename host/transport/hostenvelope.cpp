/*
** hostenvelope.cpp - writes the request envelope.  Its frame never changes,
** so it is written as text: the token escaped as XML text, the statement,
** already character data, as it stands after a check that it is well-formed.
*/
#include "transport/hostenvelope.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qexcliapp {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

/* The character that starts text (left bytes available), with *len set to
** its length; -1 (and *len 0) when the bytes start none.  The lead byte
** alone decides the length, as the server's reader of these texts does. */
int DecodeChar(const unsigned char *text, size_t left, int *len) {
  *len = 0;
  if (left < 1) return -1;
  const unsigned char lead = text[0];
  if ((lead & 0x80) == 0) {
    *len = 1;
    return lead;
  }
  if (left < 2 || !IsContinuation(text[1])) return -1;
  if ((lead & 0xE0) != 0xE0) {
    *len = 2;
    return ((lead & 0x1F) << 6) | (text[1] & 0x3F);
  }
  if (left < 3 || !IsContinuation(text[2])) return -1;
  if ((lead & 0xF0) != 0xF0) {
    *len = 3;
    return ((lead & 0x0F) << 12) | ((text[1] & 0x3F) << 6) | (text[2] & 0x3F);
  }
  if ((lead & 0xF8) != 0xF0 || left < 4 || !IsContinuation(text[3])) return -1;
  *len = 4;
  return ((lead & 0x07) << 18) | ((text[1] & 0x3F) << 12) | ((text[2] & 0x3F) << 6) |
         (text[3] & 0x3F);
}

/* A code point XML 1.0 allows as a character. */
bool IsXmlChar(long c) {
  if (c < 0x100) return c == 0x9 || c == 0xA || c == 0xD || c >= 0x20;
  return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

/* The frame around token and statement: the SOAP envelope namespace and
** the monitoring namespace, declared on the envelope. */
const char *const ENVELOPE_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soap:Envelope xmlns:qex=\"urn:qex:monitoring:1\" "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soap:Header><qex:Session>";
const char *const SESSION_END = "</qex:Session>";
const char *const PLAN_MARK = "<qex:Plan/>";
const char *const ENVELOPE_MIDDLE = "</soap:Header><soap:Body><qex:Query><qex:SQL>";
const char *const ENVELOPE_TAIL = "</qex:SQL></qex:Query></soap:Body></soap:Envelope>\n";

/* Longest escape one byte of the token can take ("&quot;"). */
constexpr size_t ESCAPE_MAX = 6;

/* Appends text as element content: markup characters and the quote as
** entity references, a carriage return as a character reference so that
** a reader's line-end handling cannot turn it into a line feed. */
void AppendEscaped(const std::string &text, std::string *out) {
  for (char c : text) {
    switch (c) {
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '&': out->append("&amp;"); break;
      case '"': out->append("&quot;"); break;
      case '\r': out->append("&#13;"); break;
      default: out->push_back(c); break;
    }
  }
}

/* The predefined entity references, without their '&'. */
const char *const PREDEFINED_ENTITIES[] = {"lt;", "gt;", "amp;", "quot;", "apos;"};

/* Longest character reference body after "&#": "x" and six hex digits. */
constexpr size_t CHARACTER_REFERENCE_DIGITS_MAX = 7;

const char *const CDATA_END = "]]>";

/* Length of the reference that text[at] ('&') starts, or 0 when it starts
** none that XML accepts. */
size_t ReferenceLength(const std::string &text, size_t at) {
  for (const char *entity : PREDEFINED_ENTITIES) {
    if (text.compare(at + 1, std::strlen(entity), entity) == 0) return 1 + std::strlen(entity);
  }
  if (text.compare(at + 1, 1, "#") != 0) return 0;
  size_t start = at + 2;
  bool hex = text.compare(start, 1, "x") == 0;
  if (hex) ++start;
  size_t end = text.find(';', start);
  if (end == std::string::npos || end == start ||
      end - (at + 2) > CHARACTER_REFERENCE_DIGITS_MAX) {
    return 0;
  }
  const char *digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (text.find_first_not_of(digits, start) != end) return 0;
  long code = std::strtol(text.substr(start, end - start).c_str(), nullptr, hex ? 16 : 10);
  if (code > INT_MAX || !IsXmlChar(code)) return 0;
  return end + 1 - at;
}

}  // namespace

bool IsXmlText(const std::string &text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t left = text.size();
  while (left > 0) {
    int len = 0;
    int c = DecodeChar(p, left, &len);
    if (c < 0 || len <= 0 || !IsXmlChar(c)) return false;
    p += len;
    left -= static_cast<size_t>(len);
  }
  return true;
}

bool IsCharacterData(const std::string &statement) {
  if (statement.find(CDATA_END) != std::string::npos) return false;
  for (size_t at = 0; at < statement.size(); ++at) {
    if (statement[at] == '<') return false;
    if (statement[at] != '&') continue;
    size_t length = ReferenceLength(statement, at);
    if (length == 0) return false;
    at += length - 1;
  }
  return true;
}

EnvelopeStatus WriteRequestEnvelope(const std::string &statement, const std::string &token,
                                    RequestMode mode, std::string *out) {
  if (out == nullptr) return EnvelopeStatus::WRITER_FAILED;
  out->clear();
  if (statement.size() > ENVELOPE_STATEMENT_MAX || token.size() > ENVELOPE_TOKEN_MAX) {
    return EnvelopeStatus::TOO_LONG;
  }
  /* An embedded NUL would silently cut the text short in the writer. */
  if (statement.find('\0') != std::string::npos || token.find('\0') != std::string::npos ||
      !IsXmlText(statement) || !IsXmlText(token)) {
    return EnvelopeStatus::NOT_XML_TEXT;
  }
  if (!IsCharacterData(statement)) return EnvelopeStatus::NOT_CHARACTER_DATA;
  try {
    out->reserve(std::strlen(ENVELOPE_HEAD) + token.size() * ESCAPE_MAX + std::strlen(SESSION_END) +
                 std::strlen(PLAN_MARK) + std::strlen(ENVELOPE_MIDDLE) + statement.size() +
                 std::strlen(ENVELOPE_TAIL));
    out->append(ENVELOPE_HEAD);
    AppendEscaped(token, out);
    out->append(SESSION_END);
    if (mode == RequestMode::PLAN) out->append(PLAN_MARK);
    out->append(ENVELOPE_MIDDLE);
    out->append(statement);
    out->append(ENVELOPE_TAIL);
  } catch (const std::bad_alloc &) {
    out->clear();
    return EnvelopeStatus::WRITER_FAILED;
  }
  return EnvelopeStatus::OK;
}

const char *EnvelopeStatusText(EnvelopeStatus status) {
  switch (status) {
    case EnvelopeStatus::OK: return "ok";
    case EnvelopeStatus::NOT_XML_TEXT: return "the statement holds text XML cannot carry";
    case EnvelopeStatus::NOT_CHARACTER_DATA:
      return "the statement is not well-formed XML character data";
    case EnvelopeStatus::TOO_LONG: return "the statement is too long";
    case EnvelopeStatus::WRITER_FAILED: return "the envelope could not be written";
  }
  return "unknown";
}

}  // namespace qexcliapp
