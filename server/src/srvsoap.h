/*
** srvsoap.h - reading a request envelope and writing response envelopes
** (docs/soap-envelope.md).
*/
#ifndef SRVSOAP_H
#define SRVSOAP_H

#include <stddef.h>

#include <string>
#include <vector>

#include "srvplan.h"

namespace qexsrv {

struct SoapRequest {
  bool hasSession = false;
  std::string session;
  std::string sql; /* the character data of qex:SQL, XML escapes resolved */
  bool plan = false; /* the header marks the request as a plan */
};

/* false (and a reason) for anything that is not a well-formed request. */
bool parseRequest(const char *text, size_t len, SoapRequest *out, std::string *why);

/* One value of a result table. */
struct Cell {
  bool null = false;
  std::string text;
};

struct ResultTable {
  std::vector<std::string> columns;
  std::vector<Cell> cells; /* row by row */
  size_t rows = 0;
};

/* Why an answer larger than the server sends is refused. */
constexpr const char *kResultTooLargeText = "result too large";

/* false (and a reason) when a value cannot be carried in XML 1.0.  plan,
** when not null, goes into the header as the answer's plan record. */
bool writeResultEnvelope(const ResultTable &table, const std::vector<PlanStep> *plan,
                         std::string *out, std::string *why);

enum class FaultSide { kClient, kServer };
/* Never fails for lack of XML-safe text: unsafe bytes are replaced.  A
** fault to a plan carries an empty plan record, so the caller can tell
** that the server planned. */
bool writeFaultEnvelope(FaultSide side, const std::string &message, std::string *out);
bool writePlanFaultEnvelope(FaultSide side, const std::string &message, std::string *out);

/* True when text is UTF-8 made only of characters XML 1.0 can carry. */
bool xmlSafe(const std::string &text);

}  // namespace qexsrv

#endif /* SRVSOAP_H */
