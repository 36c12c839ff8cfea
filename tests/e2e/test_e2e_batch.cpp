/*
** test_e2e_batch.cpp - whole runs of qexcli addsystem --nodes-from: many
** nodes in one process against the demo topology (node1 Linux online,
** node2 Windows online, node3 UNIX with its operating-system agent offline).
*/
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "batchfile.h"
#include "e2e_support.h"

using e2e::Count;
using e2e::HasAgent;
using e2e::Outcome;
using e2e::Sandbox;

namespace {

// Exit codes of a whole qexcli run. The batch tests expect the code of the first node that failed,
// in list order, so a list with failures of different kinds also checks which one wins.
constexpr int EXIT_DEPLOY_REFUSED = 7;
constexpr int EXIT_NAMED_REFUSAL = 9;
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_PROTOCOL = 70;
/* How long the terminal test waits for the program, at most. */
constexpr int PTY_WAIT_MS = 20000;

using e2e::Describe;

// Cuts with getline, so a separator at the very end adds no empty part while two in a row do:
// "a\n\nb\n" gives "a", "" and "b", and an empty text gives no parts at all. Output that ends in a
// newline therefore yields exactly its lines.
std::vector<std::string> Split(const std::string &text, char at) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, at)) parts.push_back(part);
  return parts;
}

/* Each result line's first three columns: node, action, message id. */
std::vector<std::vector<std::string>> ResultColumns(const std::string &out) {
  std::vector<std::vector<std::string>> rows;
  for (const auto &line : Split(out, '\n')) {
    // The summary closes the text output but belongs to no node, so it must not count as a row.
    if (line.rfind("summary: ", 0) == 0) continue;
    std::vector<std::string> columns = Split(line, '\t');
    // Only ever shortens: a line with fewer columns keeps its own length and then differs from an
    // expected row of three. What follows the message id is left out of the comparison.
    if (columns.size() > 3) columns.resize(3);
    rows.push_back(columns);
  }
  return rows;
}

// Googletest builds a new fixture object for each test, so every test starts with its own sandbox
// and no agent of another test is in it. NodeFile gives the path to pass to --nodes-from.
class BatchRun : public ::testing::Test {
 protected:
  std::string NodeFile(const std::string &text) { return batchfile::write(box_.dir(), text); }
  Sandbox box_;
};

TEST_F(BatchRun, GoesOnAfterFailuresAndExitsWithTheFirstFailure) {
  /* node2's deploy is refused by the deploy component (7) before the unknown
  ** node (9) and the node whose operating-system agent is offline (9); node1
  ** again with the same items is unchanged, in the host's own words. */
  ASSERT_EQ(box_.Server({"fault", "add", "--node", "node2", "--type", "ab", "--code", "1025"})
                .exitCode, 0);
  // Seven lines but five nodes: the comment and the empty line are dropped, the blanks around
  // nodeX are trimmed, and the second node1 is kept as a node of its own.
  const std::string nodes = NodeFile(
      "# the demo nodes\n"
      "node1\n"
      "\n"
      "node2\n"
      "  nodeX  \n"
      "node3\n"
      "node1\n");
  Outcome o = box_.Addsystem({"--nodes-from", nodes, "-t", "ab", "-p", "s.k=v"});
  EXPECT_EQ(o.exitCode, EXIT_DEPLOY_REFUSED) << Describe(o);
  // Rows come in the order of the list, with node1 twice. The unchanged run has no message id to
  // show, so its third column is a dash.
  const std::vector<std::vector<std::string>> expected = {
      {"node1", "deployed", "QEXA006I"},      {"node2", "refused", "DPL1025E"},
      {"nodeX", "refused", "QEXA009E"},       {"node3", "refused", "QEXA016E"},
      {"node1", "unchanged", "-"},
  };
  EXPECT_EQ(ResultColumns(o.out), expected) << Describe(o);
  EXPECT_EQ(Count(o.out,
                  "summary: 5 nodes, 3 failed: deployed 1, refused 3, unchanged 1; exit code 7\n"),
            1)
      << Describe(o);
  /* The messages are in the result lines, not shown once more. */
  EXPECT_EQ(Count(o.all(), "QEXA010I"), 0) << Describe(o);

  /* node2's agent was deployed, configured, and did not start. */
  EXPECT_TRUE(HasAgent(box_, "node1", "AB"));
  EXPECT_TRUE(HasAgent(box_, "node2", "AB"));
  EXPECT_FALSE(HasAgent(box_, "node3", "AB"));
  // Collects the agent of every matching entry, so a second entry stored by the repeated node1
  // would show up as an extra element.
  std::vector<std::string> configured;
  for (const auto &row : box_.Configs()) {
    if (row.section == "s" && row.key == "k" && row.value == "v") configured.push_back(row.agent);
  }
  EXPECT_EQ(configured, (std::vector<std::string>{"node1:AB", "node2:AB"}));
}

