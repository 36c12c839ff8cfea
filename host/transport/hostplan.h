/*
** hostplan.h - reads the plan record the server adds to its answer to a
** request marked as a plan: the step each command would have taken and,
** for a configuration, its entries before and after.  The one reader of
** that record; docs/soap-envelope.md describes it.
*/
#ifndef QEX_HOST_HOSTPLAN_H
#define QEX_HOST_HOSTPLAN_H

#include <string>
#include <vector>

namespace qexcliapp {

/* The actions a step names. */
constexpr const char *PLAN_DEPLOY = "deploy";
constexpr const char *PLAN_RECONFIGURE = "reconfigure";
constexpr const char *PLAN_UNCHANGED = "unchanged";
constexpr const char *PLAN_REFUSED = "refused";
constexpr const char *PLAN_REMOVE = "remove";

/* Most steps and entries one record may hold: far more than a command
** sends, so a runaway answer is refused rather than read. */
constexpr size_t PLAN_STEPS_MAX = 64;
constexpr size_t PLAN_ENTRIES_MAX = 4096;

/* One stored entry.  A secret carries no value, only whether it differs
** from the one at its place before. */
struct PlanEntry {
  std::string instance, section, key, value;
  bool secret = false;
  bool secretChanged = false;
};

struct PlanStep {
  std::string action;
  std::string agent;
  std::string retval, msgid;
  bool hasBefore = false, hasAfter = false;
  std::vector<PlanEntry> before, after;
};

enum class PlanStatus {
  OK,
  NO_PLAN,   /* a well-formed answer without a plan record: the server did not plan */
  MALFORMED, /* not an envelope, or a record out of shape or over the limits */
};

/* Reads the plan record of a response envelope into *steps (emptied first). */
PlanStatus ReadPlanRecord(const std::string &response, std::vector<PlanStep> *steps);

/* The entry's name as a user writes it: "section.key", with "instance:"
** before it for a named instance. */
std::string PlanEntryName(const PlanEntry &entry);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTPLAN_H
