/*
** hxml.cpp - guarded XML reading on top of libxml2.
**
** The parser runs with its own SAX hooks and builds no tree: the content
** goes to the reader as events.  A document type declaration stops it
** before any declaration inside it is read, and so does an element nested
** deeper than the caller allows.
*/
#include "hxml.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

namespace qexh {

namespace {

/* What the hooks found; reached through the context's _private. */
struct ParseGuard {
  bool sawDoctype = false;
  bool tooDeep = false;
  int depth = 0;
  int maxDepth = 0;
  XmlEvents *events = nullptr;
  bool refused = false;        /* events said no */
  bool eventsOutOfMemory = false;
};

ParseGuard *guardOf(void *ctx) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  return static_cast<ParseGuard *>(ctxt->_private);
}

void refuseDoctype(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
  guardOf(ctx)->sawDoctype = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

/* Asks the events reader; a refusal, or an allocation it could not make,
** stops the parser. */
template <typename Call>
void tellEvents(void *ctx, Call call) {
  ParseGuard *guard = guardOf(ctx);
  bool go = false;
  try {
    go = call(guard->events);
  } catch (const std::bad_alloc &) {
    guard->eventsOutOfMemory = true;
  } catch (...) {
    go = false;
  }
  if (go) return;
  guard->refused = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void startElementEvent(void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *uri,
                       int, const xmlChar **, int nbAttributes, int,
                       const xmlChar **attributes) {
  ParseGuard *guard = guardOf(ctx);
  guard->depth++;
  if (guard->depth > guard->maxDepth) {
    guard->tooDeep = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    return;
  }
  tellEvents(ctx, [&](XmlEvents *events) {
    return events->startElement(localname, uri, nbAttributes, attributes);
  });
}

void endElementEvent(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
  guardOf(ctx)->depth--;
  tellEvents(ctx, [](XmlEvents *events) { return events->endElement(); });
}

void charactersEvent(void *ctx, const xmlChar *text, int len) {
  tellEvents(ctx, [&](XmlEvents *events) { return events->characters(text, len); });
}

/* Parse errors are reported through the status; nothing goes to stderr. */
void discardError(void *, xmlErrorPtr) {}

thread_local bool ranOutOfMemory = false;

void *watchedMalloc(size_t size) {
  void *p = malloc(size);
  if (p == nullptr) ranOutOfMemory = true;
  return p;
}

void *watchedRealloc(void *p, size_t size) {
  void *q = realloc(p, size);
  if (q == nullptr && size > 0) ranOutOfMemory = true;
  return q;
}

char *watchedStrdup(const char *text) {
  char *copy = strdup(text);
  if (copy == nullptr) ranOutOfMemory = true;
  return copy;
}

/* The watch wraps the C library's allocator, which libxml2 uses anyway, so
** blocks allocated before it was installed are freed the same way. */
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlMemSetup(free, watchedMalloc, watchedRealloc, watchedStrdup);
    xmlInitParser();
  });
}

/* The parser's own size limits (10 MB of text) sit below what our callers
** accept; our callers bound the size and the hooks bound depth and refuse
** the only source of entity expansion, so those limits can be lifted. */
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;

}  // namespace

void watchMemory() {
  initOnce();
  ranOutOfMemory = false;
}

bool memoryRanOut() { return ranOutOfMemory; }

XmlStatus readXmlEvents(const char *text, size_t len, int maxDepth, XmlEvents *events) {
  if (text == nullptr || events == nullptr || maxDepth < 1) return XmlStatus::kMalformed;
  if (len > static_cast<size_t>(INT_MAX)) return XmlStatus::kTooLarge;
  if (len == 0) return XmlStatus::kMalformed;
  watchMemory();

  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text, static_cast<int>(len));
  if (ctxt == nullptr) return XmlStatus::kMemory;
  /* Only the predefined references can occur, the document type being
  ** refused: resolving them hands events the text they stand for. */
  xmlCtxtUseOptions(ctxt, kParseOptions | XML_PARSE_NOENT);
  ParseGuard guard;
  guard.maxDepth = maxDepth;
  guard.events = events;
  ctxt->_private = &guard;
  xmlSAXHandlerPtr sax = ctxt->sax;
  /* Every hook that would build a tree is gone or replaced. */
  sax->startDocument = nullptr;
  sax->endDocument = nullptr;
  sax->comment = nullptr;
  sax->processingInstruction = nullptr;
  sax->reference = nullptr;
  sax->externalSubset = nullptr;
  sax->internalSubset = refuseDoctype;
  sax->startElementNs = startElementEvent;
  sax->endElementNs = endElementEvent;
  sax->characters = charactersEvent;
  sax->ignorableWhitespace = charactersEvent;
  sax->cdataBlock = charactersEvent;
  sax->serror = discardError;

  xmlParseDocument(ctxt);
  XmlStatus status = XmlStatus::kOk;
  if (guard.tooDeep) {
    status = XmlStatus::kTooDeep;
  } else if (ctxt->errNo == XML_ERR_NO_MEMORY || ranOutOfMemory || guard.eventsOutOfMemory) {
    status = XmlStatus::kMemory;
  } else if (guard.refused || guard.sawDoctype || !ctxt->wellFormed) {
    status = XmlStatus::kMalformed;
  }
  if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  ctxt->_private = nullptr;
  xmlFreeParserCtxt(ctxt);
  return status;
}

bool isBlankText(const xmlChar *text, int len) {
  for (int i = 0; i < len; i++) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
  }
  return true;
}

}  // namespace qexh
