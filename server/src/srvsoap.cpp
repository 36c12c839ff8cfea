/*
** srvsoap.cpp - the request envelope reader, on expat's events, and the
** response envelope writer, on the server's own XML writer.
**
** A request is read as events: no tree is built, the reader notes the
** few elements a request is made of and decides once the whole text has
** proved well-formed.  Prefixes are resolved here, leniently: one that
** nothing declares leaves its element in no namespace.  A document type
** declaration refuses the request; entities it declares are never
** expanded in content and never fetched.
*/
#include "srvsoap.h"

/* Debian's expat is built with DTD support; its amplification guard is
** declared only when this says so. */
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>
#include <string.h>

#include <climits>
#include <memory>
#include <new>

#include "srvlimits.h"
#include "srvxmlwrite.h"

namespace qexsrv {

namespace {

constexpr const char *kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char *kQexNs = "urn:qex:monitoring:1";
constexpr char kReplacement = '?';

/* The namespaces no declaration may bind a prefix to. */
constexpr const char *kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr const char *kXmlnsNs = "http://www.w3.org/2000/xmlns/";

/* Elements nested deeper than this make a request not well-formed. */
constexpr int kMaxRequestDepth = 257;

/* Past its first kilobyte of expansions, what the document's own entities
** may multiply its text by (attribute values expand them even while
** references in content are left alone); beyond, the request is not
** well-formed. */
constexpr float kMaxEntityAmplification = 10.0f;
constexpr unsigned long long kEntityCheckAfterBytes = 1000;

/* Depths of the elements a request is made of; the root is 1. */
constexpr int kEnvelopeDepth = 1;
constexpr int kEnvelopePartDepth = 2;
constexpr int kQueryDepth = 3;
constexpr int kSqlDepth = 4;

// Returns false in every case, so a failed check can record its reason and leave in one statement.
bool setWhy(std::string *why, const char *text) {
  if (why != nullptr) *why = text;
  return false;
}

/* A namespace declaration in force: prefix (empty for the default one)
** bound to uri (empty: the default namespace undeclared) by the element at
** depth. */
struct Binding {
  std::string prefix;
  std::string uri;
  int depth;
};

/* An element's name with its prefix resolved; uri is null for an element
** in no namespace, as for one whose prefix nothing declares. */
struct ElementName {
  const char *uri;
  const char *local;
};

bool isNamed(const ElementName &name, const char *ns, const char *local) {
  return name.uri != nullptr && strcmp(name.uri, ns) == 0 && strcmp(name.local, local) == 0;
}

/* Takes in the declarations among an element's attributes.  One that
** binds a prefix to nothing, or touches the reserved prefixes and
** namespaces, is passed over: the binding in force before stays. */
void declareNamespaces(std::vector<Binding> *bindings, int depth, const char **pairs) {
  for (size_t i = 0; pairs[i] != nullptr; i += 2) {
    const char *name = pairs[i];
    const char *uri = pairs[i + 1];
    if (strncmp(name, "xmlns", 5) != 0 || (name[5] != '\0' && name[5] != ':')) continue;
    if (strcmp(uri, kXmlNs) == 0 || strcmp(uri, kXmlnsNs) == 0) continue;
    const char *prefix = name[5] == ':' ? name + 6 : "";
    if (*prefix != '\0' &&
        (*uri == '\0' || strcmp(prefix, "xml") == 0 || strcmp(prefix, "xmlns") == 0)) {
      continue;
    }
    bindings->push_back(Binding{prefix, uri, depth});
  }
}

/* The prefix is what comes before the first colon, when something does. */
ElementName resolveName(const std::vector<Binding> &bindings, const char *name) {
  const char *colon = strchr(name, ':');
  const bool prefixed = colon != nullptr && colon != name;
  const std::string prefix = prefixed ? std::string(name, static_cast<size_t>(colon - name)) : "";
  ElementName resolved{nullptr, prefixed ? colon + 1 : name};
  if (prefix == "xml") {
    resolved.uri = kXmlNs;
    return resolved;
  }
  for (auto b = bindings.rbegin(); b != bindings.rend(); ++b) {
    if (b->prefix != prefix) continue;
    if (!b->uri.empty()) resolved.uri = b->uri.c_str();
    break;
  }
  return resolved;
}

/* What the events found: how often each part occurred where it counts,
** the text of the first statement and session, and whether either holds
** an element. */
struct RequestScan {
  XML_Parser parser = nullptr;
  int depth = 0;
  std::vector<Binding> bindings;
  bool stopped = false;
  bool doctype = false;
  bool tooDeep = false;
  bool outOfMemory = false;

