/*
** srvsubcmds.cpp - the rows of the qexsrv subcommand table.
*/
#include "srvsubcmds.h"

#include <sodium.h>

#include "srvdb.h"
#include "srvpassword.h"
#include "srvprompt.h"

namespace qexsrv {
namespace {

constexpr int kFaultTimesMax = 1000000;
constexpr int kWorkersMax = 256;
constexpr int kQueueMax = 4096;
constexpr int kSecondsMax = 3600;

struct Shown {
  const char *name;
  const char *help;
  Listing what;
};

const Shown kShown[] = {
    {"nodes", "operating-system agents of the nodes", Listing::kNodes},
    {"agents", "agents deployed on the nodes", Listing::kAgents},
    {"configs", "stored configurations (secrets stay encrypted)", Listing::kConfigs},
    {"users", "users and their right to add systems", Listing::kUsers},
    {"faults", "armed faults", Listing::kFaults},
    {"depot", "bundles in the depot", Listing::kDepot},
};

std::string tableNames() {
  std::string names;
  for (const Shown &s : kShown) names += (names.empty() ? "" : ", ") + std::string(s.name);
  return names;
}

std::string tableHelp() {
  std::string help = "the table to show:";
  for (const Shown &s : kShown) help += std::string("\n  ") + s.name + ": " + s.help;
  return help;
}

const Shown *findTable(const std::string &name) {
  for (const Shown &s : kShown) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

bool usage(Outcome *out, const std::string &text) {
  out->exitCode = kExitUsage;
  out->action = "refused";
  out->error = text;
  return false;
}

/* A change that either happened or failed with its reason. */
void changed(Outcome *out, bool ok, const std::string &error, const char *action,
             const std::string &done) {
  if (!ok) {
    out->exitCode = kExitFailed;
    out->action = "failed";
    out->error = error;
    return;
  }
  out->action = action;
  out->done = done;
}

/* ---- where ---- */

void runWhere(Settings &, ServerState *st, Outcome *out) {
  out->action = "shown";
  out->done = st->path;
  out->fields.emplace_back("path", st->path);
}

/* ---- list ---- */

void declareList(CLI::App *command, Settings *s) {
  command->add_option("TABLE", s->tableName, tableHelp())->required();
}

bool checkList(Settings &s, Outcome *out) {
  if (findTable(s.tableName) != nullptr) return true;
  return usage(out, "list: unknown table \"" + s.tableName + "\"; the tables are " + tableNames());
}

void runList(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  if (!listState(*st, findTable(s.tableName)->what, &out->table, &error)) {
    changed(out, false, error, "", "");
    return;
  }
  out->action = "listed";
  out->tableShown = true;
  out->fields.emplace_back("table", s.tableName);
}

/* ---- reset, seed ---- */

void runReset(Settings &, ServerState *st, Outcome *out) {
  std::string error;
  changed(out, resetState(*st, &error), error, "reset", "state reset to the demo topology");
}

void declareSeed(CLI::App *command, Settings *s) {
  command->add_option("--nodes", s->seedCount, "how many nodes host000001 ... to add")
      ->required()
      ->check(CLI::Range(1LL, kMaxSeedNodes));
}

void runSeed(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  changed(out, seedNodes(*st, s.seedCount, &error), error, "seeded",
          "seeded " + std::to_string(s.seedCount) + " nodes");
}

/* ---- user ---- */

void declareUserName(CLI::App *command, Settings *s) {
  command->add_option("NAME", s->userName)->required();
}

void declareUserAdd(CLI::App *command, Settings *s) {
  declareUserName(command, s);
  command->add_flag("--password-stdin", s->passwordStdin,
                    "read the password from the first line of standard input");
}

void runUserAdd(Settings &s, ServerState *st, Outcome *out) {
  std::string password, error;
  if (!readNewPassword(s.passwordStdin, &password, &error)) {
    changed(out, false, error, "", "");
    return;
  }
  const bool ok = setPassword(*st, s.userName, password, &error);
  sodium_memzero(&password[0], password.size());
  changed(out, ok, error, "password-set", "password set for " + s.userName);
}

void runUserRemove(Settings &s, ServerState *st, Outcome *out) {
  bool existed = false;
  std::string error;
  if (!removeUser(*st, s.userName, &existed, &error)) {
    changed(out, false, error, "", "");
    return;
  }
  changed(out, existed, "no user " + s.userName, "removed", "removed " + s.userName);
}

void runUserGrant(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  changed(out, setUserRight(*st, s.userName, true, &error), error, "granted",
          "granted " + s.userName);
}

void runUserRevoke(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  changed(out, setUserRight(*st, s.userName, false, &error), error, "revoked",
          "revoked " + s.userName);
}

/* ---- fault ---- */

void declareFaultAdd(CLI::App *command, Settings *s) {
  FaultRule &rule = s->rule;
  command->add_option("--node", rule.node, "node, or * for any")->capture_default_str();
  command->add_option("--type", rule.product, "product type, or * for any")->capture_default_str();
  command->add_option("--command", rule.command, "command to fail")->capture_default_str();
  command->add_option("--code", rule.code, "RETVAL to answer")->required();
  command->add_option_function<std::string>(
      "--msgid",
      [&rule](const std::string &id) {
        rule.msgid = id;
        rule.hasMsgid = true;
      },
      "RETMSGID to answer");
  command->add_option_function<std::string>(
      "--parms",
      [&rule](const std::string &parms) {
        rule.parm = parms;
        rule.hasParm = true;
      },
      "RETMSGPARM to answer");
  command->add_option("--times", rule.times, "how many commands it answers")
      ->check(CLI::Range(1, kFaultTimesMax))
      ->capture_default_str();
}

void runFaultAdd(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  changed(out, addFault(*st, s.rule, &error), error, "armed", "fault armed");
}

void runFaultClear(Settings &, ServerState *st, Outcome *out) {
  std::string error;
  changed(out, clearFaults(*st, &error), error, "cleared", "faults cleared");
}

/* ---- serve ---- */

void declareServe(CLI::App *command, Settings *s) {
  ServeSettings &serving = s->serving;
  command->add_option("--listen", s->listen, "ADDR:PORT to listen on ([ADDR]:PORT for IPv6)")
      ->required();
  command->add_option("--tls-cert", serving.certFile, "certificate chain file (PEM)");
  command->add_option("--tls-key", serving.keyFile, "private key file (PEM)");
  command->add_flag("--insecure-plain-http", serving.insecurePlainHttp,
                    "serve plain HTTP on an address that is not loopback");
  command->add_option("--max-body", serving.maxBodyBytes, "largest request body in bytes")
      ->check(CLI::Range(size_t{1}, kMaxRequestBytes))
      ->capture_default_str();
  command->add_option("--workers", serving.workers, "requests served at once")
      ->check(CLI::Range(1, kWorkersMax))
      ->capture_default_str();
  command->add_option("--queue", serving.queuedConnections, "connections waiting for a worker")
      ->check(CLI::Range(1, kQueueMax))
      ->capture_default_str();
  command
      ->add_option("--header-timeout", serving.headerTimeoutSeconds,
                   "seconds to wait for each read of a request")
      ->check(CLI::Range(1, kSecondsMax))
      ->capture_default_str();
  command
      ->add_option("--idle-timeout", serving.idleTimeoutSeconds,
                   "seconds a kept-alive connection may wait for its next request")
      ->check(CLI::Range(1, kSecondsMax))
      ->capture_default_str();
  command
      ->add_option("--server-wait", serving.serverWaitSeconds,
                   "seconds a request may wait for the server before it is refused")
      ->check(CLI::Range(1, kSecondsMax))
      ->capture_default_str();
  command
      ->add_option("--login-wait", serving.throttle.firstDelaySeconds,
                   "seconds a user or peer waits after repeated failed logins (doubles "
                   "with each further failure)")
      ->check(CLI::Range(1L, static_cast<long>(kSecondsMax)))
      ->capture_default_str();
}

bool checkServe(Settings &s, Outcome *out) {
  std::string why;
  if (parseListenAddress(s.listen, &s.serving.listen, &why)) return true;
  return usage(out, "--listen " + s.listen + ": " + why);
}

void runServe(Settings &s, ServerState *, Outcome *out) {
  ServeSettings &serving = s.serving;
  if (serving.throttle.maxDelaySeconds < serving.throttle.firstDelaySeconds)
    serving.throttle.maxDelaySeconds = serving.throttle.firstDelaySeconds;
  serving.db = s.db;
  out->exitCode = serve(serving);
  out->action = out->exitCode == kExitOk ? "stopped" : "failed";
}

void declareNothing(CLI::App *, Settings *) {}

}  // namespace

const std::vector<Subcommand> &Subcommands() {
  static const std::vector<Subcommand> table = {
      {"where", "print the path of the database file", declareNothing, nullptr, true, runWhere},
      {"list", "show part of the state", declareList, checkList, true, runList},
      {"reset", "drop all state and seed the demo topology again", declareNothing, nullptr, true,
       runReset},
      {"seed", "add many nodes, to measure a large server", declareSeed, nullptr, true, runSeed},
      {"user add", "add a user who logs in over the network, or set a new password", declareUserAdd,
       nullptr, true, runUserAdd},
      {"user remove", "remove a user, the password and the sessions", declareUserName, nullptr,
       true, runUserRemove},
      {"user grant", "grant the right", declareUserName, nullptr, true, runUserGrant},
      {"user revoke", "revoke the right", declareUserName, nullptr, true, runUserRevoke},
      {"fault add", "answer matching commands with a code", declareFaultAdd, nullptr, true,
       runFaultAdd},
      {"fault clear", "remove all faults", declareNothing, nullptr, true, runFaultClear},
      {"serve", "answer clients over HTTP(S) until stopped", declareServe, checkServe, false,
       runServe},
  };
  return table;
}

const std::vector<SubcommandGroup> &SubcommandGroups() {
  static const std::vector<SubcommandGroup> groups = {
      {"user", "add and remove users, grant or revoke the right"},
      {"fault", "arm or clear injected faults"},
  };
  return groups;
}

}  // namespace qexsrv
