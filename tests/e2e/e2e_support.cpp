/*
** e2e_support.cpp - process spawning and state reading for the whole-run
** tests.
*/
#include "e2e_support.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qexsrv.h"
#include "srvstate.h"

extern char **environ;

namespace e2e {
namespace {

constexpr size_t ERROR_TEXT_MAX = 512;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/* The inherited environment without anything of ours, plus overrides. */
std::vector<std::string> Environment(const std::map<std::string, std::string> &overrides) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; e++) {
    if (std::strncmp(*e, "QEX_", 4) == 0) continue;
    env.emplace_back(*e);
  }
  for (const auto &kv : overrides) env.push_back(kv.first + "=" + kv.second);
  return env;
}

std::vector<char *> Pointers(std::vector<std::string> &words) {
  std::vector<char *> p;
  for (auto &w : words) p.push_back(&w[0]);
  p.push_back(nullptr);
  return p;
}

}  // namespace

Sandbox::Sandbox() {
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                      "/qexe2e.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = buf.data();
  db_ = dir_ + "/server.db";
  keys_ = dir_ + "/keys";
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Outcome Sandbox::Spawn(const std::string &program, const std::vector<std::string> &words,
                       const std::map<std::string, std::string> &env,
                       const std::string *input, const char *terminal) const {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), words.begin(), words.end());
  std::map<std::string, std::string> overrides{{"QEX_SERVER_DB", db_},
                                               {"QEX_KEYSTORE", keys_},
                                               {"QEX_MSG_DIR", QEX_TEST_MESSAGE_DIR}};
  for (const auto &kv : env) overrides[kv.first] = kv.second;
  std::vector<std::string> envWords = Environment(overrides);
  std::vector<char *> argvP = Pointers(argv);
  std::vector<char *> envP = Pointers(envWords);

  const std::string outPath = dir_ + "/stdout.txt";
  const std::string errPath = dir_ + "/stderr.txt";
  const std::string inPath = dir_ + "/stdin.txt";
  if (input != nullptr) std::ofstream(inPath, std::ios::binary) << *input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  /* A terminal, else a file holding the input, else nothing to read. */
  if (terminal != nullptr) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal, O_RDWR, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                     input != nullptr ? inPath.c_str() : "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvP.data(), envP.data());
  posix_spawn_file_actions_destroy(&actions);

  Outcome outcome;
  if (rc != 0) {
    outcome.err = "cannot spawn " + program + ": " + std::strerror(rc);
    return outcome;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return outcome;
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  return outcome;
}

Outcome Sandbox::Cli(const std::vector<std::string> &words,
                     const std::map<std::string, std::string> &env) const {
  return Spawn(QEX_TEST_QEXCLI, words, env);
}

Outcome Sandbox::CliOnTerminal(const std::vector<std::string> &words,
                               const std::string &typed) const {
  Outcome failed;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    if (master >= 0) close(master);
    failed.err = "cannot open a terminal";
    return failed;
  }
  const std::string slavePath = ptsname(master);
  /* Held open so that what is typed waits in the terminal for the program. */
  int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  /* The end-of-file character at the start of a line ends the input. */
  const std::string keys = typed + "\x04";
  const bool typedAll =
      slave >= 0 && write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  Outcome o = typedAll ? Spawn(QEX_TEST_QEXCLI, words, {}, nullptr, slavePath.c_str()) : failed;
  if (!typedAll) o.err = "cannot type on the terminal";
  if (slave >= 0) close(slave);
  close(master);
  return o;
}

Outcome Sandbox::CliWithInput(const std::vector<std::string> &words,
                              const std::string &input) const {
  return Spawn(QEX_TEST_QEXCLI, words, {}, &input);
}

Outcome Sandbox::Addsystem(const std::vector<std::string> &words) const {
  std::vector<std::string> all{"addsystem"};
  all.insert(all.end(), words.begin(), words.end());
  return Cli(all);
}

Outcome Sandbox::Server(const std::vector<std::string> &words) const {
  std::vector<std::string> all{"--db", db_};
  all.insert(all.end(), words.begin(), words.end());
  return Spawn(QEX_TEST_QEXSRV, all, {});
}

qexsrv::TextTable Sandbox::List(qexsrv::Listing what) const {
  QSRV_Server *server = nullptr;
  char err[ERROR_TEXT_MAX] = {0};
  int created = 0;
  qexsrv::TextTable table;
  if (QSRV_Open(db_.c_str(), &server, &created, err, sizeof(err)) != QSRV_OK) {
    throw std::runtime_error(std::string("cannot open the server database: ") + err);
  }
  std::string error;
  bool ok = qexsrv::listState(server->state, what, &table, &error);
  QSRV_Close(server);
  if (!ok) throw std::runtime_error("cannot list the server state: " + error);
  return table;
}

std::vector<ConfigRow> Sandbox::Configs() const {
  qexsrv::TextTable table = List(qexsrv::Listing::kConfigs);
  std::vector<ConfigRow> rows;
  for (const auto &r : table.rows) {
    if (r.size() != 6) throw std::runtime_error("configuration listing changed shape");
    rows.push_back(ConfigRow{r[0], r[1], r[2], r[3], r[4], r[5]});
  }
  return rows;
}

/* Agents are listed by name, product and the node they run on. */
bool HasAgent(const Sandbox &box, const std::string &node, const std::string &product) {
  for (const auto &r : box.List(qexsrv::Listing::kAgents).rows) {
    if (r.size() >= 3 && r[1] == product && r[2] == node) return true;
  }
  return false;
}

std::string CurrentUser() {
  const struct passwd *pw = getpwuid(geteuid());
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

int Count(const std::string &text, const std::string &needle) {
  if (needle.empty()) return 0;
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    n++;
  }
  return n;
}

}  // namespace e2e
