/*
** qexjsondoc.h - the one writer of the document a run of qexcli or qexsrv
** prints under --output json (docs/json.md, docs/output.schema.json):
** an object with the schema version, the program and command, the
** outcome, the messages shown, and the command's result.
*/
#ifndef QEX_OUTPUT_QEXJSONDOC_H
#define QEX_OUTPUT_QEXJSONDOC_H

#include <string>
#include <utility>
#include <vector>

namespace qexoutput {

/* Raised whenever a document changes in a way an older reader could
** misread; docs/output.schema.json holds the same number. */
constexpr int SCHEMA_VERSION = 1;

/* The action of the summary that closes a batch's lines. */
constexpr const char *ACTION_BATCH = "batch";

struct Message {
  std::string id; /* "QEXA006I"; empty for a program's own lines */
  char severity = 'E';
  std::string text;
};

/* One row of a result table: heading and value per cell. */
using Row = std::vector<std::pair<std::string, std::string>>;

/* The closing line of a batch. */
struct BatchSummary {
  long nodes = 0;
  long failures = 0;
  /* Each action seen, with its count, in the order first seen. */
  std::vector<std::pair<std::string, long>> actions;
};

/* One line of a dry run's plan: an entry the run would store (deploy),
** add, change or drop.  A secret carries no value, only that it would
** be stored or change. */
struct PlanChange {
  std::string change; /* "store", "add", "change", "drop" */
  std::string entry;  /* "section.key" */
  bool secret = false;
  bool hasBefore = false, hasAfter = false;
  std::string before, after;
};

/* What a dry run found the server would do for one node. */
struct Plan {
  std::string action; /* deploy, reconfigure, unchanged, refused, remove */
  std::string agent;
  std::string messageId; /* the server's answer, for a refusal */
  std::vector<PlanChange> changes;
  long storedEntries = -1; /* for a removal: how many entries it drops */
};

struct Document {
  std::string program; /* "qexcli" or "qexsrv" */
  std::string command; /* "addsystem", "user add"; empty before one was named */
  /* Named values of the command ("node", "type", "heldBack"), in order;
  ** the names are already camelCase. */
  std::vector<std::pair<std::string, std::string>> fields;
  std::string action;
  int exitCode = 0;
  std::vector<Message> messages;
  /* Named counts ("statementsSent"), after the messages. */
  std::vector<std::pair<std::string, long long>> counts;
  /* The result table; headings become camelCase keys. */
  bool itemsShown = false;
  std::vector<Row> items;
  bool summaryShown = false;
  BatchSummary summary;
  bool planShown = false;
  Plan plan;
};

/* The key of a table heading: words split at anything but a letter or a
** digit, joined in camelCase ("OS_AGENT" -> "osAgent").  A heading without
** a leading letter is given one ("2ND" -> "column2nd"). */
std::string ItemKey(const std::string &heading);

/* The document on one line, without the line break.  Bytes that are not
** UTF-8 become U+FFFD rather than losing the document. */
std::string DocumentLine(const Document &document);

}  // namespace qexoutput

#endif  // QEX_OUTPUT_QEXJSONDOC_H
