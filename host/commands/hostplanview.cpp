/*
** hostplanview.cpp - the diff of a plan step's entries, and its lines.
*/
#include "commands/hostplanview.h"

namespace qexcliapp {
namespace {

using qexoutput::Plan;
using qexoutput::PlanChange;

// Turns the steps of a node's run into one plan, then renders that plan as text lines. PlanOfRun
// lets the last step and the exit code choose the action, and the action decides what is recorded:
// every entry for a deploy, a diff for a reconfiguration, only a count for a removal. Entries are
// matched by instance, section and key. A secret's value is left out while the plan is built, so
// the text lines have only a marker to print.
constexpr const char *CHANGE_STORE = "store";
constexpr const char *CHANGE_ADD = "add";
constexpr const char *CHANGE_CHANGE = "change";
constexpr const char *CHANGE_DROP = "drop";

bool SamePlace(const PlanEntry &a, const PlanEntry &b) {
  return a.instance == b.instance && a.section == b.section && a.key == b.key;
}

// Searches in order and returns the first match, so of several entries in the same place only the
// first counts. The pointer leads into entries and holds only while that vector is unchanged.
const PlanEntry *Find(const std::vector<PlanEntry> &entries, const PlanEntry &like) {
  for (const PlanEntry &e : entries) {
    if (SamePlace(e, like)) return &e;
  }
  return nullptr;
}

PlanChange Stored(const char *change, const PlanEntry &e) {
  PlanChange c;
  c.change = change;
  c.entry = PlanEntryName(e);
  c.secret = e.secret;
  c.hasAfter = !e.secret;
  if (c.hasAfter) c.after = e.value;
  return c;
}

/* What the configuration after holds that before did not, in after's
** order, then what it dropped, in before's. */
std::vector<PlanChange> Diff(const std::vector<PlanEntry> &before,
                             const std::vector<PlanEntry> &after) {
  std::vector<PlanChange> changes;
  for (const PlanEntry &e : after) {
    const PlanEntry *was = Find(before, e);
    if (was == nullptr) {
      changes.push_back(Stored(CHANGE_ADD, e));
      continue;
    }
    // Once either side is secret the values are not compared: a differing secret flag or
    // e.secretChanged decides. A plain value going from 1 to 2 differs; an entry turned from plain
    // to secret differs even if its value stayed 1.
    const bool differs = e.secret || was->secret ? e.secret != was->secret || e.secretChanged
                                                 : e.value != was->value;
    if (!differs) continue;
    PlanChange c;
    c.change = CHANGE_CHANGE;
    c.entry = PlanEntryName(e);
    // Secret on either side hides both values; testing e alone could print the old value of a
    // secret that became plain.
    c.secret = e.secret || was->secret;
    c.hasBefore = c.hasAfter = !c.secret;
    if (!c.secret) {
      c.before = was->value;
      c.after = e.value;
    }
    changes.push_back(c);
  }
  for (const PlanEntry &e : before) {
    if (Find(after, e) != nullptr) continue;
    PlanChange c;
    c.change = CHANGE_DROP;
    c.entry = PlanEntryName(e);
    c.secret = e.secret;
    changes.push_back(c);
  }
  return changes;
}

std::string ValueShown(const PlanChange &c) { return c.secret ? SECRET_SHOWN : c.after; }

std::string ChangeLine(const PlanChange &c) {
  if (c.change == CHANGE_STORE) return "  " + c.entry + " = " + ValueShown(c);
  if (c.change == CHANGE_ADD) return "  + " + c.entry + " = " + ValueShown(c);
  if (c.change == CHANGE_DROP) return "  - " + c.entry;
  // Only changes get this far. For a secret, before and after were left empty, so this test has to
  // come before the line that prints them.
  if (c.secret) return "  ~ " + c.entry + ": " + SECRET_CHANGED;
  return "  ~ " + c.entry + ": " + c.before + " -> " + c.after;
}

}  // namespace

Plan PlanOfRun(const std::vector<PlanStep> &steps, int exitCode, const std::string &agent) {
  Plan plan;
  plan.agent = agent;
  if (steps.empty()) {
    plan.action = exitCode == 0 ? PLAN_UNCHANGED : PLAN_REFUSED;
    return plan;
  }
  const PlanStep &step = steps.back();
  if (!step.agent.empty()) plan.agent = step.agent;
  // A nonzero exit code overrides the step's action, so no branch below matches and a failed run
  // lists no changes.
  plan.action = exitCode == 0 ? step.action : PLAN_REFUSED;
  if (step.action == PLAN_REFUSED || exitCode != 0) plan.messageId = step.msgid;
  if (plan.action == PLAN_DEPLOY) {
    for (const PlanEntry &e : step.after) plan.changes.push_back(Stored(CHANGE_STORE, e));
  } else if (plan.action == PLAN_RECONFIGURE) {
    plan.changes = Diff(step.before, step.after);
  } else if (plan.action == PLAN_REMOVE) {
    plan.storedEntries = static_cast<long>(step.before.size());
  }
  return plan;
}

std::vector<std::string> PlanLines(const Plan &plan, int exitCode) {
  std::vector<std::string> lines;
  std::string head = plan.action + " " + plan.agent;
  if (plan.action == PLAN_REFUSED) {
    head += ": the run would end with exit code " + std::to_string(exitCode);
    if (!plan.messageId.empty()) head += " (" + plan.messageId + ")";
  } else if (plan.action == PLAN_REMOVE) {
    head += " with its " + std::to_string(plan.storedEntries) + " stored entries";
  }
  lines.push_back(head);
  for (const PlanChange &c : plan.changes) lines.push_back(ChangeLine(c));
  return lines;
}

}  // namespace qexcliapp
