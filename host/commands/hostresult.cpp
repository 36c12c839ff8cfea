/*
** hostresult.cpp - qexcli's runs as JSON documents, written by the shared
** document writer.
*/
#include "commands/hostresult.h"

#include "hostexit.h"
#include "qexjsondoc.h"

namespace qexcliapp {
namespace {

// Builds a JSON document for each way a run can end and prints it as one line. Begun starts a
// document with the program, the command and the messages the report holds at that moment; its
// callers then add the action, the exit code and whatever else their outcome has. FinishRun and
// FinishEarly print only in JSON mode but return the exit code in either mode, while the batch
// output prints without asking for the format.
constexpr const char *PROGRAM = "qexcli";
constexpr const char *ACTION_SHOWN = "shown";

qexoutput::Document Begun(const HostReport &report, const std::string &command) {
  qexoutput::Document document;
  document.program = PROGRAM;
  document.command = command;
  for (const ShownMessage &m : report.messages()) {
    document.messages.push_back(qexoutput::Message{m.id, m.severity, m.text});
  }
  return document;
}

// The line is passed as an argument, not as the format, so percent signs in it come out unchanged.
// Flushing hands each line on at once instead of leaving it in the stdio buffer.
void Print(FILE *out, const std::string &line) {
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

}  // namespace

int FinishRun(const HostReport &report, const HostCommand *command, const ParsedCommand &parsed,
              const RunFacts &facts) {
  if (report.format() == OutputFormat::JSON) {
    Print(stdout, RunDocument(report, command, parsed, facts));
  }
  return facts.exitCode;
}

int FinishEarly(const HostReport &report, const std::string &command, int exitCode) {
  if (report.format() != OutputFormat::JSON) return exitCode;
  qexoutput::Document document = Begun(report, command);
  // An early end with EXIT_DONE counts as something shown, such as help; other codes get their
  // action from FailureAction.
  document.action = exitCode == EXIT_DONE ? ACTION_SHOWN : FailureAction(exitCode);
  document.exitCode = exitCode;
  Print(stdout, qexoutput::DocumentLine(document));
  return exitCode;
}

std::string VersionDocument(const std::string &version, const std::string &build) {
  qexoutput::Document document;
  document.program = PROGRAM;
  document.fields = {{"version", version}, {"build", build}};
  document.action = ACTION_SHOWN;
  document.exitCode = EXIT_DONE;
  return qexoutput::DocumentLine(document);
}

std::string RunDocument(const HostReport &report, const HostCommand *command,
                        const ParsedCommand &parsed, const RunFacts &facts,
                        const std::string &action) {
  // command may be null: the name is then empty and, unless the caller passes an action, the
  // action becomes ACTION_FAILED.
  qexoutput::Document document = Begun(report, command != nullptr ? command->Name() : "");
  document.fields = parsed.fields;
  // The parsed command's fields come first and the report's follow; repeated names are not merged
  // here.
  document.fields.insert(document.fields.end(), report.fields().begin(), report.fields().end());
  document.planShown = facts.dryRun;
  if (facts.dryRun) document.plan = facts.plan;
  if (!action.empty()) {
    document.action = action;
  } else {
    document.action = command != nullptr ? command->Action(parsed, facts) : ACTION_FAILED;
  }
  document.exitCode = facts.exitCode;
  document.counts.emplace_back("statementsSent",
                               static_cast<long long>(facts.statementsSent.size()));
  document.itemsShown = report.tableShown();
  document.items = report.table();
  return qexoutput::DocumentLine(document);
}

std::string SummaryDocument(const HostReport &report, const HostCommand &command,
                            const BatchTally &tally, int exitCode) {
  qexoutput::Document document = Begun(report, command.Name());
  document.action = qexoutput::ACTION_BATCH;
  document.exitCode = exitCode;
  document.summaryShown = true;
  document.summary.nodes = tally.nodes();
  document.summary.failures = tally.failures();
  document.summary.actions = tally.counts();
  return qexoutput::DocumentLine(document);
}

// run.json has to be filled before this call, since it is printed as it stands and nothing is
// built from the rest of run.
void JsonBatchOutput::Node(const std::string &node, const NodeRun &run) {
  (void)node; /* the document names it */
  Print(out_, run.json);
}

void JsonBatchOutput::Summary(const BatchTally &tally, int exitCode) {
  Print(out_, SummaryDocument(report_, command_, tally, exitCode));
}

}  // namespace qexcliapp
