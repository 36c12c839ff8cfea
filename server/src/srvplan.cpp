/*
** srvplan.cpp - the steps of a plan: configurations read inside the
** request's transaction, secrets opened only to compare them, and the
** action each answer comes to.
*/
#include "srvplan.h"

#include "srvconfig.h"
#include "srvsql.h"
#include "srvstate.h"
#include "srvstatements.h"

namespace qexsrv {

namespace {

constexpr const char *kCmdDeploy = "DEPLOY";
constexpr const char *kCmdSetConfig = "SETCONFIG";
constexpr const char *kCmdUninstall = "UNINSTALL";
constexpr const char *kRetOk = "0";

bool fail(std::string *error, const std::string &what) {
  if (error != nullptr) *error = what;
  return false;
}

/* The stored row as one stream: a Zarn agent's settings are turned into one. */
bool storedStream(Stmt &row, std::string *stream) {
  if (row.isNull(1)) {
    *stream = row.text(0);
    return true;
  }
  const std::string script = row.text(2), restart = row.text(3);
  return zarnSettingsStream(row.text(1), row.isNull(2) ? nullptr : &script,
                            row.isNull(3) ? nullptr : &restart, stream);
}

bool samePlace(const PlanEntry &a, const PlanEntry &b) {
  return a.instance == b.instance && a.section == b.section && a.key == b.key;
}

/* Whether the entry at index i of both configurations says the same. */
bool sameEntry(const PlanConfig &a, size_t i, const PlanConfig &b, size_t j) {
  const PlanEntry &x = a.entries[i], &y = b.entries[j];
  if (!samePlace(x, y) || x.secret != y.secret) return false;
  if (!x.secret) return x.value == y.value;
  return a.opened[i] == b.opened[j];
}

bool equalConfigs(const PlanConfig &a, const PlanConfig &b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    if (!sameEntry(a, i, b, i)) return false;
  }
  return true;
}

/* Marks each secret of after that differs from the one at its place before. */
void markChangedSecrets(const PlanConfig &before, PlanConfig *after) {
  for (size_t j = 0; j < after->entries.size(); ++j) {
    PlanEntry &entry = after->entries[j];
    if (!entry.secret) continue;
    entry.changed = true;
    for (size_t i = 0; i < before.entries.size(); ++i) {
      if (samePlace(before.entries[i], entry)) {
        entry.changed = !sameEntry(before, i, *after, j);
        break;
      }
    }
  }
}

const char *actionOf(const std::string &command, const std::string &retval,
                     const std::string &msgid, const PlanConfig &before, const PlanConfig &after) {
  if (msgid == kMsgUnchanged) return kPlanUnchanged;
  if (retval != kRetOk) return kPlanRefused;
  if (command == kCmdDeploy) return kPlanDeploy;
  if (command == kCmdUninstall) return kPlanRemove;
  if (command == kCmdSetConfig && before.stored && equalConfigs(before, after)) {
    return kPlanUnchanged;
  }
  return kPlanReconfigure;
}

}  // namespace

void wipePlanConfig(PlanConfig *config) {
  for (std::string &clear : config->opened) wipeText(&clear);
  config->opened.clear();
}

bool readPlanConfig(ServerState &st, const std::string &agent, PlanConfig *config,
                    std::string *error) {
  *config = PlanConfig();
  Stmt row(st.statements, sql::kReadConfig);
  row.bind(1, agent);
  const int rc = row.step();
  if (rc == SQLITE_DONE) return true;
  if (rc != SQLITE_ROW) return fail(error, row.error());
  std::string stream, reason;
  if (!storedStream(row, &stream))
    return fail(error, "the stored Zarn settings do not fit a stream");
  std::vector<ConfigEntry> entries;
  if (!stream.empty() && !listConfigEntries(stream, &entries, &reason)) {
    return fail(error, "the stored configuration does not read back: " + reason);
  }
  config->stored = true;
  for (ConfigEntry &e : entries) {
    PlanEntry entry{e.instance, e.section, e.key, std::string(), false, false};
    std::string clear;
    entry.secret = secretFormOf(e.value, nullptr) != SecretForm::kClear;
    if (!entry.secret) {
      entry.value = e.value;
    } else if (!openSecret(e.value, &clear)) {
      /* One that does not open compares by its text. */
      clear = e.value;
    }
    config->entries.push_back(std::move(entry));
    config->opened.push_back(std::move(clear));
  }
  return true;
}

PlanStep makePlanStep(const std::string &command, const std::string &agent,
                      const std::string &retval, const std::string &msgid, PlanConfig *before,
                      PlanConfig *after) {
  PlanStep step;
  step.agent = agent;
  step.retval = retval;
  step.msgid = msgid;
  step.action = actionOf(command, retval, msgid, *before, *after);
  const bool wrote = step.action != kPlanRefused && command != kCmdUninstall;
  if (wrote) markChangedSecrets(*before, after);
  step.hasBefore = before->stored;
  step.before = before->entries;
  step.hasAfter = wrote && after->stored;
  if (step.hasAfter) step.after = after->entries;
  wipePlanConfig(before);
  wipePlanConfig(after);
  return step;
}

}  // namespace qexsrv
