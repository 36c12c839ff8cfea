/*
** qexsrvcmd.cpp - qexsrv, the administration command of the simulated
** monitoring server: shows and changes its state file.
*/
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "qexsrv.h"
#include "qexversion.h"
#include "srvadmin.h"
#include "srvdb.h"
#include "srvstate.h"
#include "srvtable.h"

using namespace qexsrv;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr size_t kErrorBytes = 512;

struct ServerHandle {
  QSRV_Server *server = nullptr;
  ~ServerHandle() { QSRV_Close(server); }
};

int openServer(const std::string &db, ServerHandle *h, bool *created) {
  char err[kErrorBytes] = {0};
  int isNew = 0;
  int rc = QSRV_Open(db.empty() ? nullptr : db.c_str(), &h->server, &isNew, err, sizeof err);
  if (rc != QSRV_OK) {
    std::cerr << "qexsrv: cannot open the database: " << err << "\n";
    return kExitFailed;
  }
  *created = isNew != 0;
  if (*created)
    std::cerr << "qexsrv: created " << QSRV_Path(h->server) << " with the demo topology\n";
  return kExitOk;
}

int report(bool ok, const std::string &error, const std::string &done) {
  if (!ok) {
    std::cerr << "qexsrv: " << error << "\n";
    return kExitFailed;
  }
  if (!done.empty()) std::cout << done << "\n";
  return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Shows and changes the state of the simulated monitoring server."};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("qexsrv ") + QEX_VERSION_TEXT + "\n" +
                                        QEX_COMMAND_BUILD_TEXT);
  std::string db;
  app.add_option("--db", db, "database file (default: QEX_SERVER_DB or the per-user file)");

  app.add_subcommand("where", "print the path of the database file");
  CLI::App *list = app.add_subcommand("list", "show part of the state");
  list->require_subcommand(1);
  struct Shown {
    const char *name;
    const char *help;
    Listing what;
  };
  const Shown shown[] = {
      {"nodes", "operating-system agents of the nodes", Listing::kNodes},
      {"agents", "agents deployed on the nodes", Listing::kAgents},
      {"configs", "stored configurations (secrets stay encrypted)", Listing::kConfigs},
      {"users", "users and their right to add systems", Listing::kUsers},
      {"faults", "armed faults", Listing::kFaults},
      {"depot", "bundles in the depot", Listing::kDepot},
  };
  for (const Shown &s : shown) list->add_subcommand(s.name, s.help);

  app.add_subcommand("reset", "drop all state and seed the demo topology again");

  CLI::App *seed = app.add_subcommand("seed", "add many nodes, to measure a large server");
  long long seedCount = 0;
  seed->add_option("--nodes", seedCount, "how many nodes host000001 ... to add")
      ->required()
      ->check(CLI::Range(1LL, kMaxSeedNodes));

  CLI::App *user = app.add_subcommand("user", "grant or revoke the right to add systems");
  user->require_subcommand(1);
  std::string grantName, revokeName;
  user->add_subcommand("grant", "grant the right")->add_option("NAME", grantName)->required();
  user->add_subcommand("revoke", "revoke the right")->add_option("NAME", revokeName)->required();

  CLI::App *fault = app.add_subcommand("fault", "arm or clear injected faults");
  fault->require_subcommand(1);
  CLI::App *faultAdd = fault->add_subcommand("add", "answer matching commands with a code");
  FaultRule rule;
  std::string msgid, parms;
  faultAdd->add_option("--node", rule.node, "node, or * for any")->capture_default_str();
  faultAdd->add_option("--type", rule.product, "product type, or * for any")->capture_default_str();
  faultAdd->add_option("--command", rule.command, "command to fail")->capture_default_str();
  faultAdd->add_option("--code", rule.code, "RETVAL to answer")->required();
  CLI::Option *msgidOpt = faultAdd->add_option("--msgid", msgid, "RETMSGID to answer");
  CLI::Option *parmsOpt = faultAdd->add_option("--parms", parms, "RETMSGPARM to answer");
  faultAdd->add_option("--times", rule.times, "how many commands it answers")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  fault->add_subcommand("clear", "remove all faults");

  CLI11_PARSE(app, argc, argv);

  ServerHandle h;
  bool created = false;
  if (openServer(db, &h, &created) != kExitOk) return kExitFailed;
  ServerState &st = h.server->state;
  std::string error;

  if (app.got_subcommand("where")) {
    std::cout << st.path << "\n";
    return kExitOk;
  }
  if (app.got_subcommand("list")) {
    for (const Shown &s : shown) {
      if (!list->got_subcommand(s.name)) continue;
      TextTable table;
      if (!listState(st, s.what, &table, &error)) return report(false, error, "");
      printTable(std::cout, table);
      return kExitOk;
    }
  }
  if (app.got_subcommand("reset")) {
    return report(resetState(st, &error), error, "state reset to the demo topology");
  }
  if (app.got_subcommand("seed")) {
    return report(seedNodes(st, seedCount, &error), error,
                  "seeded " + std::to_string(seedCount) + " nodes");
  }
  if (app.got_subcommand("user")) {
    if (user->got_subcommand("grant")) {
      return report(setUserRight(st, grantName, true, &error), error, "granted " + grantName);
    }
    return report(setUserRight(st, revokeName, false, &error), error, "revoked " + revokeName);
  }
  if (app.got_subcommand("fault")) {
    if (fault->got_subcommand("clear"))
      return report(clearFaults(st, &error), error, "faults cleared");
    rule.hasMsgid = msgidOpt->count() > 0;
    rule.msgid = msgid;
    rule.hasParm = parmsOpt->count() > 0;
    rule.parm = parms;
    return report(addFault(st, rule, &error), error, "fault armed");
  }
  return kExitFailed;
}
