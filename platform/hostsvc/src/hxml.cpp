/*
** hxml.cpp - guarded XML reading on top of expat.
**
** The parser builds no tree: the content goes to the reader as events.  A
** document type declaration stops it before any declaration inside it is
** read, and so does an element nested deeper than the caller allows; no
** external entity is ever fetched.  Prefixes are resolved here, leniently:
** one that nothing declares leaves its name in no namespace.  Every
** allocation the parser makes goes through the watch below.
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

/* The namespaces no declaration may bind a prefix to. */
constexpr const char *kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr const char *kXmlnsNs = "http://www.w3.org/2000/xmlns/";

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

/* A namespace declaration in force: prefix (empty for the default one)
** bound to uri (empty: the default namespace undeclared) by the element at
** depth. */
struct Binding {
  std::string prefix;
  std::string uri;
  int depth;
};

/* True for xmlns and xmlns:*, which declare rather than describe. */
bool isDeclaration(const char *name) {
  return strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':');
}

/* Takes in the declarations among an element's attributes.  One that
** binds a prefix to nothing, or touches the reserved prefixes and
** namespaces, is passed over: the binding in force before stays. */
void declareNamespaces(std::vector<Binding> *bindings, int depth, const char **pairs) {
  for (size_t i = 0; pairs[i] != nullptr; i += 2) {
    const char *name = pairs[i];
    const char *uri = pairs[i + 1];
    if (!isDeclaration(name)) continue;
    if (strcmp(uri, kXmlNs) == 0 || strcmp(uri, kXmlnsNs) == 0) continue;
    const char *prefix = name[5] == ':' ? name + 6 : "";
    if (*prefix != '\0' &&
        (*uri == '\0' || strcmp(prefix, "xml") == 0 || strcmp(prefix, "xmlns") == 0)) {
      continue;
    }
    bindings->push_back(Binding{prefix, uri, depth});
  }
}

/* A colon followed by what cannot start a name is part of the name. */
bool startsLocalName(char c) {
  return c != '\0' && c != ':' && c != '-' && c != '.' && !(c >= '0' && c <= '9');
}

/* A name with its prefix (what comes before the first colon, when
** something that can start a name follows it) resolved.  Unprefixed, an element takes the default
** namespace and an attribute none. */
struct ResolvedName {
  const char *uri = nullptr;
  const char *localName = nullptr;
};

ResolvedName resolveName(const std::vector<Binding> &bindings, const char *name, bool isElement,
                         std::string *prefix) {
  ResolvedName resolved;
  const char *colon = strchr(name, ':');
  const bool prefixed = colon != nullptr && colon != name && startsLocalName(colon[1]);
  resolved.localName = prefixed ? colon + 1 : name;
  if (!prefixed && !isElement) return resolved;
  prefix->assign(name, prefixed ? static_cast<size_t>(colon - name) : 0);
  if (*prefix == "xml") {
    resolved.uri = kXmlNs;
    return resolved;
  }
  for (auto b = bindings.rbegin(); b != bindings.rend(); ++b) {
    if (b->prefix != *prefix) continue;
    if (!b->uri.empty()) resolved.uri = b->uri.c_str();
    break;
  }
  return resolved;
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
  std::vector<Binding> bindings;
  /* Reused from element to element. */
  std::string prefix;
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

/* Lays the attributes out for the reader, declarations left out; expat
** hands them over as name and value pairs ending in NULL. */
void gatherAttributes(ParseGuard *guard, const char **pairs) {
  guard->attributes.clear();
  for (size_t i = 0; pairs[i] != nullptr; i += 2) {
    if (isDeclaration(pairs[i])) continue;
    ResolvedName name = resolveName(guard->bindings, pairs[i], false, &guard->prefix);
    guard->attributes.push_back({name.localName, name.uri, pairs[i + 1]});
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
    declareNamespaces(&guard->bindings, guard->depth, pairs);
    gatherAttributes(guard, pairs);
    ResolvedName element = resolveName(guard->bindings, name, true, &guard->prefix);
    return events->startElement(element.localName, element.uri,
                                static_cast<int>(guard->attributes.size()),
                                guard->attributes.data());
  });
}

void XMLCALL endElementEvent(void *data, const char *) {
  ParseGuard *guard = guardOf(data);
  if (guard->stopped) return;
  while (!guard->bindings.empty() && guard->bindings.back().depth == guard->depth) {
    guard->bindings.pop_back();
  }
  guard->depth--;
  tellEvents(guard, [](XmlEvents *events) { return events->endElement(); });
}

void XMLCALL charactersEvent(void *data, const char *text, int len) {
  ParseGuard *guard = guardOf(data);
  if (guard->stopped) return;
  tellEvents(guard, [&](XmlEvents *events) { return events->characters(text, len); });
}

/* Versions 1.0 and its kin ("1." and digits) are read as 1.0; any other
** version makes the document malformed. */
void XMLCALL checkVersion(void *data, const char *version, const char *, int) {
  ParseGuard *guard = guardOf(data);
  if (version == nullptr || guard->stopped) return;
  bool known = version[0] == '1' && version[1] == '.';
  for (const char *c = version + 2; known && *c != '\0'; ++c) known = *c >= '0' && *c <= '9';
  if (known) return;
  guard->refused = true;
  guard->stop();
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

  std::unique_ptr<XML_ParserStruct, ParserFree> parser(
      XML_ParserCreate_MM(nullptr, &kWatchedMemory, nullptr));
  if (!parser) return XmlStatus::kMemory;
  XML_Parser p = parser.get();
  ParseGuard guard;
  guard.parser = p;
  guard.maxDepth = maxDepth;
  guard.events = events;
  XML_SetUserData(p, &guard);
  XML_SetElementHandler(p, startElementEvent, endElementEvent);
  XML_SetCharacterDataHandler(p, charactersEvent);
  XML_SetXmlDeclHandler(p, checkVersion);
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
