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
#include <string>

#include "cry.h"
#include "qexjsondoc.h"
#include "qexsrv.h"
#include "qexversion.h"
#include "srvowner.h"
#include "srvstate.h"
#include "srvsubcmds.h"
#include "srvtable.h"

using namespace qexsrv;

namespace {

constexpr size_t kErrorBytes = 512;

constexpr const char *kProgram = "qexsrv";

/* One document for the run; the table's columns become camelCase keys. */
void printJson(const std::string &command, const Outcome &out) {
  qexoutput::Document document;
  document.program = kProgram;
  document.command = command;
  document.fields = out.fields;
  document.action = out.action;
  document.exitCode = out.exitCode;
  for (const std::string &note : out.notes) document.messages.push_back({"", 'I', note});
  if (!out.error.empty()) document.messages.push_back({"", 'E', out.error});
  if (!out.done.empty()) document.messages.push_back({"", 'I', out.done});
  document.itemsShown = out.tableShown;
  for (const auto &cells : out.table.rows) {
    qexoutput::Row row;
    for (size_t c = 0; c < out.table.header.size(); ++c) {
      row.emplace_back(out.table.header[c], c < cells.size() ? cells[c] : std::string());
    }
    document.items.push_back(row);
  }
  std::cout << qexoutput::DocumentLine(document) << std::endl;
}

/* A new database gets its server's first key pair with it: nothing can
** have been sealed to an earlier one.  Later, a pair that is gone is lost. */
bool makeFirstKeyPair(Outcome *out) {
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  int created = 0;
  const int rc = CRY_PairCreateFirst(fingerprint, sizeof fingerprint, &created);
  if (rc != CRY_OK) {
    out->exitCode = kExitFailed;
    out->action = "failed";
    out->error = "cannot make the server's key pair in the key store (crypto status " +
                 std::to_string(rc) + "); see qexkey list";
    return false;
  }
  if (created != 0) {
    const std::string note = std::string("created the server's key pair ") + fingerprint;
    std::cerr << "qexsrv: " << note << "\n";
    out->notes.push_back(note);
  }
  return true;
}

// Closes the server on every return path of run. It must not be copied, since both copies would
// close the same pointer; openServer therefore fills it through a pointer.
struct ServerHandle {
  QSRV_Server *server = nullptr;
  ~ServerHandle() { QSRV_Close(server); }
};

bool openServer(const std::string &db, ServerHandle *h, Outcome *out) {
  char err[kErrorBytes] = {0};
  int isNew = 0;
  int rc = QSRV_Open(db.empty() ? nullptr : db.c_str(), &h->server, &isNew, err, sizeof err);
  if (rc != QSRV_OK) {
    out->exitCode = kExitFailed;
    out->action = "failed";
    out->error = std::string("cannot open the database: ") + err;
    return false;
  }
  if (isNew != 0) {
    const std::string note =
        std::string("created ") + QSRV_Path(h->server) + " with the demo topology";
    std::cerr << "qexsrv: " << note << "\n";
    out->notes.push_back(note);
    return makeFirstKeyPair(out);
  }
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
    CLI::App *command = parent->add_subcommand(
        space == std::string::npos ? path : path.substr(space + 1), row.summary);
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

int print(const Settings &settings, const std::string &command, const Outcome &out) {
  if (!out.error.empty()) {
    std::cerr << "qexsrv: " << out.error
              << (out.exitCode == kExitUsage ? "; see qexsrv --help" : "") << "\n";
  }
  if (settings.output == kOutputJson) {
    printJson(command, out);
    return out.exitCode;
  }
  if (!out.error.empty()) return out.exitCode;
  if (out.tableShown) printTable(std::cout, out.table);
  if (!out.done.empty()) std::cout << out.done << "\n";
  return out.exitCode;
}

/* Runs the row the line named; args, the whole line, go into a refusal's
** hint. */
int runRow(const Subcommand &row, Settings &settings, const std::vector<std::string> &args) {
  Outcome out;
  if (row.check != nullptr && !row.check(settings, &out)) return print(settings, row.path, out);
  out.error = foreignStateRefusal(settings.db, args);
  if (!out.error.empty()) {
    out.exitCode = kExitForeignOwner;
    out.action = "refused";
    return print(settings, row.path, out);
  }
  ServerHandle h;
  if (row.needsState && !openServer(settings.db, &h, &out)) {
    return print(settings, row.path, out);
  }
  row.run(settings, row.needsState ? &h.server->state : nullptr, &out);
  return print(settings, row.path, out);
}

/* A line the parser refused, or --version and --help, which CLI11 ends
** with an exception too. */
int parseEnded(CLI::App &app, const CLI::ParseError &e, Settings &settings,
               const CLI::Option *output, const std::vector<CLI::App *> &commands) {
  /* The raw words: the refusal may have come before the values were set. */
  const std::vector<std::string> &asked = output->results();
  if (!asked.empty()) settings.output = asked.back();
  const bool json = settings.output == kOutputJson;
  if (json && dynamic_cast<const CLI::CallForVersion *>(&e) != nullptr) {
    Outcome out;
    out.action = "shown";
    out.fields = {{"version", QEX_VERSION_TEXT}, {"build", QEX_COMMAND_BUILD_TEXT}};
    printJson("", out);
    return kExitOk;
  }
  std::string command;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i]->parsed()) command = Subcommands()[i].path;
  }
  const std::vector<std::string> rest = app.remaining();
  Outcome out;
  out.exitCode = kExitUsage;
  out.action = "refused";
  if (!rest.empty() && app.get_subcommands().empty()) {
    out.error = "unknown command \"" + rest.front() + "\"; the commands are " + commandNames(app);
    return print(settings, command, out);
  }
  if (!json || e.get_exit_code() == 0) {
    const int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }
  out.error = e.what();
  return print(settings, command, out);
}

}  // namespace

static int run(int argc, char **argv) {
  CLI::App app{"Shows and changes the state of the simulated monitoring server."};
  app.require_subcommand(1);
  app.set_version_flag("--version",
                       std::string("qexsrv ") + QEX_VERSION_TEXT + "\n" + QEX_COMMAND_BUILD_TEXT);
  Settings settings;
  app.add_option("--db", settings.db,
                 "database file (default: QEX_SERVER_DB or the per-user file)");
  const CLI::Option *output =
      app.add_option("--output", settings.output,
                     "text, or json: one document on standard output (see docs/json.md)")
          ->check(CLI::IsMember({kOutputText, kOutputJson}))
          ->capture_default_str();
  /* The options above may also follow the subcommand's own words. */
  app.fallthrough();
  std::vector<CLI::App *> commands;
  declareAll(&app, &settings, &commands);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return parseEnded(app, e, settings, output, commands);
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i]->parsed()) {
      return runRow(Subcommands()[i], settings, std::vector<std::string>(argv, argv + argc));
    }
  }
  return kExitFailed;
}

int main(int argc, char **argv) {
  // Catches what run does not handle itself, such as exceptions thrown while the options are
  // declared or a command executes, and turns them into a message and exit code 1.
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    fprintf(stderr, "qexsrv: %s\n", e.what());
    return 1;
  }
}
