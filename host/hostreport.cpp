/*
** hostreport.cpp - the host's output: console lines, or one JSON object.
*/
#include "hostreport.h"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "hostexit.h"
#include "qexhost.h"

namespace qexcliapp {
namespace {

// Keeps one run's output in order, either as plain lines or as a single JSON document. SetFormat
// registers two callbacks that carry the report object as their context, and these feed messages_
// and table_ while a command runs. The host's own lines join the same messages_ whenever
// collecting is on. Finish comes last and turns what was gathered into one line on standard
// output; in text mode it writes nothing.
constexpr const char *PROGRAM_PREFIX = "qexcli: ";

// The cast holds because SetFormat registers this, a HostReport pointer, as the context.
void CollectMessage(const char *id, char severity, const char *text, void *context) {
  static_cast<HostReport *>(context)->Collect(id, severity, text);
}

void CollectTableRows(const char *const *headings, int columns, const char *const *cells,
                      int rows, void *context) {
  static_cast<HostReport *>(context)->CollectTable(headings, columns, cells, rows);
}

std::string SeverityText(char severity) { return std::string(1, severity); }

// A null heading gives an empty key. tolower is undefined for most negative values, hence the cast
// to unsigned char.
std::string LowerKey(const char *heading) {
  std::string key = heading != nullptr ? heading : "";
  for (char &c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return key;
}

nlohmann::ordered_json RowsJson(
    const std::vector<std::vector<std::pair<std::string, std::string>>> &table) {
  // Created as an array so that a table without rows prints as [] and not as null.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto &row : table) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Keys keep column order; if two headings become the same key, the later cell replaces the
    // earlier value.
    for (const auto &cell : row) object[cell.first] = cell.second;
    rows.push_back(object);
  }
  return rows;
}

/* One line; bytes that are not UTF-8 become U+FFFD rather than losing the
** document. */
std::string JsonLine(const nlohmann::ordered_json &document) {
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// The sinks hold this object's address, so they are taken back before it goes.
HostReport::~HostReport() {
  if (collecting()) QEXH_SetMessageSink(nullptr, nullptr);
  if (format_ == OutputFormat::JSON) QEXH_SetTableSink(nullptr, nullptr);
}

void HostReport::SetFormat(OutputFormat format, bool collectText) {
  format_ = format;
  collectText_ = collectText;
  // collecting() reads the two fields just set, so they must be assigned first.
  QEXH_SetMessageSink(collecting() ? CollectMessage : nullptr, this);
  QEXH_SetTableSink(format == OutputFormat::JSON ? CollectTableRows : nullptr, this);
}

void HostReport::Host(char severity, const std::string &text) {
  std::fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, text.c_str());
  std::fflush(stderr);
  if (collecting()) messages_.push_back(ShownMessage{"", severity, text});
}

void HostReport::Result(const std::string &text) {
  if (collecting()) {
    // Nothing is printed here while collecting; the line waits as an ordinary message of severity
    // I.
    messages_.push_back(ShownMessage{"", 'I', text});
    return;
  }
  std::fflush(stderr);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void HostReport::Collect(const char *id, char severity, const char *text) {
  messages_.push_back(ShownMessage{id != nullptr ? id : "", severity, text != nullptr ? text : ""});
}

void HostReport::CollectTable(const char *const *headings, int columns, const char *const *cells,
                              int rows) {
  // Set even for zero rows, so a successful run with an empty table still prints [].
  tableShown_ = true;
  table_.clear();
  for (int r = 0; r < rows; r++) {
    std::vector<std::pair<std::string, std::string>> row;
    for (int c = 0; c < columns; c++) {
      // The cells lie row after row: with 3 columns, row 1, column 2 is cells[5].
      const char *cell = cells[r * columns + c];
      row.emplace_back(LowerKey(headings[c]), cell != nullptr ? cell : "");
    }
    table_.push_back(row);
  }
}

std::string HostReport::TableArray() const { return JsonLine(RowsJson(table_)); }

int HostReport::Finish(const HostCommand *command, const ParsedCommand &parsed,
                       const RunFacts &facts) {
  if (format_ != OutputFormat::JSON) return facts.exitCode;
  /* A command's result table stands for the run when the run succeeded. */
  const bool tableAlone = tableShown_ && facts.exitCode == EXIT_DONE;
  const std::string document = tableAlone ? TableArray() : RunObject(command, parsed, facts);
  std::fprintf(stdout, "%s\n", document.c_str());
  std::fflush(stdout);
  return facts.exitCode;
}

std::string HostReport::RunObject(const HostCommand *command, const ParsedCommand &parsed,
                                  const RunFacts &facts, const std::string &action) const {
  nlohmann::ordered_json object;
  object["command"] = command != nullptr ? command->Name() : "";
  // Keys assigned further down would overwrite a field of the same name.
  for (const auto &field : parsed.fields) object[field.first] = field.second;
  if (!action.empty()) {
    object["action"] = action;
  } else {
    object["action"] = command != nullptr ? command->Action(parsed, facts) : "failed";
  }
  object["exitCode"] = facts.exitCode;
  nlohmann::ordered_json shown = nlohmann::ordered_json::array();
  for (const auto &m : messages_) {
    shown.push_back({{"id", m.id}, {"severity", SeverityText(m.severity)}, {"text", m.text}});
  }
  object["messages"] = shown;
  object["statementsSent"] = facts.statementsSent.size();
  // heldBack and table appear only when they apply, so a reader must allow for their absence.
  if (facts.dryRun) object["heldBack"] = facts.heldBack;
  if (tableShown_) object["table"] = RowsJson(table_);
  return JsonLine(object);
}

HostReport &Report() {
  static HostReport report;
  return report;
}

}  // namespace qexcliapp
