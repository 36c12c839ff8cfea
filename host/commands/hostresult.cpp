/*
** hostresult.cpp - a run summed up as one JSON document.
*/
#include "commands/hostresult.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "hostexit.h"

namespace qexcliapp {
namespace {

nlohmann::ordered_json RowsJson(
    const std::vector<std::vector<std::pair<std::string, std::string>>> &table) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto &row : table) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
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

std::string TableArray(const HostReport &report) { return JsonLine(RowsJson(report.table())); }

int FinishRun(const HostReport &report, const HostCommand *command, const ParsedCommand &parsed,
              const RunFacts &facts) {
  if (report.format() != OutputFormat::JSON) return facts.exitCode;
  /* A command's result table stands for the run when the run succeeded. */
  const bool tableAlone = report.tableShown() && facts.exitCode == EXIT_DONE;
  const std::string document =
      tableAlone ? TableArray(report) : RunObject(report, command, parsed, facts);
  std::fprintf(stdout, "%s\n", document.c_str());
  std::fflush(stdout);
  return facts.exitCode;
}

std::string RunObject(const HostReport &report, const HostCommand *command,
                      const ParsedCommand &parsed, const RunFacts &facts,
                      const std::string &action) {
  nlohmann::ordered_json object;
  object["command"] = command != nullptr ? command->Name() : "";
  for (const auto &field : parsed.fields) object[field.first] = field.second;
  if (!action.empty()) {
    object["action"] = action;
  } else {
    object["action"] = command != nullptr ? command->Action(parsed, facts) : "failed";
  }
  object["exitCode"] = facts.exitCode;
  nlohmann::ordered_json shown = nlohmann::ordered_json::array();
  for (const auto &m : report.messages()) {
    shown.push_back({{"id", m.id}, {"severity", std::string(1, m.severity)}, {"text", m.text}});
  }
  object["messages"] = shown;
  object["statementsSent"] = facts.statementsSent.size();
  if (facts.dryRun) object["heldBack"] = facts.heldBack;
  if (report.tableShown()) object["table"] = RowsJson(report.table());
  return JsonLine(object);
}

}  // namespace qexcliapp
