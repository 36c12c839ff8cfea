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

constexpr const char *PROGRAM_PREFIX = "qexcli: ";

void CollectMessage(const char *id, char severity, const char *text, void *context) {
  static_cast<HostReport *>(context)->Collect(id, severity, text);
}

void CollectTableRows(const char *const *headings, int columns, const char *const *cells,
                      int rows, void *context) {
  static_cast<HostReport *>(context)->CollectTable(headings, columns, cells, rows);
}

std::string SeverityText(char severity) { return std::string(1, severity); }

std::string LowerKey(const char *heading) {
  std::string key = heading != nullptr ? heading : "";
  for (char &c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return key;
}

/* One line; bytes that are not UTF-8 become U+FFFD rather than losing the
** document. */
void PrintJson(const nlohmann::ordered_json &document) {
  const std::string text =
      document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

HostReport::~HostReport() {
  if (format_ == OutputFormat::JSON) {
    QEXH_SetMessageSink(nullptr, nullptr);
    QEXH_SetTableSink(nullptr, nullptr);
  }
}

void HostReport::SetFormat(OutputFormat format) {
  format_ = format;
  const bool json = format == OutputFormat::JSON;
  QEXH_SetMessageSink(json ? CollectMessage : nullptr, this);
  QEXH_SetTableSink(json ? CollectTableRows : nullptr, this);
}

void HostReport::Host(char severity, const std::string &text) {
  std::fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, text.c_str());
  std::fflush(stderr);
  if (format_ == OutputFormat::JSON) messages_.push_back(ShownMessage{"", severity, text});
}

void HostReport::Result(const std::string &text) {
  if (format_ == OutputFormat::JSON) {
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
  tableShown_ = true;
  table_.clear();
  for (int r = 0; r < rows; r++) {
    std::vector<std::pair<std::string, std::string>> row;
    for (int c = 0; c < columns; c++) {
      const char *cell = cells[r * columns + c];
      row.emplace_back(LowerKey(headings[c]), cell != nullptr ? cell : "");
    }
    table_.push_back(row);
  }
}

int HostReport::Finish(const HostCommand *command, const ParsedCommand &parsed,
                       const RunFacts &facts) {
  if (format_ != OutputFormat::JSON) return facts.exitCode;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto &row : table_) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto &cell : row) object[cell.first] = cell.second;
    rows.push_back(object);
  }
  if (tableShown_ && facts.exitCode == EXIT_DONE) {
    PrintJson(rows);
    return facts.exitCode;
  }
  nlohmann::ordered_json object;
  object["command"] = command != nullptr ? command->Name() : "";
  for (const auto &field : parsed.fields) object[field.first] = field.second;
  object["action"] = command != nullptr ? command->Action(parsed, facts) : "failed";
  object["exitCode"] = facts.exitCode;
  nlohmann::ordered_json shown = nlohmann::ordered_json::array();
  for (const auto &m : messages_) {
    shown.push_back({{"id", m.id}, {"severity", SeverityText(m.severity)}, {"text", m.text}});
  }
  object["messages"] = shown;
  object["statementsSent"] = facts.statementsSent.size();
  if (facts.dryRun) object["heldBack"] = facts.heldBack;
  if (tableShown_) object["table"] = rows;
  PrintJson(object);
  return facts.exitCode;
}

HostReport &Report() {
  static HostReport report;
  return report;
}

}  // namespace qexcliapp