  bool rootIsEnvelope = false;
  int headers = 0, bodies = 0, queries = 0, statements = 0, sessions = 0, plans = 0;
  /* Which element is open at each depth that matters: the first of its
  ** kind only, since a second one makes the request wrong anyway. */
  bool inHeader = false, inBody = false, inQuery = false, inSql = false, inSession = false;
  bool sqlHasElement = false, sessionHasElement = false;
  std::string sql;
  std::string session;

  void stop() {
    stopped = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

RequestScan *scanOf(void *data) { return static_cast<RequestScan *>(data); }

void noteEnvelopePart(RequestScan *s, const ElementName &name) {
  if (isNamed(name, kSoapNs, "Header") && ++s->headers == 1) s->inHeader = true;
  if (isNamed(name, kSoapNs, "Body") && ++s->bodies == 1) s->inBody = true;
}

void noteQueryOrHeaderPart(RequestScan *s, const ElementName &name) {
  if (s->inBody && isNamed(name, kQexNs, "Query") && ++s->queries == 1) s->inQuery = true;
  if (!s->inHeader) return;
  if (isNamed(name, kQexNs, "Session") && ++s->sessions == 1) s->inSession = true;
  if (isNamed(name, kQexNs, "Plan")) ++s->plans;
}

void noteElement(RequestScan *s, const ElementName &name) {
  switch (s->depth) {
    case kEnvelopeDepth: s->rootIsEnvelope = isNamed(name, kSoapNs, "Envelope"); break;
    case kEnvelopePartDepth: noteEnvelopePart(s, name); break;
    case kQueryDepth: noteQueryOrHeaderPart(s, name); break;
    case kSqlDepth:
      if (s->inQuery && isNamed(name, kQexNs, "SQL") && ++s->statements == 1) s->inSql = true;
      if (s->inSession) s->sessionHasElement = true;
      break;
    default:
      if (s->inSql && s->depth == kSqlDepth + 1) s->sqlHasElement = true;
      break;
  }
}

void XMLCALL startElement(void *data, const char *qualifiedName, const char **pairs) {
  RequestScan *s = scanOf(data);
  if (s->stopped) return;
  if (++s->depth > kMaxRequestDepth) {
    s->tooDeep = true;
    s->stop();
    return;
  }
  try {
    declareNamespaces(&s->bindings, s->depth, pairs);
    noteElement(s, resolveName(s->bindings, qualifiedName));
  } catch (const std::bad_alloc &) {
    s->outOfMemory = true;
    s->stop();
  }
}

void XMLCALL endElement(void *data, const char *) {
  RequestScan *s = scanOf(data);
  if (s->stopped) return;
  switch (s->depth) {
    case kEnvelopePartDepth: s->inHeader = s->inBody = false; break;
    case kQueryDepth: s->inQuery = s->inSession = false; break;
    case kSqlDepth: s->inSql = false; break;
    default: break;
  }
  while (!s->bindings.empty() && s->bindings.back().depth == s->depth) s->bindings.pop_back();
  s->depth--;
}

/* Text, resolved references and CDATA sections alike, as a tree's content
** would gather them; comments never reach here. */
void XMLCALL characters(void *data, const char *text, int len) {
  RequestScan *s = scanOf(data);
  if (s->stopped || len <= 0) return;
  try {
    if (s->inSql) s->sql.append(text, static_cast<size_t>(len));
    if (s->inSession) s->session.append(text, static_cast<size_t>(len));
  } catch (const std::bad_alloc &) {
    s->outOfMemory = true;
    s->stop();
  }
}

/* Versions 1.0 and its kin ("1." and digits) are read as 1.0; any other
** version makes the request not well-formed. */
void XMLCALL checkVersion(void *data, const char *version, const char *, int) {
  RequestScan *s = scanOf(data);
  if (version == nullptr || s->stopped) return;
  bool known = version[0] == '1' && version[1] == '.';
  for (const char *c = version + 2; known && *c != '\0'; ++c) known = *c >= '0' && *c <= '9';
  if (!known) s->stop();
}

/* The document is refused once it has proved well-formed, as a tree
** reader would refuse it; until then nothing of it is used. */
void XMLCALL noteDoctype(void *data, const char *, const char *, const char *, int) {
  scanOf(data)->doctype = true;
}

/* With a default handler in place expat passes references to the
** document's own entities there instead of expanding them. */
void XMLCALL ignoreOther(void *, const char *, int) {}

struct ParserFree {
  void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};

/* Runs the parse; false (and why) when the text is no well-formed
** document a request can be. */
bool scanRequest(const char *text, size_t len, RequestScan *scan, std::string *why) {
  /* Prefixes are resolved here, not by expat: a prefix that nothing
  ** declares leaves its element in no namespace instead of failing the
  ** request. */
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return setWhy(why, "not well-formed XML");
  XML_Parser p = parser.get();
  scan->parser = p;
  XML_SetUserData(p, scan);
  XML_SetElementHandler(p, startElement, endElement);
  XML_SetCharacterDataHandler(p, characters);
  XML_SetXmlDeclHandler(p, checkVersion);
  XML_SetStartDoctypeDeclHandler(p, noteDoctype);
  XML_SetDefaultHandler(p, ignoreOther);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxEntityAmplification);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kEntityCheckAfterBytes);
#endif
  bool parsed = XML_Parse(p, text, static_cast<int>(len), XML_TRUE) == XML_STATUS_OK;
  scan->parser = nullptr;
  if (!parsed || scan->stopped) return setWhy(why, "not well-formed XML");
  if (scan->doctype) return setWhy(why, "document type declarations are not accepted");
  return true;
}

/* Builds an envelope around whatever header() and body() write; a header
** that writes nothing is left out. */
template <typename Header, typename Body>
bool writeEnvelope(std::string *out, bool withHeader, Header header, Body body) {
  try {
    XmlWriter w;
    w.declaration();
    w.startElement("soap:Envelope");
    w.attribute("xmlns:qex", kQexNs);
    w.attribute("xmlns:soap", kSoapNs);
    if (withHeader) {
      w.startElement("soap:Header");
      header(&w);
      w.endElement();
    }
    w.startElement("soap:Body");
    body(&w);
    w.endDocument();
    *out = w.document();
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void writeCell(XmlWriter *w, const std::string &column, const Cell &cell) {
  bool plainName = isPlainXmlName(column);
  w->startElement(plainName ? column.c_str() : "qex:Column");
  if (!plainName) w->attribute("name", column);
  if (cell.null) {
    w->attribute("qex:null", "true");
  } else {
    w->text(cell.text);
  }
  w->endElement();
}

std::string sanitize(const std::string &text) {
  std::string out;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t left = text.size();
  while (left > 0) {
    int len = 0;
    int c = decodeXmlChar(p, left, &len);
    if (c < 0 || len <= 0 || !isXmlChar(c)) {
      out.push_back(kReplacement);
      ++p;
      --left;
      continue;
    }
    out.append(reinterpret_cast<const char *>(p), static_cast<size_t>(len));
    p += len;
    left -= static_cast<size_t>(len);
  }
  return out;
}

/* One entry: its place as attributes, a clear value as text, a secret
** only as whether it changed. */
void writePlanEntry(XmlWriter *w, const PlanEntry &e) {
  w->startElement("qex:Entry");
  w->attribute("instance", e.instance);
  w->attribute("section", e.section);
  w->attribute("key", e.key);
  if (e.secret) {
    w->attribute("secret", e.changed ? "changed" : "same");
  } else {
    w->text(e.value);
  }
  w->endElement();
}

void writePlanEntries(XmlWriter *w, const char *name, const std::vector<PlanEntry> &entries) {
  w->startElement(name);
  for (const PlanEntry &e : entries) writePlanEntry(w, e);
  w->endElement();
}

void writePlan(XmlWriter *w, const std::vector<PlanStep> &plan) {
  w->startElement("qex:Plan");
  for (const PlanStep &step : plan) {
    w->startElement("qex:Step");
    w->attribute("action", step.action);
    w->attribute("agent", step.agent);
    w->attribute("retval", step.retval);
    w->attribute("msgid", step.msgid);
    if (step.hasBefore) writePlanEntries(w, "qex:Before", step.before);
    if (step.hasAfter) writePlanEntries(w, "qex:After", step.after);
    w->endElement();
  }
  w->endElement();
}

bool entriesSafe(const std::vector<PlanEntry> &entries) {
  for (const PlanEntry &e : entries) {
    if (!xmlSafe(e.instance) || !xmlSafe(e.section) || !xmlSafe(e.key) || !xmlSafe(e.value)) {
      return false;
    }
  }
  return true;
}

bool planSafe(const std::vector<PlanStep> &plan) {
  for (const PlanStep &step : plan) {
    if (!xmlSafe(step.agent) || !xmlSafe(step.msgid) || !xmlSafe(step.retval) ||
        !entriesSafe(step.before) || !entriesSafe(step.after)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The comparison is exact because '?' is itself valid: it is copied when it was in the text, and a
// replaced byte always differs from it.
bool xmlSafe(const std::string &text) { return sanitize(text) == text; }

bool parseRequest(const char *text, size_t len, SoapRequest *out, std::string *why) {
  if (text == nullptr || out == nullptr) return setWhy(why, "no request");
  if (len == 0 || len > kMaxRequestBytes) return setWhy(why, "request empty or too large");
  RequestScan scan;
  if (!scanRequest(text, len, &scan, why)) return false;
  if (!scan.rootIsEnvelope) return setWhy(why, "not a SOAP envelope");
  /* A second header counts against the body, as it always has. */
  if (scan.bodies != 1 || scan.headers > 1) return setWhy(why, "envelope needs exactly one body");
  if (scan.queries != 1) return setWhy(why, "body needs exactly one query");
  if (scan.statements != 1 || scan.sqlHasElement) {
    return setWhy(why, "query needs exactly one SQL text");
  }
  SoapRequest r;
  r.sql = std::move(scan.sql);
  if (scan.headers == 1) {
    if (scan.sessions > 1) return setWhy(why, "more than one session");
    if (scan.sessions == 1 && !scan.sessionHasElement) {
      r.session = std::move(scan.session);
      r.hasSession = !r.session.empty();
    }
    if (scan.plans > 1) return setWhy(why, "more than one plan mark");
    r.plan = scan.plans == 1;
  }
  *out = std::move(r);
  return true;
}

bool writeResultEnvelope(const ResultTable &table, const std::vector<PlanStep> *plan,
                         std::string *out, std::string *why) {
  if (out == nullptr) return false;
  size_t ncol = table.columns.size();
  if (table.cells.size() != ncol * table.rows) return setWhy(why, "result table out of shape");
  for (const std::string &c : table.columns) {
    if (!xmlSafe(c)) return setWhy(why, "a column name cannot be carried in XML");
  }
  for (const Cell &c : table.cells) {
    if (!c.null && !xmlSafe(c.text)) return setWhy(why, "a value cannot be carried in XML");
  }
  if (plan != nullptr && !planSafe(*plan))
    return setWhy(why, "a plan value cannot be carried in XML");
  auto header = [&](XmlWriter *w) { writePlan(w, *plan); };
  bool ok = writeEnvelope(out, plan != nullptr, header, [&](XmlWriter *w) {
    w->startElement("qex:Result");
    w->attribute("columns", std::to_string(ncol));
    w->attribute("rows", std::to_string(table.rows));
    for (size_t r = 0; r < table.rows; ++r) {
      w->startElement("qex:Row");
      for (size_t c = 0; c < ncol; ++c) writeCell(w, table.columns[c], table.cells[r * ncol + c]);
      w->endElement();
    }
    w->endElement();
  });
  if (!ok) return setWhy(why, "response could not be written");
  if (out->size() > kMaxResponseBytes) return setWhy(why, kResultTooLargeText);
  return true;
}

namespace {

bool writeFault(FaultSide side, const std::string &message, bool planned, std::string *out) {
  if (out == nullptr) return false;
  try {
    std::string text = sanitize(message);
    const char *code = side == FaultSide::kClient ? "soap:Client" : "soap:Server";
    const std::vector<PlanStep> none;
    auto header = [&](XmlWriter *w) { writePlan(w, none); };
    return writeEnvelope(out, planned, header, [&](XmlWriter *w) {
      w->startElement("soap:Fault");
      w->textElement("faultcode", code);
      w->textElement("faultstring", text);
      w->endElement();
    });
  } catch (const std::bad_alloc &) {
    return false;
  }
}

}  // namespace

bool writeFaultEnvelope(FaultSide side, const std::string &message, std::string *out) {
  return writeFault(side, message, false, out);
}

bool writePlanFaultEnvelope(FaultSide side, const std::string &message, std::string *out) {
  return writeFault(side, message, true, out);
}

}  // namespace qexsrv
