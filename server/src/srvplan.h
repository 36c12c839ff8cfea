/*
** srvplan.h - the plan a request in plan mode answers with: what each
** command would have done, and for a configuration the entries before and
** after.  A secret never leaves the server: the record says only whether it
** changed, compared after opening both texts.
*/
#ifndef SRVPLAN_H
#define SRVPLAN_H

#include <string>
#include <vector>

namespace qexsrv {

struct ServerState;

/* The actions a plan step names (docs/soap-envelope.md). */
constexpr const char *kPlanDeploy = "deploy";
constexpr const char *kPlanReconfigure = "reconfigure";
constexpr const char *kPlanUnchanged = "unchanged";
constexpr const char *kPlanRefused = "refused";
constexpr const char *kPlanRemove = "remove";

/* The message id of an answer that wrote nothing because the stored
** configuration equals the one given. */
constexpr const char *kMsgUnchanged = "DPL1040I";

/* One entry of a stored configuration as a plan shows it: a secret's value
** stays empty, and `changed` tells whether it differs from the entry of the
** same place before. */
struct PlanEntry {
  std::string instance, section, key, value;
  bool secret = false;
  bool changed = false;
};

/* A configuration as read inside the request's transaction. */
struct PlanConfig {
  bool stored = false;
  std::vector<PlanEntry> entries;
  /* The opened secrets, entry by entry (empty for clear ones); wiped as
  ** soon as the step is made. */
  std::vector<std::string> opened;
};

struct PlanStep {
  std::string action;
  std::string agent;
  std::string retval, msgid;
  bool hasBefore = false, hasAfter = false;
  std::vector<PlanEntry> before, after;
};

/* Reads the stored configuration of agent (its node name) into *config.
** False only when the server itself failed. */
bool readPlanConfig(ServerState &st, const std::string &agent, PlanConfig *config,
                    std::string *error);

/* The step of a command that answered retval/msgid: before is what was
** stored when it started, after what is stored now.  Wipes both configs'
** opened secrets. */
PlanStep makePlanStep(const std::string &command, const std::string &agent,
                      const std::string &retval, const std::string &msgid, PlanConfig *before,
                      PlanConfig *after);

/* Overwrites and forgets the opened secrets of config. */
void wipePlanConfig(PlanConfig *config);

}  // namespace qexsrv

#endif /* SRVPLAN_H */