TEST_F(BatchRun, ReadsTheNodesFromStandardInput) {
  Outcome o = box_.CliWithInput({"addsystem", "--nodes-from", "-", "-t", "ab"},
                                "node1\n# not a node\nnode2\n");
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  const std::vector<std::vector<std::string>> expected = {
      {"node1", "deployed", "QEXA006I"}, {"node2", "deployed", "QEXA006I"}};
  EXPECT_EQ(ResultColumns(o.out), expected) << Describe(o);
  EXPECT_TRUE(HasAgent(box_, "node1", "AB"));
  EXPECT_TRUE(HasAgent(box_, "node2", "AB"));
}

TEST_F(BatchRun, JsonOutputIsOneObjectPerNodeThenTheSummary) {
  // The third line looks like an option, but in a list it is just a node name: it is refused as
  // that node's own usage error and does not stop the batch.
  const std::string nodes = NodeFile("node1\nnodeX\n-n\n");
  Outcome o = box_.Cli({"--output", "json", "addsystem", "--nodes-from", nodes, "-t", "ab"});
  // nodeX (9) fails before -n (64), so 9 is the code of the run.
  EXPECT_EQ(o.exitCode, EXIT_NAMED_REFUSAL) << Describe(o);
  std::vector<nlohmann::json> objects;
  for (const auto &line : Split(o.out, '\n')) {
    ASSERT_NO_THROW(objects.push_back(nlohmann::json::parse(line))) << line;
  }
  // Three nodes and the summary. This has to be an assertion, because the checks below index up to
  // objects[3].
  ASSERT_EQ(objects.size(), 4u) << Describe(o);
  struct Row {
    const char *node, *action;
    int exitCode;
  } rows[] = {{"node1", "deployed", 0}, {"nodeX", "refused", EXIT_NAMED_REFUSAL},
              {"-n", "refused", EXIT_USAGE}};
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(rows[i].node);
    EXPECT_EQ(objects[i].value("node", ""), rows[i].node);
    EXPECT_EQ(objects[i].value("action", ""), rows[i].action);
    // The default differs from every expected code, so a missing exitCode cannot pass for the 0 of
    // node1.
    EXPECT_EQ(objects[i].value("exitCode", -1), rows[i].exitCode);
    // On a non-const object the subscript adds a null for a missing key, so absent messages fail
    // this check instead of throwing.
    EXPECT_TRUE(objects[i]["messages"].is_array());
  }
  EXPECT_EQ(objects[1]["messages"].back().value("id", ""), "QEXA009E");
  EXPECT_EQ(objects[3].value("action", ""), "batch");
  EXPECT_EQ(objects[3].value("exitCode", 0), EXIT_NAMED_REFUSAL);
  const nlohmann::json &summary = objects[3]["summary"];
  EXPECT_EQ(summary.value("nodes", 0), 3);
  EXPECT_EQ(summary.value("failures", 0), 2);
  EXPECT_EQ(summary["actions"].value("deployed", 0), 1);
  EXPECT_EQ(summary["actions"].value("refused", 0), 2);
}

