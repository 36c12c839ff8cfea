/*
** hostenvelope.cpp - request envelope writer over libxml2's text writer.
** The token is escaped by the writer; the statement is already character
** data and goes in as it stands, after a check that it is well-formed.
*/
#include "hostenvelope.h"

#include <libxml/chvalid.h>
#include <libxml/xmlstring.h>
#include <libxml/xmlwriter.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace qexcliapp {
namespace {

// Wraps a statement and a session token in a SOAP envelope. WriteRequestEnvelope checks everything
// before it creates a writer: lengths, then valid XML characters, then whether the statement is
// well-formed character data. That order matters because the statement is written raw, so markup
// in it would become part of the envelope, while the token is escaped by the writer. Any failure
// leaves the output empty.
const char *const SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/";
const char *const QEX_NS = "urn:qex:monitoring:1";

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

/* Owns the buffer and writer pair for one envelope. */
class Writer {
 public:
  // writer_ keeps its null initializer when the buffer cannot be created, so ok() covers both
  // allocations.
  Writer() : buffer_(xmlBufferCreate()) {
    if (buffer_ != nullptr) writer_ = xmlNewTextWriterMemory(buffer_, 0);
  }
  ~Writer() {
    if (writer_ != nullptr) xmlFreeTextWriter(writer_);
    if (buffer_ != nullptr) xmlBufferFree(buffer_);
  }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  bool ok() const { return writer_ != nullptr; }
  xmlTextWriterPtr get() const { return writer_; }

  /* Ends the document and hands over the text. */
  bool Finish(std::string *out) {
    if (xmlTextWriterEndDocument(writer_) < 0) return false;
    xmlFreeTextWriter(writer_); /* flushes into buffer_ */
    // Cleared so that the destructor does not free the writer a second time. No more can be
    // written after Finish, and ok() is false from here on.
    writer_ = nullptr;
    const xmlChar *content = xmlBufferContent(buffer_);
    if (content == nullptr) return false;
    out->assign(reinterpret_cast<const char *>(content),
                static_cast<size_t>(xmlBufferLength(buffer_)));
    return true;
  }

 private:
  xmlBufferPtr buffer_ = nullptr;
  xmlTextWriterPtr writer_ = nullptr;
};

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
  // The length is counted from after "&#", so the 'x' is included: "&#x10FFFF;" has exactly 7 and
  // passes. The limit also keeps the number small enough for strtol. "&#;" and "&#x;" fail because
  // they have no digits.
  if (end == std::string::npos || end == start ||
      end - (at + 2) > CHARACTER_REFERENCE_DIGITS_MAX) {
    return 0;
  }
  const char *digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // The first character that is not a digit must be the ';' itself. This refuses signs, spaces and
  // a capital 'X', some of which strtol would otherwise let through.
  if (text.find_first_not_of(digits, start) != end) return 0;
  long code = std::strtol(text.substr(start, end - start).c_str(), nullptr, hex ? 16 : 10);
  // Well-formed digits can still name a character XML forbids, such as "&#0;".
  if (code > INT_MAX || !xmlIsCharQ(static_cast<int>(code))) return 0;
  return end + 1 - at;
}

bool StartElement(xmlTextWriterPtr w, const char *prefix, const char *name) {
  // The null namespace writes only the prefix, without declaring it again; both prefixes are
  // declared once, on the Envelope element.
  return xmlTextWriterStartElementNS(w, X(prefix), X(name), nullptr) >= 0;
}

bool TextElement(xmlTextWriterPtr w, const char *prefix, const char *name,
                 const std::string &text) {
  return StartElement(w, prefix, name) &&
         xmlTextWriterWriteString(w, X(text.c_str())) >= 0 &&
         xmlTextWriterEndElement(w) >= 0;
}

/* The statement is character data already: written as it stands. */
bool StatementElement(xmlTextWriterPtr w, const std::string &statement) {
  return StartElement(w, "qex", "SQL") && xmlTextWriterWriteRaw(w, X(statement.c_str())) >= 0 &&
         xmlTextWriterEndElement(w) >= 0;
}

bool WriteAll(xmlTextWriterPtr w, const std::string &statement, const std::string &token) {
  if (xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr) < 0) return false;
  if (xmlTextWriterStartElementNS(w, X("soap"), X("Envelope"), X(SOAP_NS)) < 0) return false;
  // Must follow the start of Envelope directly, since attributes can only be added while the start
  // tag is still open.
  if (xmlTextWriterWriteAttributeNS(w, X("xmlns"), X("qex"), nullptr, X(QEX_NS)) < 0) {
    return false;
  }
  if (!StartElement(w, "soap", "Header")) return false;
  if (!TextElement(w, "qex", "Session", token)) return false;
  if (xmlTextWriterEndElement(w) < 0) return false;
  if (!StartElement(w, "soap", "Body")) return false;
  if (!StartElement(w, "qex", "Query")) return false;
  if (!StatementElement(w, statement)) return false;
  // Closes Query, Body and Envelope, in that order; Header and SQL were closed above.
  return xmlTextWriterEndElement(w) >= 0 && xmlTextWriterEndElement(w) >= 0 &&
         xmlTextWriterEndElement(w) >= 0;
}

}  // namespace

bool IsXmlText(const std::string &text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  const xmlChar *p = X(text.c_str());
  size_t left = text.size();
  while (left > 0) {
    int len = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    // len goes in as the number of bytes left and comes back as the number the character used,
    // which is how far the loop moves on. Empty text never gets here and is accepted.
    int c = xmlGetUTF8Char(p, &len);
    if (c < 0 || len <= 0 || !xmlIsCharQ(c)) return false;
    p += len;
    left -= static_cast<size_t>(len);
  }
  return true;
}

bool IsCharacterData(const std::string &statement) {
  // XML forbids this sequence in character data even though a lone '>' is allowed.
  if (statement.find(CDATA_END) != std::string::npos) return false;
  for (size_t at = 0; at < statement.size(); ++at) {
    if (statement[at] == '<') return false;
    if (statement[at] != '&') continue;
    size_t length = ReferenceLength(statement, at);
    if (length == 0) return false;
    // Jumps to the reference's last character and lets the loop step past it: for "&amp;" at 0 the
    // length is 5, at becomes 4 and the scan resumes at 5.
    at += length - 1;
  }
  return true;
}

EnvelopeStatus WriteRequestEnvelope(const std::string &statement, const std::string &token,
                                    std::string *out) {
  if (out == nullptr) return EnvelopeStatus::WRITER_FAILED;
  // Emptied before the inputs are read, so out must not be the same string as statement or token.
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
  Writer writer;
  if (!writer.ok()) return EnvelopeStatus::WRITER_FAILED;
  if (!WriteAll(writer.get(), statement, token) || !writer.Finish(out)) {
    // Finish may fail after the elements were written, so out is cleared again to keep it empty on
    // every failure.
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
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return "unknown";
}

}  // namespace qexcliapp
