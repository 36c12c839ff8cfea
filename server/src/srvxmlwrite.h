/*
** srvxmlwrite.h - the one writer of the server's answers as XML text, and
** the character checks that decide what an answer can carry.
**
** The writer escapes what it is given and checks nothing: the callers vet
** their text with isXmlSafe() first, so an answer never carries a
** character XML 1.0 cannot.
*/
#ifndef SRVXMLWRITE_H
#define SRVXMLWRITE_H

#include <stddef.h>

#include <string>
#include <vector>

namespace qexsrv {

/* Decodes the character that starts text (left bytes available): its code
** point, with *len set to its length in bytes; -1 (and *len 0) when the
** bytes start no character.  The lead byte decides the length alone, so
** an over-long form decodes to the character it spells. */
int decodeXmlChar(const unsigned char *text, size_t left, int *len);

/* True for a code point that XML 1.0 allows as a character. */
bool isXmlChar(int c);

/* True when text is a name without a colon that can stand as an element
** name (the letters, digits and marks of XML 1.0's name tables). */
bool isPlainXmlName(const std::string &text);

/* Writes one document from the top: elements, their attributes and their
** text, in order.  A start tag stays open until text or a child follows,
** so an element closed at once is written empty ("<a/>").  Throws
** std::bad_alloc when memory runs out. */
class XmlWriter {
 public:
  /* The declaration every answer starts with. */
  void declaration();
  void startElement(const char *name);
  /* Only while the start tag is open. */
  void attribute(const char *name, const std::string &value);
  void text(const std::string &value);
  void endElement();
  /* startElement, text, endElement. */
  void textElement(const char *name, const std::string &value);
  /* Closes what is open and ends the document with a line feed. */
  void endDocument();
  const std::string &document() const { return out_; }

 private:
  void closeStartTag();
  std::string out_;
  std::vector<std::string> open_;
  bool startTagOpen_ = false;
};

}  // namespace qexsrv

#endif /* SRVXMLWRITE_H */