TEST_F(BatchRun, RefusesWhatCannotBeABatch) {
  // The list itself is good, so the first case can only be refused for its combination of options.
  const std::string nodes = NodeFile("node1\n");
  struct Case {
    const char *name;
    std::vector<std::string> words;
    int exitCode;
    const char *said;
  } cases[] = {
      {"-n with --nodes-from", {"addsystem", "-n", "node1", "--nodes-from", nodes, "-t", "ab"},
       EXIT_USAGE, "--nodes-from"},
      {"both lists on standard input",
       {"addsystem", "--nodes-from", "-", "--property-file", "-", "-t", "ab"}, EXIT_USAGE,
       "standard input"},
      {"a list that is not there",
       {"addsystem", "--nodes-from", box_.dir() + "/none.txt", "-t", "ab"}, 66, "none.txt"},
  };
  // The cases share one sandbox. Each must be refused before anything is deployed, or node1's
  // agent would show up in this case's check and in the later ones.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = box_.Cli(c.words);
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    EXPECT_NE(o.err.find(c.said), std::string::npos) << Describe(o);
    EXPECT_FALSE(HasAgent(box_, "node1", "AB"));
  }
}

TEST_F(BatchRun, ALibraryThatStaysInItsRunStopsTheBatch) {
  const std::string nodes = NodeFile("node1\nnode2\nnode3\n");
  // The fake library completes node1's run but then still reports a request outstanding. The next
  // node is the one that fails on this, and the nodes after it are skipped without being tried.
  Outcome o = box_.Cli({"--library", QEX_TEST_FAKECMD, "addsystem", "--nodes-from", nodes, "-t",
                        "ab"},
                       {{"FAKECMD_MODE", "staysbusy"}});
  EXPECT_EQ(o.exitCode, EXIT_PROTOCOL) << Describe(o);
  std::vector<std::vector<std::string>> rows = ResultColumns(o.out);
  ASSERT_EQ(rows.size(), 3u) << Describe(o);
  EXPECT_EQ(rows[0][1], "deployed");
  EXPECT_EQ(rows[1][1], "failed");
  EXPECT_EQ(rows[2][1], "skipped");
  // Said once, for node2; the skipped node3 does not repeat it.
  EXPECT_EQ(Count(o.err, "not ready for another run: request 2 is still outstanding"), 1)
      << Describe(o);
}

// Same mode and same three actions as in the test before, but here the library has no report to
// ask for. Not knowing whether it is ready counts as not ready, so only the message differs.
TEST_F(BatchRun, ALibraryWithoutARunReportRunsOneNodeOnly) {
  const std::string nodes = NodeFile("node1\nnode2\nnode3\n");
  Outcome o = box_.Cli({"--library", QEX_TEST_FAKECMD_NOREPORT, "addsystem", "--nodes-from",
                        nodes, "-t", "ab"},
                       {{"FAKECMD_MODE", "staysbusy"}});
  EXPECT_EQ(o.exitCode, EXIT_PROTOCOL) << Describe(o);
  std::vector<std::vector<std::string>> rows = ResultColumns(o.out);
  ASSERT_EQ(rows.size(), 3u) << Describe(o);
  EXPECT_EQ(rows[0][1], "deployed");
  EXPECT_EQ(rows[1][1], "failed");
  EXPECT_EQ(rows[2][1], "skipped");
  EXPECT_EQ(Count(o.err, "cannot tell whether the command library is ready for another run: it "
                         "does not export getRunReport"),
            1)
      << Describe(o);
}

TEST_F(BatchRun, ARunCutOffMidwayLeavesTheLibraryBusySoTheRestIsSkipped) {
  /* One round trip allows the node lookup but not the deploy request. */
  const std::string nodes = NodeFile("node1\nnode2\nnode3\n");
  // The limit cuts off node1's own run, so unlike with the fake library the first row is a failure
  // too. Its request stays open, which fails node2 before it makes a round trip and leaves node3
  // skipped.
  Outcome o = box_.Cli({"--max-round-trips", "1", "addsystem", "--nodes-from", nodes, "-t", "ab"});
  EXPECT_EQ(o.exitCode, EXIT_PROTOCOL) << Describe(o);
  std::vector<std::vector<std::string>> rows = ResultColumns(o.out);
  ASSERT_EQ(rows.size(), 3u) << Describe(o);
  EXPECT_EQ(rows[0][1], "failed");
  EXPECT_EQ(rows[1][1], "failed");
  EXPECT_EQ(rows[2][1], "skipped");
  // Only node1 got as far as using up its round trips, hence a single message.
  EXPECT_EQ(Count(o.err, "more round trips than allowed"), 1) << Describe(o);
  EXPECT_EQ(Count(o.err, "not ready for another run: request 15 is still outstanding"), 1)
      << Describe(o);
  EXPECT_FALSE(HasAgent(box_, "node2", "AB"));
}

