/*
** hostresult.h - the JSON documents of qexcli (docs/json.md): one per run,
** whichever way it ended, and for a list of nodes one line per node and a
** closing summary.
*/
#ifndef QEX_HOST_HOSTRESULT_H
#define QEX_HOST_HOSTRESULT_H

#include <cstdio>
#include <string>

#include "commands/hostcommand.h"
#include "run/hostbatch.h"
#include "run/hostreport.h"

namespace qexcliapp {

/* Ends the run: in JSON mode writes its document.  Returns facts.exitCode. */
int FinishRun(const HostReport &report, const HostCommand *command, const ParsedCommand &parsed,
              const RunFacts &facts);

/* Ends a run that stopped before a command could run (the host's options,
** an unknown command, help): in JSON mode writes its document with the
** messages collected.  command: the name the line gave, empty when none.
** Returns exitCode. */
int FinishEarly(const HostReport &report, const std::string &command, int exitCode);

/* The document of --version. */
std::string VersionDocument(const std::string &version, const std::string &build);

/* The document of a run on one line; action empty: the command's own name
** for the outcome. */
std::string RunDocument(const HostReport &report, const HostCommand *command,
                        const ParsedCommand &parsed, const RunFacts &facts,
                        const std::string &action = std::string());

/* The summary that closes a list's lines; exitCode is the batch's. */
std::string SummaryDocument(const HostReport &report, const HostCommand &command,
                            const BatchTally &tally, int exitCode);

/* JSON Lines: each node's own document (NodeRun::json), then the summary,
** with the messages the report holds when it is written. */
class JsonBatchOutput : public BatchOutput {
 public:
  JsonBatchOutput(FILE *out, const HostReport &report, const HostCommand &command)
      : out_(out), report_(report), command_(command) {}
  void Node(const std::string &node, const NodeRun &run) override;
  void Summary(const BatchTally &tally, int exitCode) override;

 private:
  FILE *out_;
  const HostReport &report_;
  const HostCommand &command_;
};

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTRESULT_H
