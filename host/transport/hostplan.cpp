/*
** hostplan.cpp - the plan record's reader, on expat's events.  The record
** is gathered as the answer is parsed and judged once the whole answer has
** proved well-formed; elements it does not know are passed over.  Element
** prefixes are resolved here, leniently: one that nothing declares leaves
** its element in no namespace.
*/
#include "transport/hostplan.h"

/* Debian's expat is built with DTD support; its amplification guard is
** declared only when this says so. */
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace qexcliapp {
namespace {

const char *const SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/";
const char *const QEX_NS = "urn:qex:monitoring:1";

/* The answer's own limit: the record never makes a response larger. */
constexpr size_t RESPONSE_MAX = 16u << 20;

/* Elements nested deeper than this make an answer not well-formed. */
constexpr int ANSWER_DEPTH_MAX = 257;

/* What the answer's own entities may multiply its text by; a document
** type declaration refuses the answer, so this only bounds the parser. */
constexpr float ENTITY_AMPLIFICATION_MAX = 1.0f;

/* The namespaces no declaration may bind a prefix to. */
const char *const XML_NS = "http://www.w3.org/XML/1998/namespace";
const char *const XMLNS_NS = "http://www.w3.org/2000/xmlns/";

/* Depths of the record's elements; the envelope is 1. */
constexpr int ENVELOPE_DEPTH = 1;
constexpr int HEADER_DEPTH = 2;
constexpr int PLAN_DEPTH = 3;
constexpr int STEP_DEPTH = 4;
constexpr int LIST_DEPTH = 5;
constexpr int ENTRY_DEPTH = 6;

/* A namespace declaration in force: prefix (empty for the default one)
** bound to uri (empty: the default namespace undeclared) by the element at
** depth. */
struct Binding {
  std::string prefix;
  std::string uri;
  int depth;
};

/* Takes in the declarations among an element's attributes.  One that
** binds a prefix to nothing, or touches the reserved prefixes and
** namespaces, is passed over: the binding in force before stays. */
void DeclareNamespaces(std::vector<Binding> *bindings, int depth, const char **pairs) {
  for (size_t i = 0; pairs[i] != nullptr; i += 2) {
    const char *name = pairs[i];
    const char *uri = pairs[i + 1];
    if (std::strncmp(name, "xmlns", 5) != 0 || (name[5] != '\0' && name[5] != ':')) continue;
    if (std::strcmp(uri, XML_NS) == 0 || std::strcmp(uri, XMLNS_NS) == 0) continue;
    const char *prefix = name[5] == ':' ? name + 6 : "";
    if (*prefix != '\0' &&
        (*uri == '\0' || std::strcmp(prefix, "xml") == 0 || std::strcmp(prefix, "xmlns") == 0)) {
      continue;
    }
    bindings->push_back(Binding{prefix, uri, depth});
  }
}

/* True when the element name (prefix before the first colon, if any) is
** ns:local under the declarations in force. */
bool IsNamed(const std::vector<Binding> &bindings, const char *name, const char *ns,
             const char *local) {
  const char *colon = std::strchr(name, ':');
  const bool prefixed = colon != nullptr && colon != name;
  if (std::strcmp(prefixed ? colon + 1 : name, local) != 0) return false;
  const std::string prefix = prefixed ? std::string(name, static_cast<size_t>(colon - name)) : "";
  if (prefix == "xml") return std::strcmp(XML_NS, ns) == 0;
  for (auto b = bindings.rbegin(); b != bindings.rend(); ++b) {
    if (b->prefix == prefix) return b->uri == ns;
  }
  return false;
}

/* The value of the attribute of that name in no namespace. */
std::string Attribute(const char **pairs, const char *name, bool *present) {
  if (present != nullptr) *present = false;
  for (size_t i = 0; pairs[i] != nullptr; i += 2) {
    if (std::strcmp(pairs[i], name) != 0) continue;
    if (present != nullptr) *present = true;
    return pairs[i + 1];
  }
  return std::string();
}

bool KnownAction(const std::string &action) {
  for (const char *known :
       {PLAN_DEPLOY, PLAN_RECONFIGURE, PLAN_UNCHANGED, PLAN_REFUSED, PLAN_REMOVE}) {
    if (action == known) return true;
  }
  return false;
}

/* What the events found.  Only the first header, the first plan in it and
** a step's first list of each kind are read, as a reader of the tree
** would find them. */
struct PlanScan {
  XML_Parser parser = nullptr;
  int depth = 0;
  std::vector<Binding> bindings;
  bool stopped = false;
  bool notWellFormed = false; /* too deep, a document type, no memory */
  bool rootIsEnvelope = false;
  bool headerSeen = false, inHeader = false;
  bool planSeen = false, inPlan = false;
  bool inStep = false;
  std::vector<PlanEntry> *list = nullptr; /* the list being read, or null */
  bool inEntry = false, entryHasChild = false;
  bool outOfShape = false;
  size_t entries = 0;
  std::vector<PlanStep> steps;

  void stop() {
    stopped = notWellFormed = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

PlanScan *ScanOf(void *data) { return static_cast<PlanScan *>(data); }

void StartStep(PlanScan *s, const char *name, const char **pairs) {
  if (!IsNamed(s->bindings, name, QEX_NS, "Step") || s->steps.size() >= PLAN_STEPS_MAX) {
    s->outOfShape = true;
    return;
  }
  PlanStep step;
  bool hasAction = false;
  step.action = Attribute(pairs, "action", &hasAction);
  step.agent = Attribute(pairs, "agent", nullptr);
  step.retval = Attribute(pairs, "retval", nullptr);
  step.msgid = Attribute(pairs, "msgid", nullptr);
  if (!hasAction || !KnownAction(step.action)) s->outOfShape = true;
  s->steps.push_back(std::move(step));
  s->inStep = true;
}

void StartList(PlanScan *s, const char *name) {
  PlanStep &step = s->steps.back();
  if (IsNamed(s->bindings, name, QEX_NS, "Before") && !step.hasBefore) {
    step.hasBefore = true;
    s->list = &step.before;
  } else if (IsNamed(s->bindings, name, QEX_NS, "After") && !step.hasAfter) {
    step.hasAfter = true;
    s->list = &step.after;
  }
}

void StartEntry(PlanScan *s, const char *name, const char **pairs) {
  if (!IsNamed(s->bindings, name, QEX_NS, "Entry") || ++s->entries > PLAN_ENTRIES_MAX) {
    s->outOfShape = true;
    return;
  }
  PlanEntry entry;
  bool hasSection = false, hasKey = false, hasSecret = false;
  entry.instance = Attribute(pairs, "instance", nullptr);
  entry.section = Attribute(pairs, "section", &hasSection);
  entry.key = Attribute(pairs, "key", &hasKey);
  const std::string secret = Attribute(pairs, "secret", &hasSecret);
  if (!hasSection || !hasKey) s->outOfShape = true;
  if (hasSecret) {
    if (secret != "same" && secret != "changed") s->outOfShape = true;
    entry.secret = true;
    entry.secretChanged = secret == "changed";
  }
  s->list->push_back(std::move(entry));
  s->inEntry = true;
  s->entryHasChild = false;
}

void StartIn(PlanScan *s, const char *name, const char **pairs) {
  switch (s->depth) {
    case ENVELOPE_DEPTH: s->rootIsEnvelope = IsNamed(s->bindings, name, SOAP_NS, "Envelope"); break;
    case HEADER_DEPTH:
      if (IsNamed(s->bindings, name, SOAP_NS, "Header") && !s->headerSeen) {
        s->headerSeen = s->inHeader = true;
      }
      break;
    case PLAN_DEPTH:
      if (s->inHeader && IsNamed(s->bindings, name, QEX_NS, "Plan") && !s->planSeen) {
        s->planSeen = s->inPlan = true;
      }
      break;
    case STEP_DEPTH:
      if (s->inPlan) StartStep(s, name, pairs);
      break;
    case LIST_DEPTH:
      if (s->inStep) StartList(s, name);
      break;
    case ENTRY_DEPTH:
      if (s->list != nullptr) StartEntry(s, name, pairs);
      break;
    default: break;
  }
}

void XMLCALL StartElement(void *data, const char *name, const char **pairs) {
  PlanScan *s = ScanOf(data);
  if (s->stopped) return;
  if (++s->depth > ANSWER_DEPTH_MAX) {
    s->stop();
    return;
  }
  if (s->inEntry) {
    s->entryHasChild = true;
    return;
  }
  if (s->outOfShape) return;
  try {
    DeclareNamespaces(&s->bindings, s->depth, pairs);
    StartIn(s, name, pairs);
  } catch (const std::bad_alloc &) {
    s->stop();
  }
}

/* A secret's value never travels: a secret entry holds nothing at all. */
void EndEntry(PlanScan *s) {
  if (s->list->back().secret && s->entryHasChild) s->outOfShape = true;
  s->inEntry = false;
}

void XMLCALL EndElement(void *data, const char *) {
  PlanScan *s = ScanOf(data);
  if (s->stopped) return;
  switch (s->depth) {
    case HEADER_DEPTH: s->inHeader = false; break;
    case PLAN_DEPTH: s->inPlan = false; break;
    case STEP_DEPTH: s->inStep = false; break;
    case LIST_DEPTH: s->list = nullptr; break;
    case ENTRY_DEPTH:
      if (s->inEntry) EndEntry(s);
      break;
    default: break;
  }
  while (!s->bindings.empty() && s->bindings.back().depth == s->depth) s->bindings.pop_back();
  s->depth--;
}

void XMLCALL Characters(void *data, const char *text, int len) {
  PlanScan *s = ScanOf(data);
  if (s->stopped || !s->inEntry || len <= 0) return;
  s->entryHasChild = true;
  try {
    s->list->back().value.append(text, static_cast<size_t>(len));
  } catch (const std::bad_alloc &) {
    s->stop();
  }
}

/* Comments, instructions and empty CDATA sections are children too. */
void NoteChild(void *data) {
  PlanScan *s = ScanOf(data);
  if (s->inEntry) s->entryHasChild = true;
}
void XMLCALL Comment(void *data, const char *) { NoteChild(data); }
void XMLCALL Instruction(void *data, const char *, const char *) { NoteChild(data); }
void XMLCALL StartCdata(void *data) { NoteChild(data); }

/* Versions 1.0 and its kin ("1." and digits) are read as 1.0; any other
** version makes the answer not well-formed. */
void XMLCALL CheckVersion(void *data, const char *version, const char *, int) {
  PlanScan *s = ScanOf(data);
  if (version == nullptr || s->stopped) return;
  bool known = version[0] == '1' && version[1] == '.';
  for (const char *c = version + 2; known && *c != '\0'; ++c) known = *c >= '0' && *c <= '9';
  if (!known) s->stop();
}

void XMLCALL RefuseDoctype(void *data, const char *, const char *, const char *, int) {
  PlanScan *s = ScanOf(data);
  if (!s->stopped) s->stop();
}

struct ParserFree {
  void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};

/* False when the answer is not a well-formed document without a type. */
bool ScanAnswer(const std::string &response, PlanScan *scan) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return false;
  XML_Parser p = parser.get();
  scan->parser = p;
  XML_SetUserData(p, scan);
  XML_SetElementHandler(p, StartElement, EndElement);
  XML_SetCharacterDataHandler(p, Characters);
  XML_SetCommentHandler(p, Comment);
  XML_SetProcessingInstructionHandler(p, Instruction);
  XML_SetStartCdataSectionHandler(p, StartCdata);
  XML_SetXmlDeclHandler(p, CheckVersion);
  XML_SetStartDoctypeDeclHandler(p, RefuseDoctype);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, ENTITY_AMPLIFICATION_MAX);
#endif
  bool parsed =
      XML_Parse(p, response.data(), static_cast<int>(response.size()), XML_TRUE) == XML_STATUS_OK;
  scan->parser = nullptr;
  return parsed && !scan->notWellFormed;
}

}  // namespace

PlanStatus ReadPlanRecord(const std::string &response, std::vector<PlanStep> *steps) {
  if (steps == nullptr) return PlanStatus::MALFORMED;
  steps->clear();
  if (response.empty() || response.size() > RESPONSE_MAX) return PlanStatus::MALFORMED;
  PlanScan scan;
  if (!ScanAnswer(response, &scan) || !scan.rootIsEnvelope) return PlanStatus::MALFORMED;
  if (!scan.planSeen) return PlanStatus::NO_PLAN;
  if (scan.outOfShape) return PlanStatus::MALFORMED;
  *steps = std::move(scan.steps);
  return PlanStatus::OK;
}

std::string PlanEntryName(const PlanEntry &entry) {
  std::string name = entry.instance.empty() ? std::string() : entry.instance + ":";
  return name + entry.section + "." + entry.key;
}

}  // namespace qexcliapp
