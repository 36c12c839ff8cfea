/*
** qexsrvcmd.cpp - qexsrv, the administration command of the simulated
** monitoring server: shows and changes its state file.  The subcommands
** are the rows of srvsubcmds.cpp; this file reads the line, runs the row
** it names and prints what the row ended with.
*/
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "qexsrv.h"
#include "qexversion.h"
#include "srvstate.h"
#include "srvsubcmds.h"
#include "srvtable.h"

using namespace qexsrv;

namespace {

constexpr size_t kErrorBytes = 512;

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

bool openServer(const std::string &db, ServerHandle *h, std::string *error) {
  char err[kErrorBytes] = {0};
  int isNew = 0;
  int rc = QSRV_Open(db.empty() ? nullptr : db.c_str(), &h->server, &isNew, err, sizeof err);
  if (rc != QSRV_OK) {
    *error = std::string("cannot open the database: ") + err;
    return false;
  }
  if (isNew != 0)
    std::cerr << "qexsrv: created " << QSRV_Path(h->server) << " with the demo topology\n";
  return true;
}

/* The CLI11 subcommand of a group word, made on its first use. */
CLI::App *groupCommand(CLI::App *app, const std::string &name) {
  for (CLI::App *existing : app->get_subcommands([](const CLI::App *) { return true; })) {
    if (existing->get_name() == name) return existing;
  }
  const char *summary = "";
  for (const SubcommandGroup &g : SubcommandGroups()) {
    if (name == g.name) summary = g.summary;
  }
  CLI::App *group = app->add_subcommand(name, summary);
  group->require_subcommand(1);
  return group;
}

/* Declares every row; commands[i] is the CLI11 subcommand of row i. */
void declareAll(CLI::App *app, Settings *settings, std::vector<CLI::App *> *commands) {
  for (const Subcommand &row : Subcommands()) {
    const std::string path = row.path;
    const size_t space = path.find(' ');
    CLI::App *parent = space == std::string::npos ? app : groupCommand(app, path.substr(0, space));
    CLI::App *command =
        parent->add_subcommand(space == std::string::npos ? path : path.substr(space + 1),
                               row.summary);
    row.declare(command, settings);
    commands->push_back(command);
  }
}

std::string commandNames(const CLI::App &app) {
  std::string names;
  for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

int print(const Settings &settings, const Outcome &out) {
  if (!out.error.empty()) {
    std::cerr << "qexsrv: " << out.error
              << (out.exitCode == kExitUsage ? "; see qexsrv --help" : "") << "\n";
    return out.exitCode;
  }
  if (out.tableShown) {
    if (settings.output == kOutputJson) {
      printJson(std::cout, out.table);
    } else {
      printTable(std::cout, out.table);
    }
  }
  if (!out.done.empty()) std::cout << out.done << "\n";
  return out.exitCode;
}

/* Runs the row the line named. */
int runRow(const Subcommand &row, Settings &settings) {
  Outcome out;
  if (row.check != nullptr && !row.check(settings, &out)) return print(settings, out);
  ServerHandle h;
  if (row.needsState && !openServer(settings.db, &h, &out.error)) {
    out.exitCode = kExitFailed;
    return print(settings, out);
  }
  row.run(settings, row.needsState ? &h.server->state : nullptr, &out);
  return print(settings, out);
}

}  // namespace

static int run(int argc, char **argv) {
  CLI::App app{"Shows and changes the state of the simulated monitoring server."};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("qexsrv ") + QEX_VERSION_TEXT + "\n" +
                                        QEX_COMMAND_BUILD_TEXT);
  Settings settings;
  app.add_option("--db", settings.db, "database file (default: QEX_SERVER_DB or the per-user file)");
  std::vector<CLI::App *> commands;
  declareAll(&app, &settings, &commands);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && app.get_subcommands().empty()) {
      std::cerr << "qexsrv: unknown command \"" << rest.front() << "\"; the commands are "
                << commandNames(app) << "; see qexsrv --help\n";
      return kExitUsage;
    }
    const int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i]->parsed()) return runRow(Subcommands()[i], settings);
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
