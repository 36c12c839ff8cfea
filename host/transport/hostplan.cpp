/*
** hostplan.cpp - the plan record's reader, on libxml2's tree: the record is
** small, and reading it whole makes its shape easy to check.
*/
#include "transport/hostplan.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

namespace qexcliapp {
namespace {

const char *const SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/";
const char *const QEX_NS = "urn:qex:monitoring:1";

/* The answer's own limit: the record never makes a response larger. */
constexpr size_t RESPONSE_MAX = 16u << 20;

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

struct DocFree {
  void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};

bool IsElement(const xmlNode *n, const char *ns, const char *name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->ns != nullptr &&
         n->ns->href != nullptr && xmlStrEqual(n->ns->href, X(ns)) && xmlStrEqual(n->name, X(name));
}

const xmlNode *FirstChild(const xmlNode *parent, const char *ns, const char *name) {
  for (const xmlNode *n = parent->children; n != nullptr; n = n->next) {
    if (IsElement(n, ns, name)) return n;
  }
  return nullptr;
}

std::string Attribute(const xmlNode *n, const char *name, bool *present) {
  xmlChar *v = xmlGetNoNsProp(n, X(name));
  if (present != nullptr) *present = v != nullptr;
  if (v == nullptr) return std::string();
  std::string s(reinterpret_cast<const char *>(v));
  xmlFree(v);
  return s;
}

std::string Content(const xmlNode *n) {
  xmlChar *c = xmlNodeGetContent(n);
  if (c == nullptr) return std::string();
  std::string s(reinterpret_cast<const char *>(c));
  xmlFree(c);
  return s;
}

bool ReadEntry(const xmlNode *n, PlanEntry *entry) {
  bool hasSection = false, hasKey = false, hasSecret = false;
  entry->instance = Attribute(n, "instance", nullptr);
  entry->section = Attribute(n, "section", &hasSection);
  entry->key = Attribute(n, "key", &hasKey);
  const std::string secret = Attribute(n, "secret", &hasSecret);
  if (!hasSection || !hasKey) return false;
  if (hasSecret) {
    if (secret != "same" && secret != "changed") return false;
    entry->secret = true;
    entry->secretChanged = secret == "changed";
    return n->children == nullptr; /* a secret's value never travels */
  }
  entry->value = Content(n);
  return true;
}

bool ReadEntries(const xmlNode *list, size_t *total, std::vector<PlanEntry> *entries) {
  for (const xmlNode *n = list->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (!IsElement(n, QEX_NS, "Entry") || ++*total > PLAN_ENTRIES_MAX) return false;
    PlanEntry entry;
    if (!ReadEntry(n, &entry)) return false;
    entries->push_back(std::move(entry));
  }
  return true;
}

bool KnownAction(const std::string &action) {
  for (const char *known :
       {PLAN_DEPLOY, PLAN_RECONFIGURE, PLAN_UNCHANGED, PLAN_REFUSED, PLAN_REMOVE}) {
    if (action == known) return true;
  }
  return false;
}

bool ReadStep(const xmlNode *n, size_t *total, PlanStep *step) {
  bool hasAction = false;
  step->action = Attribute(n, "action", &hasAction);
  step->agent = Attribute(n, "agent", nullptr);
  step->retval = Attribute(n, "retval", nullptr);
  step->msgid = Attribute(n, "msgid", nullptr);
  if (!hasAction || !KnownAction(step->action)) return false;
  const xmlNode *before = FirstChild(n, QEX_NS, "Before");
  const xmlNode *after = FirstChild(n, QEX_NS, "After");
  step->hasBefore = before != nullptr;
  step->hasAfter = after != nullptr;
  return (before == nullptr || ReadEntries(before, total, &step->before)) &&
         (after == nullptr || ReadEntries(after, total, &step->after));
}

}  // namespace

PlanStatus ReadPlanRecord(const std::string &response, std::vector<PlanStep> *steps) {
  if (steps == nullptr) return PlanStatus::MALFORMED;
  steps->clear();
  if (response.empty() || response.size() > RESPONSE_MAX) return PlanStatus::MALFORMED;
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
      response.data(), static_cast<int>(response.size()), "response.xml", nullptr, options));
  if (!doc || doc->intSubset != nullptr) return PlanStatus::MALFORMED;
  const xmlNode *envelope = xmlDocGetRootElement(doc.get());
  if (!IsElement(envelope, SOAP_NS, "Envelope")) return PlanStatus::MALFORMED;
  const xmlNode *header = FirstChild(envelope, SOAP_NS, "Header");
  const xmlNode *plan = header != nullptr ? FirstChild(header, QEX_NS, "Plan") : nullptr;
  if (plan == nullptr) return PlanStatus::NO_PLAN;
  size_t entries = 0;
  for (const xmlNode *n = plan->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    PlanStep step;
    if (!IsElement(n, QEX_NS, "Step") || steps->size() >= PLAN_STEPS_MAX ||
        !ReadStep(n, &entries, &step)) {
      steps->clear();
      return PlanStatus::MALFORMED;
    }
    steps->push_back(std::move(step));
  }
  return PlanStatus::OK;
}

std::string PlanEntryName(const PlanEntry &entry) {
  std::string name = entry.instance.empty() ? std::string() : entry.instance + ":";
  return name + entry.section + "." + entry.key;
}

}  // namespace qexcliapp
