/*
** qexsrvcmd.cpp - qexsrv, the administration command of the simulated
** monitoring server: shows and changes its state file.
*/
#include <CLI/CLI.hpp>
#include <sodium.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "qexsrv.h"
#include "qexversion.h"
#include "srvadmin.h"
#include "srvdb.h"
#include "srvhttp.h"
#include "srvpassword.h"
#include "srvprompt.h"
#include "srvstate.h"
#include "srvtable.h"

using namespace qexsrv;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64; /* as qexcli's */
constexpr size_t kErrorBytes = 512;

constexpr const char *kOutputText = "text";
constexpr const char *kOutputJson = "json";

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

int usageError(const std::string &text) {
  std::cerr << "qexsrv: " << text << "; see qexsrv --help\n";
  return kExitUsage;
}

/* The table as an array of objects keyed by the column names. */
void printJson(std::ostream &out, const TextTable &table) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto &row : table.rows) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (size_t c = 0; c < table.header.size(); ++c) {
      object[table.header[c]] = c < row.size() ? row[c] : std::string();
    }
    rows.push_back(object);
  }
  out << rows.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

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

static int run(int argc, char **argv) {
  CLI::App app{"Shows and changes the state of the simulated monitoring server."};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("qexsrv ") + QEX_VERSION_TEXT + "\n" +
                                        QEX_COMMAND_BUILD_TEXT);
  std::string db;
  app.add_option("--db", db, "database file (default: QEX_SERVER_DB or the per-user file)");

  app.add_subcommand("where", "print the path of the database file");
  CLI::App *list = app.add_subcommand("list", "show part of the state");
  std::string tableName, output = kOutputText;
  list->add_option("TABLE", tableName, tableHelp())->required();
  list->add_option("--output", output, "text, or json: an array of objects")
      ->check(CLI::IsMember({kOutputText, kOutputJson}))
      ->capture_default_str();

  app.add_subcommand("reset", "drop all state and seed the demo topology again");

  CLI::App *seed = app.add_subcommand("seed", "add many nodes, to measure a large server");
  long long seedCount = 0;
  seed->add_option("--nodes", seedCount, "how many nodes host000001 ... to add")
      ->required()
      ->check(CLI::Range(1LL, kMaxSeedNodes));

  CLI::App *user = app.add_subcommand("user", "add and remove users, grant or revoke the right");
  user->require_subcommand(1);
  std::string grantName, revokeName, addName, removeName;
  bool passwordStdin = false;
  CLI::App *userAdd = user->add_subcommand(
      "add", "add a user who logs in over the network, or set a new password");
  userAdd->add_option("NAME", addName)->required();
  userAdd->add_flag("--password-stdin", passwordStdin,
                    "read the password from the first line of standard input");
  user->add_subcommand("remove", "remove a user, the password and the sessions")
      ->add_option("NAME", removeName)
      ->required();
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

  CLI::App *serveCmd = app.add_subcommand(
      "serve",
      "answer clients over HTTP(S) until SIGTERM or SIGINT; SIGHUP reloads the certificate; "
      "exit 69 when the address is already in use");
  ServeSettings serving;
  std::string listen;
  serveCmd->add_option("--listen", listen, "ADDR:PORT to listen on ([ADDR]:PORT for IPv6)")
      ->required();
  serveCmd->add_option("--tls-cert", serving.certFile, "certificate chain file (PEM)");
  serveCmd->add_option("--tls-key", serving.keyFile, "private key file (PEM)");
  serveCmd->add_flag("--insecure-plain-http", serving.insecurePlainHttp,
                     "serve plain HTTP on an address that is not loopback");
  serveCmd->add_option("--max-body", serving.maxBodyBytes, "largest request body in bytes")
      ->check(CLI::Range(size_t{1}, kMaxRequestBytes))
      ->capture_default_str();
  serveCmd->add_option("--workers", serving.workers, "requests served at once")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  serveCmd->add_option("--queue", serving.queuedRequests,
                       "complete requests waiting for a worker; beyond, answered busy")
      ->check(CLI::Range(1, 4096))
      ->capture_default_str();
  serveCmd->add_option("--header-timeout", serving.headerTimeoutSeconds,
                       "seconds for the whole head of a request")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  serveCmd->add_option("--body-timeout", serving.bodyTimeoutSeconds,
                       "seconds for the whole body of a request")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  serveCmd->add_option("--tls-timeout", serving.tlsTimeoutSeconds,
                       "seconds for the whole TLS handshake")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  serveCmd->add_option("--idle-timeout", serving.idleTimeoutSeconds,
                       "seconds a kept-alive connection may wait for its next request")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  serveCmd->add_option("--max-connections", serving.maxConnections,
                       "connections open at once; beyond, new ones are closed at once")
      ->check(CLI::Range(1, 65536))
      ->capture_default_str();
  serveCmd->add_option("--max-per-peer", serving.maxConnectionsPerPeer,
                       "connections open at once from one address; beyond, closed at once")
      ->check(CLI::Range(1, 65536))
      ->capture_default_str();
  serveCmd->add_option("--server-wait", serving.serverWaitSeconds,
                       "seconds a request may wait for the server before it is refused")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();

  serveCmd->add_option("--login-wait", serving.throttle.firstDelaySeconds,
                       "seconds a user or peer waits after repeated failed logins (doubles "
                       "with each further failure)")
      ->check(CLI::Range(1L, 3600L))
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && app.get_subcommands().empty()) {
      std::string names;
      for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; })) {
        names += (names.empty() ? "" : ", ") + command->get_name();
      }
      return usageError("unknown command \"" + rest.front() + "\"; the commands are " + names);
    }
    const int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }
  const Shown *table = nullptr;
  if (app.got_subcommand("list")) {
    table = findTable(tableName);
    if (table == nullptr) {
      return usageError("list: unknown table \"" + tableName + "\"; the tables are " + tableNames());
    }
  }

  if (app.got_subcommand("serve")) {
    if (serving.throttle.maxDelaySeconds < serving.throttle.firstDelaySeconds)
      serving.throttle.maxDelaySeconds = serving.throttle.firstDelaySeconds;
    std::string why;
    if (!parseListenAddress(listen, &serving.listen, &why)) {
      return usageError("--listen " + listen + ": " + why);
    }
    serving.db = db;
    return serve(serving);
  }

  ServerHandle h;
  bool created = false;
  if (openServer(db, &h, &created) != kExitOk) return kExitFailed;
  ServerState &st = h.server->state;
  std::string error;

  if (app.got_subcommand("where")) {
    std::cout << st.path << "\n";
    return kExitOk;
  }
  if (table != nullptr) {
    TextTable rows;
    if (!listState(st, table->what, &rows, &error)) return report(false, error, "");
    if (output == kOutputJson) {
      printJson(std::cout, rows);
    } else {
      printTable(std::cout, rows);
    }
    return kExitOk;
  }
  if (app.got_subcommand("reset")) {
    return report(resetState(st, &error), error, "state reset to the demo topology");
  }
  if (app.got_subcommand("seed")) {
    return report(seedNodes(st, seedCount, &error), error,
                  "seeded " + std::to_string(seedCount) + " nodes");
  }
  if (app.got_subcommand("user")) {
    if (user->got_subcommand("add")) {
      std::string password;
      if (!readNewPassword(passwordStdin, &password, &error)) return report(false, error, "");
      bool ok = setPassword(st, addName, password, &error);
      sodium_memzero(&password[0], password.size());
      return report(ok, error, "password set for " + addName);
    }
    if (user->got_subcommand("remove")) {
      bool existed = false;
      if (!removeUser(st, removeName, &existed, &error)) return report(false, error, "");
      return report(existed, "no user " + removeName, "removed " + removeName);
    }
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

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    fprintf(stderr, "qexsrv: %s\n", e.what());
    return 1;
  }
}
