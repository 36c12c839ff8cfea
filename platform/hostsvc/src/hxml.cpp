/*
** hxml.cpp - guarded XML reading on top of expat.
**
** The parser builds no tree: the content goes to the reader as events.  A
** document type declaration stops it before any declaration inside it is
** read, and so does an element nested deeper than the caller allows; no
** external entity is ever fetched.  Every allocation the parser makes goes
** through the watch below.
*/
#include "hxml.h"

/* Debian's expat is built with DTD support; its amplification guard is
** declared only when this says so. */
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace qexh {

namespace {

/* Between a namespace URI and a local name in expat's names.  No name can
** hold it, so the last one in a name is the divider. */
constexpr char kNameDivider = '\n';

/* What the document's own entities may multiply its text by; they are
** refused with the declaration, so this only bounds the parser's work. */
constexpr float kMaxEntityAmplification = 1.0f;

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

const XML_Memory_Handling_Suite kWatchedMemory = {watchedMalloc, watchedRealloc, free};

/* An expat name split into its parts; the URI is copied, the local name
** points into expat's text. */
struct SplitName {
  std::string uri;
  bool hasUri = false;
  const char *localName = nullptr;
};

void splitName(const char *name, SplitName *out) {
  const char *divider = strrchr(name, kNameDivider);
  out->hasUri = divider != nullptr;
  if (divider == nullptr) {
    out->uri.clear();
    out->localName = name;
    return;
  }
  out->uri.assign(name, static_cast<size_t>(divider - name));
  out->localName = divider + 1;
}

/* What the hooks found, and the reader they report to. */
struct ParseGuard {
  XML_Parser parser = nullptr;
  XmlEvents *events = nullptr;
  int depth = 0;
  int maxDepth = 0;
  bool stopped = false;
  bool sawDoctype = false;
  bool tooDeep = false;
  bool refused = false; /* events said no */
  bool eventsOutOfMemory = false;
  /* Reused from element to element. */
  SplitName element;
  std::vector<SplitName> attributeNames;
  std::vector<XmlAttribute> attributes;

  void stop() {
    stopped = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

ParseGuard *guardOf(void *data) { return static_cast<ParseGuard *>(data); }

/* Asks the events reader; a refusal, or an allocation it could not make,
** stops the parser. */
template <typename Call>
void tellEvents(ParseGuard *guard, Call call) {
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
  guard->stop();
}

/* Lays the attributes out for the reader; expat hands them over as name
** and value pairs ending in NULL. */
void gatherAttributes(ParseGuard *guard, const char **pairs) {
  size_t count = 0;
  while (pairs[2 * count] != nullptr) count++;
  if (guard->attributeNames.size() < count) guard->attributeNames.resize(count);
  guard->attributes.resize(count);
  for (size_t i = 0; i < count; i++) {
    SplitName &name = guard->attributeNames[i];
    splitName(pairs[2 * i], &name);
    guard->attributes[i] = {name.localName, name.hasUri ? name.uri.c_str() : nullptr,
                            pairs[2 * i + 1]};
  }
}

void XMLCALL startElementEvent(void *data, const char *name, const char **pairs) {
  ParseGuard *guard = guardOf(data);
  if (guard->stopped) return;
  if (++guard->depth > guard->maxDepth) {
    guard->tooDeep = true;
    guard->stop();
    return;
  }
  tellEvents(guard, [&](XmlEvents *events) {
    splitName(name, &guard->element);
    gatherAttributes(guard, pairs);
    const SplitName &e = guard->element;
    return events->startElement(e.localName, e.hasUri ? e.uri.c_str() : nullptr,
                                static_cast<int>(guard->attributes.size()),
                                guard->attributes.data());
  });
}

void XMLCALL endElementEvent(void *data, const char *) {
  ParseGuard *guard = guardOf(data);
  if (guard->stopped) return;
  guard->depth--;
  tellEvents(guard, [](XmlEvents *events) { return events->endElement(); });
}

void XMLCALL charactersEvent(void *data, const char *text, int len) {
  ParseGuard *guard = guardOf(data);
  if (guard->stopped) return;
  tellEvents(guard, [&](XmlEvents *events) { return events->characters(text, len); });
}

void XMLCALL refuseDoctype(void *data, const char *, const char *, const char *, int) {
  ParseGuard *guard = guardOf(data);
  guard->sawDoctype = true;
  if (!guard->stopped) guard->stop();
}

struct ParserFree {
  void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};

}  // namespace

void watchMemory() { ranOutOfMemory = false; }

bool memoryRanOut() { return ranOutOfMemory; }

XmlStatus readXmlEvents(const char *text, size_t len, int maxDepth, XmlEvents *events) {
  if (text == nullptr || events == nullptr || maxDepth < 1) return XmlStatus::kMalformed;
  if (len > static_cast<size_t>(INT_MAX)) return XmlStatus::kTooLarge;
  if (len == 0) return XmlStatus::kMalformed;
  watchMemory();

  const char divider[] = {kNameDivider, '\0'};
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(
      XML_ParserCreate_MM(nullptr, &kWatchedMemory, divider));
  if (!parser) return XmlStatus::kMemory;
  XML_Parser p = parser.get();
  ParseGuard guard;
  guard.parser = p;
  guard.maxDepth = maxDepth;
  guard.events = events;
  XML_SetUserData(p, &guard);
  XML_SetElementHandler(p, startElementEvent, endElementEvent);
  XML_SetCharacterDataHandler(p, charactersEvent);
  XML_SetStartDoctypeDeclHandler(p, refuseDoctype);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxEntityAmplification);
#endif
  bool parsed = XML_Parse(p, text, static_cast<int>(len), XML_TRUE) == XML_STATUS_OK;
  XmlStatus status = XmlStatus::kOk;
  if (guard.tooDeep) {
    status = XmlStatus::kTooDeep;
  } else if (XML_GetErrorCode(p) == XML_ERROR_NO_MEMORY || ranOutOfMemory ||
             guard.eventsOutOfMemory) {
    status = XmlStatus::kMemory;
  } else if (guard.refused || guard.sawDoctype || !parsed) {
    status = XmlStatus::kMalformed;
  }
  return status;
}

bool isBlankText(const char *text, int len) {
  for (int i = 0; i < len; i++) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
  }
  return true;
}

}  // namespace qexh
