/*
** plan_record_fuzz.cpp - the host's reader of the plan record that a
** planned answer carries, on any bytes.
**
** Properties: no crash or leak; only an accepted record hands steps; an
** accepted one stays within the record's limits, names only known actions
** and carries no value for a secret.
*/
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "transport/hostplan.h"

namespace {

bool knownAction(const std::string &action) {
  for (const char *known :
       {qexcliapp::PLAN_DEPLOY, qexcliapp::PLAN_RECONFIGURE, qexcliapp::PLAN_UNCHANGED,
        qexcliapp::PLAN_REFUSED, qexcliapp::PLAN_REMOVE}) {
    if (action == known) return true;
  }
  return false;
}

size_t checkEntries(const std::vector<qexcliapp::PlanEntry> &entries) {
  for (const qexcliapp::PlanEntry &e : entries) {
    qexfuzz::require(!e.secret || e.value.empty(), "a secret carries no value");
    qexfuzz::require(e.secret || !e.secretChanged, "only a secret can have changed unseen");
  }
  return entries.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string response(reinterpret_cast<const char *>(data), size);
  std::vector<qexcliapp::PlanStep> steps(1);
  qexcliapp::PlanStatus status = qexcliapp::ReadPlanRecord(response, &steps);
  if (status != qexcliapp::PlanStatus::OK) {
    qexfuzz::require(steps.empty(), "a record not read hands no steps");
    return 0;
  }
  qexfuzz::require(steps.size() <= qexcliapp::PLAN_STEPS_MAX, "steps within the limit");
  size_t entries = 0;
  for (const qexcliapp::PlanStep &step : steps) {
    qexfuzz::require(knownAction(step.action), "every step names a known action");
    qexfuzz::require(step.hasBefore || step.before.empty(), "entries before only in a list");
    qexfuzz::require(step.hasAfter || step.after.empty(), "entries after only in a list");
    entries += checkEntries(step.before) + checkEntries(step.after);
  }
  qexfuzz::require(entries <= qexcliapp::PLAN_ENTRIES_MAX, "entries within the limit");
  return 0;
}
