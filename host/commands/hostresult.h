/*
** hostresult.h - the JSON document of a finished run: the command's result
** table as an array of objects when it showed one and succeeded, else the
** object that sums the run up.
*/
#ifndef QEX_HOST_HOSTRESULT_H
#define QEX_HOST_HOSTRESULT_H

#include <string>

#include "commands/hostcommand.h"
#include "run/hostreport.h"

namespace qexcliapp {

/* Ends the run: in JSON mode writes the document.  Returns facts.exitCode. */
int FinishRun(const HostReport &report, const HostCommand *command, const ParsedCommand &parsed,
              const RunFacts &facts);

/* The JSON object of a run, on one line; action empty: the command's own
** name for the outcome. */
std::string RunObject(const HostReport &report, const HostCommand *command,
                      const ParsedCommand &parsed, const RunFacts &facts,
                      const std::string &action = std::string());

/* The collected result table as one JSON array of objects. */
std::string TableArray(const HostReport &report);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTRESULT_H
