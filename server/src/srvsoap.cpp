/*
** srvsoap.cpp - the request envelope reader and the response envelope
** writer, on libxml2.
*/
#include "srvsoap.h"

#include <libxml/chvalid.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlstring.h>
#include <libxml/xmlwriter.h>
#include <string.h>

#include <memory>

#include "srvlimits.h"

namespace qexsrv {

namespace {

constexpr const char *kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char *kQexNs = "urn:qex:monitoring:1";
constexpr const char kReplacement = '?';

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

struct DocFree {
  void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
struct WriterFree {
  void operator()(xmlTextWriter *w) const { xmlFreeTextWriter(w); }
};
struct BufferFree {
  void operator()(xmlBuffer *b) const { xmlBufferFree(b); }
};

bool isElement(const xmlNode *n, const char *ns, const char *name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->ns != nullptr &&
         n->ns->href != nullptr && xmlStrEqual(n->ns->href, X(ns)) && xmlStrEqual(n->name, X(name));
}

/* The only element child of parent with that name; null when absent.
** *twice is set when there is more than one. */
const xmlNode *child(const xmlNode *parent, const char *ns, const char *name, bool *twice) {
  const xmlNode *found = nullptr;
  for (const xmlNode *n = parent->children; n != nullptr; n = n->next) {
    if (!isElement(n, ns, name)) continue;
    if (found != nullptr) *twice = true;
    if (found == nullptr) found = n;
  }
  return found;
}

bool hasElementChild(const xmlNode *n) {
  for (const xmlNode *c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return true;
  }
  return false;
}

std::string content(const xmlNode *n) {
  xmlChar *c = xmlNodeGetContent(n);
  if (c == nullptr) return std::string();
  std::string s(reinterpret_cast<const char *>(c));
  xmlFree(c);
  return s;
}

bool setWhy(std::string *why, const char *text) {
  if (why != nullptr) *why = text;
  return false;
}

/* Builds an envelope around whatever header() and body() write; a header
** that writes nothing is left out. */
template <typename Header, typename Body>
bool writeEnvelope(std::string *out, bool withHeader, Header header, Body body) {
  std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
  if (!buf) return false;
  std::unique_ptr<xmlTextWriter, WriterFree> w(xmlNewTextWriterMemory(buf.get(), 0));
  if (!w) return false;
  bool ok =
      xmlTextWriterStartDocument(w.get(), nullptr, "UTF-8", nullptr) >= 0 &&
      xmlTextWriterStartElementNS(w.get(), X("soap"), X("Envelope"), X(kSoapNs)) >= 0 &&
      xmlTextWriterWriteAttribute(w.get(), X("xmlns:qex"), X(kQexNs)) >= 0 &&
      (!withHeader || (xmlTextWriterStartElementNS(w.get(), X("soap"), X("Header"), nullptr) >= 0 &&
                       header(w.get()) && xmlTextWriterEndElement(w.get()) >= 0)) &&
      xmlTextWriterStartElementNS(w.get(), X("soap"), X("Body"), nullptr) >= 0 && body(w.get()) &&
      xmlTextWriterEndDocument(w.get()) >= 0;
  if (!ok) return false;
  w.reset(); /* flushes into buf */
  const xmlChar *text = xmlBufferContent(buf.get());
  int len = xmlBufferLength(buf.get());
  if (text == nullptr || len < 0) return false;
  out->assign(reinterpret_cast<const char *>(text), static_cast<size_t>(len));
  return true;
}

bool writeCell(xmlTextWriter *w, const std::string &column, const Cell &cell) {
  bool plainName = xmlValidateNCName(X(column.c_str()), 0) == 0;
  int rc = plainName ? xmlTextWriterStartElement(w, X(column.c_str()))
                     : xmlTextWriterStartElementNS(w, X("qex"), X("Column"), nullptr);
  if (rc < 0) return false;
  if (!plainName && xmlTextWriterWriteAttribute(w, X("name"), X(column.c_str())) < 0) return false;
  if (cell.null) {
    if (xmlTextWriterWriteAttributeNS(w, X("qex"), X("null"), nullptr, X("true")) < 0) return false;
  } else if (xmlTextWriterWriteString(w, X(cell.text.c_str())) < 0) {
    return false;
  }
  return xmlTextWriterEndElement(w) >= 0;
}

std::string sanitize(const std::string &text) {
  std::string out;
  const xmlChar *p = X(text.c_str());
  size_t left = text.size();
  while (left > 0) {
    int len = static_cast<int>(left > 4 ? 4 : left);
    int c = xmlGetUTF8Char(p, &len);
    if (c < 0 || len <= 0 || !xmlIsCharQ(c)) {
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

bool writeAttribute(xmlTextWriter *w, const char *name, const std::string &value) {
  return xmlTextWriterWriteAttribute(w, X(name), X(value.c_str())) >= 0;
}

/* One entry: its place as attributes, a clear value as text, a secret
** only as whether it changed. */
bool writePlanEntry(xmlTextWriter *w, const PlanEntry &e) {
  if (xmlTextWriterStartElementNS(w, X("qex"), X("Entry"), nullptr) < 0 ||
      !writeAttribute(w, "instance", e.instance) || !writeAttribute(w, "section", e.section) ||
      !writeAttribute(w, "key", e.key)) {
    return false;
  }
  if (e.secret) {
    if (!writeAttribute(w, "secret", e.changed ? "changed" : "same")) return false;
  } else if (xmlTextWriterWriteString(w, X(e.value.c_str())) < 0) {
    return false;
  }
  return xmlTextWriterEndElement(w) >= 0;
}

bool writePlanEntries(xmlTextWriter *w, const char *name, const std::vector<PlanEntry> &entries) {
  if (xmlTextWriterStartElementNS(w, X("qex"), X(name), nullptr) < 0) return false;
  for (const PlanEntry &e : entries) {
    if (!writePlanEntry(w, e)) return false;
  }
  return xmlTextWriterEndElement(w) >= 0;
}

bool writePlan(xmlTextWriter *w, const std::vector<PlanStep> &plan) {
  if (xmlTextWriterStartElementNS(w, X("qex"), X("Plan"), nullptr) < 0) return false;
  for (const PlanStep &step : plan) {
    if (xmlTextWriterStartElementNS(w, X("qex"), X("Step"), nullptr) < 0 ||
        !writeAttribute(w, "action", step.action) || !writeAttribute(w, "agent", step.agent) ||
        !writeAttribute(w, "retval", step.retval) || !writeAttribute(w, "msgid", step.msgid)) {
      return false;
    }
    if (step.hasBefore && !writePlanEntries(w, "Before", step.before)) return false;
    if (step.hasAfter && !writePlanEntries(w, "After", step.after)) return false;
    if (xmlTextWriterEndElement(w) < 0) return false;
  }
  return xmlTextWriterEndElement(w) >= 0;
}

bool entriesSafe(const std::vector<PlanEntry> &entries) {
  for (const PlanEntry &e : entries) {
    if (sanitize(e.instance) != e.instance || sanitize(e.section) != e.section ||
        sanitize(e.key) != e.key || sanitize(e.value) != e.value) {
      return false;
    }
  }
  return true;
}

bool planSafe(const std::vector<PlanStep> &plan) {
  for (const PlanStep &step : plan) {
    if (sanitize(step.agent) != step.agent || sanitize(step.msgid) != step.msgid ||
        sanitize(step.retval) != step.retval || !entriesSafe(step.before) ||
        !entriesSafe(step.after)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool xmlSafe(const std::string &text) { return sanitize(text) == text; }

bool parseRequest(const char *text, size_t len, SoapRequest *out, std::string *why) {
  if (text == nullptr || out == nullptr) return setWhy(why, "no request");
  if (len == 0 || len > kMaxRequestBytes) return setWhy(why, "request empty or too large");
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(text, static_cast<int>(len), "request.xml", nullptr, options));
  if (!doc) return setWhy(why, "not well-formed XML");
  /* No document type: nothing in a request needs entities of its own. */
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
    return setWhy(why, "document type declarations are not accepted");
  }
  const xmlNode *env = xmlDocGetRootElement(doc.get());
  if (!isElement(env, kSoapNs, "Envelope")) return setWhy(why, "not a SOAP envelope");
  bool twice = false;
  const xmlNode *header = child(env, kSoapNs, "Header", &twice);
  const xmlNode *body = child(env, kSoapNs, "Body", &twice);
  if (body == nullptr || twice) return setWhy(why, "envelope needs exactly one body");
  const xmlNode *query = child(body, kQexNs, "Query", &twice);
  if (query == nullptr || twice) return setWhy(why, "body needs exactly one query");
  const xmlNode *sql = child(query, kQexNs, "SQL", &twice);
  if (sql == nullptr || twice || hasElementChild(sql)) {
    return setWhy(why, "query needs exactly one SQL text");
  }
  SoapRequest r;
  r.sql = content(sql);
  if (header != nullptr) {
    const xmlNode *session = child(header, kQexNs, "Session", &twice);
    if (twice) return setWhy(why, "more than one session");
    if (session != nullptr && !hasElementChild(session)) {
      r.session = content(session);
      r.hasSession = !r.session.empty();
    }
    const xmlNode *plan = child(header, kQexNs, "Plan", &twice);
    if (twice) return setWhy(why, "more than one plan mark");
    r.plan = plan != nullptr;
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
  auto header = [&](xmlTextWriter *w) { return writePlan(w, *plan); };
  bool ok = writeEnvelope(out, plan != nullptr, header, [&](xmlTextWriter *w) {
    if (xmlTextWriterStartElementNS(w, X("qex"), X("Result"), nullptr) < 0 ||
        xmlTextWriterWriteAttribute(w, X("columns"), X(std::to_string(ncol).c_str())) < 0 ||
        xmlTextWriterWriteAttribute(w, X("rows"), X(std::to_string(table.rows).c_str())) < 0) {
      return false;
    }
    for (size_t r = 0; r < table.rows; ++r) {
      if (xmlTextWriterStartElementNS(w, X("qex"), X("Row"), nullptr) < 0) return false;
      for (size_t c = 0; c < ncol; ++c) {
        if (!writeCell(w, table.columns[c], table.cells[r * ncol + c])) return false;
      }
      if (xmlTextWriterEndElement(w) < 0) return false;
    }
    return xmlTextWriterEndElement(w) >= 0;
  });
  if (!ok) return setWhy(why, "response could not be written");
  if (out->size() > kMaxResponseBytes) return setWhy(why, kResultTooLargeText);
  return true;
}

namespace {

bool writeFault(FaultSide side, const std::string &message, bool planned, std::string *out) {
  if (out == nullptr) return false;
  std::string text = sanitize(message);
  const char *code = side == FaultSide::kClient ? "soap:Client" : "soap:Server";
  const std::vector<PlanStep> none;
  auto header = [&](xmlTextWriter *w) { return writePlan(w, none); };
  return writeEnvelope(out, planned, header, [&](xmlTextWriter *w) {
    return xmlTextWriterStartElementNS(w, X("soap"), X("Fault"), nullptr) >= 0 &&
           xmlTextWriterWriteElement(w, X("faultcode"), X(code)) >= 0 &&
           xmlTextWriterWriteElement(w, X("faultstring"), X(text.c_str())) >= 0 &&
           xmlTextWriterEndElement(w) >= 0;
  });
}

}  // namespace

bool writeFaultEnvelope(FaultSide side, const std::string &message, std::string *out) {
  return writeFault(side, message, false, out);
}

bool writePlanFaultEnvelope(FaultSide side, const std::string &message, std::string *out) {
  return writeFault(side, message, true, out);
}

}  // namespace qexsrv