TEST_F(BatchRun, NoProgressLineWhenStandardErrorIsNotATerminal) {
  const std::string nodes = NodeFile("node1\nnode2\n");
  Outcome o = box_.Addsystem({"--nodes-from", nodes, "-t", "ab"});
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_EQ(Count(o.all(), " done, "), 0) << Describe(o);
  // A carriage return would give away a progress line even if its wording changed.
  EXPECT_EQ(Count(o.all(), "\r"), 0) << Describe(o);
}

/* Runs qexcli with its standard error on a terminal; returns what the
** terminal showed, or an empty text when the run did not end in time. */
std::string RunOnTerminal(const Sandbox &box, const std::vector<std::string> &words, int *exitCode) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::string();
  std::vector<std::string> argv{QEX_TEST_QEXCLI};
  argv.insert(argv.end(), words.begin(), words.end());
  // These pointers reach into the strings of argv, so argv must not change or go away before the
  // spawn. The null pointer ends the array, as posix_spawn requires.
  std::vector<char *> argvP;
  for (auto &w : argv) argvP.push_back(&w[0]);
  argvP.push_back(nullptr);
  // The program gets these three variables and nothing from the test's own environment.
  std::vector<std::string> env{"QEX_SERVER_DB=" + box.db(), "QEX_KEYSTORE=" + box.keyStore(),
                               std::string("QEX_MSG_DIR=") + QEX_TEST_MESSAGE_DIR};
  std::vector<char *> envP;
  for (auto &e : env) envP.push_back(&e[0]);
  envP.push_back(nullptr);

  // Standard output goes to a file, so the result lines do not mix with what the terminal shows.
  const std::string outPath = box.dir() + "/tty-stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, master);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argvP[0], &actions, nullptr, argvP.data(), envP.data());
  posix_spawn_file_actions_destroy(&actions);
  // Must come after the spawn, which duplicates this descriptor in the child, and before the
  // reading: while the test held the slave end open, the read below would not see the terminal
  // close and would go on to the deadline.
  close(slave);
  if (rc != 0) {
    close(master);
    return std::string();
  }

  std::string shown;
  // One deadline covers both the reading and the wait for the exit, so the two together stay
  // within PTY_WAIT_MS apart from the last short poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PTY_WAIT_MS);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {master, POLLIN, 0};
    // A wait of 100 ms at most, so that a silent program cannot keep the loop from looking at the
    // deadline.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(master, buffer, sizeof(buffer));
    if (n <= 0) break; /* EIO once the program has closed the terminal */
    shown.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  pid_t ended = 0;
  // The terminal can close a moment before the process can be reaped, so the exit is polled for.
  // Even past the deadline waitpid is tried once, which still picks up a program that has ended.
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, 10);
  }
  // Killed and then reaped, so no process outlives the test. The caller's exitCode is left as it
  // was.
  if (ended != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::string();
  }
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return shown;
}

TEST_F(BatchRun, ProgressLineOnATerminal) {
  const std::string nodes = NodeFile("node1\nnodeX\n");
  // Stays -1 if the run could not be started or did not end in time, which fails the first check
  // below.
  int exitCode = -1;
  const std::string shown =
      RunOnTerminal(box_, {"addsystem", "--nodes-from", nodes, "-t", "ab"}, &exitCode);
  EXPECT_EQ(exitCode, EXIT_NAMED_REFUSAL) << shown;
  // The counts are those after each node: node1 succeeds, giving 1/2 with 0 failed, then nodeX is
  // refused, giving 2/2 with 1 failed.
  EXPECT_NE(shown.find("1/2 done, 0 failed, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("2/2 done, 1 failed, "), std::string::npos) << shown;
  /* Cleared at the end, so the shell prompt does not land on it. */
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;
}

}  // namespace
