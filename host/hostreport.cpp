/*
** hostreport.cpp - the host's output: console lines, or one JSON object.
*/
#include "hostreport.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "qexhost.h"

namespace qexcliapp {
namespace {

constexpr const char *PROGRAM_PREFIX = "qexcli: ";

void CollectMessage(const char *id, char severity, const char *text, void *context) {
  static_cast<HostReport *>(context)->Collect(id, severity, text);
}

std::string SeverityText(char severity) { return std::string(1, severity); }

}  // namespace

HostReport::~HostReport() {
  if (collecting()) QEXH_SetMessageSink(nullptr, nullptr);
}

void HostReport::SetFormat(OutputFormat format, bool collectText) {
  format_ = format;
  collectText_ = collectText;
  QEXH_SetMessageSink(collecting() ? CollectMessage : nullptr, this);
}

void HostReport::Host(char severity, const std::string &text) {
  std::fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, text.c_str());
  std::fflush(stderr);
  if (collecting()) messages_.push_back(ShownMessage{"", severity, text});
}

void HostReport::Result(const std::string &text) {
  if (collecting()) {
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

int HostReport::Finish(const HostCommand *command, const ParsedCommand &parsed,
                       const RunFacts &facts) {
  if (format_ != OutputFormat::JSON) return facts.exitCode;
  std::fprintf(stdout, "%s\n", RunObject(command, parsed, facts).c_str());
  std::fflush(stdout);
  return facts.exitCode;
}

std::string HostReport::RunObject(const HostCommand *command, const ParsedCommand &parsed,
                                  const RunFacts &facts, const std::string &action) const {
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
  for (const auto &m : messages_) {
    shown.push_back({{"id", m.id}, {"severity", SeverityText(m.severity)}, {"text", m.text}});
  }
  object["messages"] = shown;
  object["statementsSent"] = facts.statementsSent.size();
  if (facts.dryRun) object["heldBack"] = facts.heldBack;
  /* Bytes that are not UTF-8 become U+FFFD rather than losing the object. */
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HostReport &Report() {
  static HostReport report;
  return report;
}

}  // namespace qexcliapp
