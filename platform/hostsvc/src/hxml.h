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

#include <libxml/xmlstring.h>

namespace qexh {

enum class XmlStatus {
  kOk,
  kMalformed,  /* not well-formed, or carries a document type declaration */
  kTooDeep,    /* elements nested deeper than allowed */
  kTooLarge,   /* more bytes than the reader accepts */
  kMemory
};

/* What a reader that builds no tree is told, in document order.  Any
** false answer stops the parse. */
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  /* uri is NULL for an element in no namespace.  attributes holds
  ** attributeCount groups of five: local name, prefix, namespace URI (NULL
  ** for none), start and end of the value, references already resolved. */
  virtual bool startElement(const xmlChar *localName, const xmlChar *uri, int attributeCount,
                            const xmlChar **attributes) = 0;
  virtual bool endElement() = 0;
  /* Character data: text, resolved references and CDATA sections alike;
  ** comments and processing instructions are not passed on. */
  virtual bool characters(const xmlChar *text, int len) = 0;
};

/* Parses len bytes of text, handing the content to events; elements may
** nest maxDepth deep (the root counts as 1).  kMalformed also when events
** refused the document. */
XmlStatus readXmlEvents(const char *text, size_t len, int maxDepth, XmlEvents *events);

/* libxml2 reports some of its failed allocations only as a damaged tree (a
** namespace or an attribute gone missing).  Every allocation it makes is
** watched: this thread's watch starts afresh with watchMemory() and
** memoryRanOut() tells whether any allocation failed since. */
void watchMemory();
bool memoryRanOut();

/* True when len bytes of character data are all blanks (space, tab, line
** feed, carriage return). */
bool isBlankText(const xmlChar *text, int len);

}  // namespace qexh

#endif /* HXML_H */
