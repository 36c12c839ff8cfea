/*
** hxml.h - guarded XML reading shared by the response parser and the
** message catalogues.
**
** Documents are read from memory without network access and without any
** document type declaration, so no entity other than the predefined ones
** can be expanded; nesting is bounded by the caller.
*/
#ifndef HXML_H
#define HXML_H

#include <cstddef>

namespace qexh {

enum class XmlStatus {
  kOk,
  kMalformed, /* not well-formed, or carries a document type declaration */
  kTooDeep,   /* elements nested deeper than allowed */
  kTooLarge,  /* more bytes than the reader accepts */
  kMemory
};

/* One attribute as the reader hands it over: its local name, its
** namespace URI (NULL for none) and its value, references resolved. */
struct XmlAttribute {
  const char *localName;
  const char *uri;
  const char *value;
};

/* What a reader that builds no tree is told, in document order.  Any
** false answer stops the parse. */
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  /* uri is NULL for an element in no namespace; namespace declarations
  ** are not among the attributes. */
  virtual bool startElement(const char *localName, const char *uri, int attributeCount,
                            const XmlAttribute *attributes) = 0;
  virtual bool endElement() = 0;
  /* Character data: text, resolved references and CDATA sections alike;
  ** comments and processing instructions are not passed on. */
  virtual bool characters(const char *text, int len) = 0;
};

/* Parses len bytes of text, handing the content to events; elements may
** nest maxDepth deep (the root counts as 1).  kMalformed also when events
** refused the document. */
XmlStatus readXmlEvents(const char *text, size_t len, int maxDepth, XmlEvents *events);

/* Every allocation the parser makes is watched, so that a failed one is
** never mistaken for a document that lacks something: this thread's watch
** starts afresh with watchMemory() and memoryRanOut() tells whether any
** allocation failed since. */
void watchMemory();
bool memoryRanOut();

/* True when len bytes of character data are all blanks (space, tab, line
** feed, carriage return). */
bool isBlankText(const char *text, int len);

}  // namespace qexh

#endif /* HXML_H */
