/*
** qexjsondoc.cpp - writes the --output json document.
*/
#include "qexjsondoc.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace qexoutput {
namespace {

using Json = nlohmann::ordered_json;

/* Prefix of a key whose heading does not begin with a letter. */
constexpr const char *KEY_PREFIX = "column";

// The cast matters where char is signed: a byte above 127 would be negative, and passing that to
// the cctype functions is undefined. Lower and Upper cast for the same reason.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

Json MessagesJson(const std::vector<Message> &messages) {
  Json shown = Json::array();
  for (const Message &m : messages) {
    // The severity is turned into a one-character string because the JSON library would write a
    // bare char as a number.
    shown.push_back({{"id", m.id}, {"severity", std::string(1, m.severity)}, {"text", m.text}});
  }
  return shown;
}

Json ItemsJson(const std::vector<Row> &items) {
  Json rows = Json::array();
  for (const Row &row : items) {
    Json object = Json::object();
    // Two headings that give the same key, such as "OS_AGENT" and "os agent", share one member:
    // the later cell's value replaces the earlier one.
    for (const auto &cell : row) object[ItemKey(cell.first)] = cell.second;
    rows.push_back(object);
  }
  return rows;
}

Json SummaryJson(const BatchSummary &summary) {
  // Made an object explicitly, so that a batch without actions shows {} and not null.
  Json actions = Json::object();
  for (const auto &count : summary.actions) actions[count.first] = count.second;
  Json object;
  object["nodes"] = summary.nodes;
  object["failures"] = summary.failures;
  object["actions"] = actions;
  return object;
}

Json PlanJson(const Plan &plan) {
  Json object;
  object["action"] = plan.action;
  if (!plan.agent.empty()) object["agent"] = plan.agent;
  if (!plan.messageId.empty()) object["messageId"] = plan.messageId;
  Json changes = Json::array();
  for (const PlanChange &c : plan.changes) {
    Json change;
    change["change"] = c.change;
    change["entry"] = c.entry;
    if (c.secret) change["secret"] = true;
    if (c.hasBefore) change["before"] = c.before;
    if (c.hasAfter) change["after"] = c.after;
    changes.push_back(change);
  }
  object["changes"] = changes;
  // Zero is a real count and is written; only a negative value, the default, leaves the member
  // out.
  if (plan.storedEntries >= 0) object["storedEntries"] = plan.storedEntries;
  return object;
}

}  // namespace

std::string ItemKey(const std::string &heading) {
  std::string key;
  bool wordStart = false;
  for (char c : heading) {
    if (!IsWordChar(c)) {
      // Separators before the first word character start no new word, so "_NODE" gives "node", not
      // "Node".
      wordStart = !key.empty();
      continue;
    }
    key += wordStart ? Upper(c) : Lower(c);
    wordStart = false;
  }
  // "2ND" has become "2nd" by now and ends as "column2nd"; a heading with no letter or digit ends
  // as plain "column".
  if (key.empty() || std::isalpha(static_cast<unsigned char>(key[0])) == 0) {
    key =
        KEY_PREFIX + (key.empty() ? std::string() : std::string(1, Upper(key[0])) + key.substr(1));
  }
  return key;
}

std::string DocumentLine(const Document &document) {
  Json object;
  object["schemaVersion"] = SCHEMA_VERSION;
  object["program"] = document.program;
  object["command"] = document.command;
  // Members appear in the order they are first assigned. A field named like a fixed member set
  // further down, say "action", would keep its place but lose its value.
  for (const auto &field : document.fields) object[field.first] = field.second;
  object["action"] = document.action;
  object["exitCode"] = document.exitCode;
  object["messages"] = MessagesJson(document.messages);
  for (const auto &count : document.counts) object[count.first] = count.second;
  // The flag, not the size, decides: an empty table that was shown is written as [].
  if (document.itemsShown) object["items"] = ItemsJson(document.items);
  if (document.summaryShown) object["summary"] = SummaryJson(document.summary);
  if (document.planShown) object["plan"] = PlanJson(document.plan);
  // Indent -1 keeps everything on one line, and line breaks inside strings are escaped. Without
  // the replace handler, dump would throw on invalid UTF-8.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qexoutput
