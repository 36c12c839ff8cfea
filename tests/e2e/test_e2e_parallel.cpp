/*
** test_e2e_parallel.cpp - many real qexcli runs at once on one server
** database: every one succeeds and the stored configuration is one run's,
** whole.  Bounded in time: runs still going at the deadline are killed.
*/
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

extern char **environ;

namespace {

constexpr int kRuns = 50;
constexpr auto kDeadline = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

struct Child {
  pid_t pid = -1;
  int exitCode = -1;
  std::string outPath;
};

/* The test's environment with the sandbox's server, keys and messages. */
std::vector<std::string> RunEnvironment(const e2e::Sandbox &box) {
  const std::set<std::string> ownNames{"QEX_SERVER_DB", "QEX_KEYSTORE", "QEX_MSG_DIR"};
  std::vector<std::string> env{"QEX_SERVER_DB=" + box.db(), "QEX_KEYSTORE=" + box.keyStore(),
                               std::string("QEX_MSG_DIR=") + QEX_TEST_MESSAGE_DIR};
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string word = *e;
    if (ownNames.count(word.substr(0, word.find('='))) == 0) env.push_back(word);
  }
  return env;
}

bool Start(Child *run, const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<char *> argv, envp;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run->outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  int rc = posix_spawn(&run->pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

/* Waits for every run until the deadline; kills and reaps the rest. */
void FinishAll(std::vector<Child> *runs) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  size_t left = runs->size();
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    for (Child &r : *runs) {
      if (r.pid <= 0) continue;
      int status = 0;
      if (waitpid(r.pid, &status, WNOHANG) != r.pid) continue;
      r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r.pid = -1;
      --left;
    }
    if (left > 0) std::this_thread::sleep_for(kPollInterval);
  }
  for (Child &r : *runs) {
    if (r.pid <= 0) continue;
    kill(r.pid, SIGKILL);
    waitpid(r.pid, nullptr, 0);
    r.pid = -1;
  }
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ParallelRuns, FiftyReconfigurationsAtOnceAllSucceedAndOneIsStoredWhole) {
  e2e::Sandbox box;
  e2e::Outcome first = box.Addsystem({"-n", "node1", "-t", "ab", "-p", "s.k=first"});
  ASSERT_EQ(first.exitCode, 0) << first.all();

  const std::vector<std::string> env = RunEnvironment(box);
  std::vector<Child> runs(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    runs[i].outPath = box.dir() + "/run" + std::to_string(i) + ".txt";
    ASSERT_TRUE(Start(&runs[i],
                      {QEX_TEST_QEXCLI, "addsystem", "-n", "node1", "-t", "ab", "-p",
                       "s.k=v" + std::to_string(i)},
                      env))
        << "run " << i;
  }
  FinishAll(&runs);
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(runs[i].exitCode, 0) << "run " << i << ":\n" << Slurp(runs[i].outPath);
  }

  /* One agent, and exactly one run's configuration: its one entry. */
  int abAgents = 0;
  for (const auto &row : box.List(qexsrv::Listing::kAgents).rows) {
    abAgents += row.at(0) == "node1:AB" ? 1 : 0;
  }
  EXPECT_EQ(abAgents, 1);
  std::set<std::string> written;
  for (int i = 0; i < kRuns; ++i) written.insert("v" + std::to_string(i));
  std::vector<e2e::ConfigRow> configs = box.Configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].agent, "node1:AB");
  EXPECT_EQ(configs[0].section, "s");
  EXPECT_EQ(configs[0].key, "k");
  EXPECT_EQ(written.count(configs[0].value), 1u) << configs[0].value;
}

}  // namespace
