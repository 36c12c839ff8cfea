/*
** hostplanview.h - how a dry run shows the server's plan for one node: the
** step that decides it, as a diff of the entries for text and for JSON.
*/
#ifndef QEX_HOST_HOSTPLANVIEW_H
#define QEX_HOST_HOSTPLANVIEW_H

#include <string>
#include <vector>

#include "qexjsondoc.h"
#include "transport/hostplan.h"

namespace qexcliapp {

/* What a secret shows in place of its value. */
constexpr const char *SECRET_SHOWN = "(secret)";
constexpr const char *SECRET_CHANGED = "(secret changed)";

/* The plan of a node's run from the steps its answers gave: the last step
** decides (a deploy refused as "already deployed" is followed by the
** reconfiguration).  A run that ended with exitCode other than 0 is
** refused, whatever the steps said; agent names the target when no step
** does. */
qexoutput::Plan PlanOfRun(const std::vector<PlanStep> &steps, int exitCode,
                          const std::string &agent);

/* The text lines of a plan: its action and agent, then one line per change
** ("+ k = v", "~ k: a -> b", "- k"). */
std::vector<std::string> PlanLines(const qexoutput::Plan &plan, int exitCode);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTPLANVIEW_H
