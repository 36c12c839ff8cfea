/*
** test_e2e_parallel.cpp - addsystem --nodes-from --parallel N against qexsrv
** serve on loopback: the same results in the same order as one node after
** the other, the refusals of the option, one shared session that no worker
** rewrites, and a worker that dies or a batch that is interrupted.
*/
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

using e2e::ReadFile;
using e2e::SessionRows;
using e2e::Count;
using e2e::Describe;
using e2e::HasAgent;
using e2e::Outcome;
using e2e::Sandbox;
using e2e::ServeProcess;

namespace {

// Start uses this twice: through the pw file when the user is added, and in QEX_PASSWORD when the
// client logs in. Both must stay the same text or the login fails.
constexpr const char *PASSWORD = "parallel-pass-word";
constexpr int EXIT_NAMED_REFUSAL = 9;
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_PROTOCOL = 70;
constexpr int EXIT_SESSION = 72;
// 128 plus 2, the number of SIGINT, as shells report a command ended by that signal.
constexpr int EXIT_INTERRUPTED = 130;
/* Bounds of the waits of the interruption test. */
constexpr int MARK_WAIT_MS = 10000;
// Counted from the SIGINT. Once it has passed, the test kills the batch with SIGKILL and fails
// rather than hang.
constexpr int EXIT_WAIT_MS = 20000;
constexpr int POLL_MS = 10;

// A closing newline adds no empty line: "a\nb\n" gives two lines, and so does "a\nb". Empty text
// gives an empty vector, so a caller has to check before it uses back().
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/* Each result line's node and action. */
std::vector<std::pair<std::string, std::string>> NodesAndActions(const std::string &out) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const std::string &line : Lines(out)) {
    const size_t tab = line.find('\t');
    // Lines without a tab, such as the closing "summary: ..." line, are no node's result and are
    // passed over.
    if (tab == std::string::npos) continue;
    const size_t next = line.find('\t', tab + 1);
    // For "kill\tfailed\t-\t..." tab is 4 and next is 11, so the action is the 11 - 4 - 1 = 6
    // bytes from offset 5: "failed". With no second tab next is npos, the length becomes huge, and
    // substr stops at the end of the line.
    rows.emplace_back(line.substr(0, tab), line.substr(tab + 1, next - tab - 1));
  }
  return rows;
}

/* Processes whose command line names text: a worker outliving its batch. */
int ProcessesNaming(const std::string &text) {
  int found = 0;
  DIR *proc = opendir("/proc");
  // A count of -1 differs from the 0 the caller expects, so a /proc that cannot be opened fails
  // the test instead of passing for "no worker left".
  if (proc == nullptr) return -1;
  while (const struct dirent *entry = readdir(proc)) {
    // Processes are the entries of /proc with a numeric name; the others, such as "self" or
    // "meminfo", are skipped.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string line = ReadFile(std::string("/proc/") + entry->d_name + "/cmdline");
    // The kernel separates the arguments in cmdline with NUL bytes. With blanks in their place the
    // command line is one text, and a search may span several arguments.
    for (char &c : line) {
      if (c == '\0') c = ' ';
    }
    if (line.find(text) != std::string::npos) found++;
  }
  closedir(proc);
  return found;
}

/* A server of its own on loopback (plain HTTP), and a client logged in to
** it with a session file of its own. */
struct Link {
  // Declared before serve, and so destroyed after it: the directory, database and key store that
  // the server was started with outlive the ServeProcess object.
  Sandbox box;
  ServeProcess serve;

  // Each step rests on the ones before it: the user and its grant go into the database and the key
  // pair into the key store before the server starts on them, and the login needs the URL of the
  // running server. The first failure returns false, leaving the later steps undone.
  bool Start(std::string *why) {
    const std::string file = box.dir() + "/pw";
    // The unnamed stream is closed at the end of this statement, so the password is on disk before
    // the command below is given the file.
    std::ofstream(file) << PASSWORD << "\n";
    Outcome add = e2e::Run(
        box.dir(), QEX_TEST_QEXSRV,
        {"--db", box.db(), "user", "add", e2e::CurrentUser(), "--password-stdin"}, {}, file);
    if (add.exitCode != 0 || box.Server({"user", "grant", e2e::CurrentUser()}).exitCode != 0) {
      *why = "cannot add the user: " + Describe(add);
      return false;
    }
    if (!e2e::MakeFirstKeyPair(box.keyStore())) {
      *why = "cannot make the key pair";
      return false;
    }
    if (!serve.Start(box.dir(), box.db(), box.keyStore(), {}, why)) return false;
    // The password is passed for this one call. Env() does not contain it, so later calls of Cli
    // depend on the session that this login leaves in the session file.
    Outcome login = Cli({"--server", serve.url(), "login"}, {{"QEX_PASSWORD", PASSWORD}});
    if (login.exitCode != 0) {
      *why = "cannot log in: " + Describe(login);
      return false;
    }
    return true;
  }

  /* Started, with node2's deploy refused by the server as the mixed list
  ** below expects. */
  bool StartForMixedList(std::string *why) {
    if (!Start(why)) return false;
    if (box.Server({"fault", "add", "--node", "node2", "--type", "ab", "--code", "1025"})
            .exitCode != 0) {
      *why = "cannot arm the fault of node2";
      return false;
    }
    return true;
  }

  // Has to agree with the XDG_CONFIG_HOME that Env() sets: the client keeps its session in
  // qex/session.json below that directory.
  std::string SessionFile() const { return box.dir() + "/config/qex/session.json"; }

  // Every path but the message directory lies in the sandbox, so a run does not touch the
  // configuration of the user who runs the tests. The embedded server gets a database other than
  // box.db(), which lets a test tell by the mere existence of embedded.db whether that server was
  // used.
  std::map<std::string, std::string> Env() const {
    return {{"XDG_CONFIG_HOME", box.dir() + "/config"},
            {"HOME", box.dir()},
            {"QEX_KEYSTORE", box.keyStore()},
            {"QEX_SERVER_DB", box.dir() + "/embedded.db"},
            {"QEX_MSG_DIR", QEX_TEST_MESSAGE_DIR}};
  }

  Outcome Cli(const std::vector<std::string> &words,
              const std::map<std::string, std::string> &extra = {}) const {
    std::map<std::string, std::string> env = Env();
    // An entry of extra replaces one of the same name from Env().
    for (const auto &e : extra) env[e.first] = e.second;
    return e2e::Run(box.dir(), QEX_TEST_QEXCLI, words, env);
  }

  // There is one list file per Link: a second call overwrites the first list, so a run must be
  // over before the next list is written. The text is written byte for byte, with no newline
  // added. The returned path is what the tests hand to --nodes-from.
  std::string NodeFile(const std::string &text) const {
    std::string path = box.dir() + "/nodes.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
};

// GoogleTest builds a new fixture for each test, so each has its own server, database, session and
// node list, and no deployed agent carries over. When SetUp fails its assertion the test body does
// not run.
class ParallelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(link_.Start(&why)) << why;
  }
  Link link_;
};

/* A list of good and bad nodes: a deploy the server refuses (node2, 7), an
** unknown node (9), a name the grammar refuses (64), an offline
** operating-system agent (9), a line too long to be a node (64) and node1
** twice (deployed, then unchanged). */
const std::string MIXED_LIST =
    "node1\n"
    "nodeX\n"
    "-bad\n"
    "# a comment\n"
    "node2\n"
    "node3\n" +
    std::string(5000, 'x') + "\nnode1\n";

// Runs the mixed list with --parallel 1 and again with 4, and takes the first run as the reference
// for exit code, standard output and standard error, compared byte for byte. A worker that wrote
// straight to either stream as it finished could break that equality.
TEST(ParallelResults, AreThoseOfTheSameListOneNodeAfterTheOther) {
  struct Case {
    const char *name;
    std::vector<std::string> before; /* host options */
    std::vector<std::string> after;  /* addsystem words besides the list */
  } cases[] = {
      {"text", {}, {"-t", "ab", "-p", "s.k=v"}},
      {"json", {"--output", "json"}, {"-t", "ab", "-p", "s.k=v"}},
      {"dry run", {}, {"--dry-run", "-t", "ab", "-p", "s.k=v"}},
      {"dry run, json", {"--output", "json"}, {"--dry-run", "-t", "ab"}},
      /* Each node's statements and answers on standard error, with its node. */
      {"shown requests", {"--show-request"}, {"-t", "ab", "-p", "s.k=v"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcomes[2];
    bool node2Deployed[2] = {false, false};
    const char *counts[] = {"1", "4"};
    for (int i = 0; i < 2; i++) {
      // Each count starts from a fresh server. On a shared one the second run would find node1
      // deployed already and report "unchanged" where the first said "deployed".
      Link link;
      std::string why;
      ASSERT_TRUE(link.StartForMixedList(&why)) << why;
      std::vector<std::string> words = c.before;
      words.insert(words.end(), {"addsystem", "--nodes-from", link.NodeFile(MIXED_LIST),
                                 "--parallel", counts[i]});
      words.insert(words.end(), c.after.begin(), c.after.end());
      outcomes[i] = link.Cli(words);
      // Read from the server's side, so that the two runs are compared by what they did to node2
      // and not just by what they printed.
      node2Deployed[i] = HasAgent(link.box, "node2", "AB");
    }
    const Outcome &one = outcomes[0], &four = outcomes[1];
    EXPECT_EQ(one.exitCode, EXIT_NAMED_REFUSAL) << Describe(one);
    EXPECT_EQ(four.exitCode, one.exitCode) << Describe(four);
    EXPECT_EQ(four.out, one.out) << Describe(one) << Describe(four);
    EXPECT_EQ(four.err, one.err) << Describe(one) << Describe(four);
    EXPECT_EQ(node2Deployed[1], node2Deployed[0]);
    // The table below fits the tab-separated text of a real deploy, so the JSON and dry-run cases
    // skip it. Every case has words in after, which makes after[0] valid; before may be empty and
    // is tested first.
    if (c.after[0] != "--dry-run" && (c.before.empty() || c.before[0] == "--show-request")) {
      const std::vector<std::pair<std::string, std::string>> expected = {
          {"node1", "deployed"}, {"nodeX", "refused"},  {"-bad", "refused"},   {"node2", "refused"},
          {"node3", "refused"},  {"line 7", "refused"}, {"node1", "unchanged"}};
      EXPECT_EQ(NodesAndActions(four.out), expected) << Describe(four);
    }
    if (!c.before.empty() && c.before[0] == "--show-request") {
      /* The five nodes that ran, each from its first request. */
      EXPECT_EQ(Count(four.err, "---- request 1: statement sent ----"), 5) << Describe(four);
    }
    if (!c.before.empty() && c.before[0] == "--output") {
      const std::vector<std::string> lines = Lines(four.out);
      ASSERT_FALSE(lines.empty());
      // The summary follows the nodes' own objects as the last line. The false turns off parse
      // exceptions: malformed text gives a discarded value instead.
      const nlohmann::json summary = nlohmann::json::parse(lines.back(), nullptr, false);
      EXPECT_EQ(summary.value("action", ""), "batch") << lines.back();
      // Seven results, not the eight lines of the file: the comment line is not a node.
      EXPECT_EQ(summary["summary"].value("nodes", 0), 7) << lines.back();
    }
  }
}

/* A trace line without its time stamp ("2026-12-23 09:14:03.120 "). */
constexpr size_t TRACE_STAMP_BYTES = 24;

// The stamp is 10 bytes of date, a blank, 12 of time and a blank: 24. Lines of at most 24 bytes
// stay whole. Longer ones lose their first 24 bytes whether or not they carry a stamp, as on
// standard error, where other messages are mixed in; both traces are cut alike, so they remain
// comparable.
std::vector<std::string> UnstampedLines(const std::string &trace) {
  std::vector<std::string> lines;
  for (const std::string &line : Lines(trace)) {
    lines.push_back(line.size() > TRACE_STAMP_BYTES ? line.substr(TRACE_STAMP_BYTES) : line);
  }
  return lines;
}

/* The trace file of a parallel list reads as that of the same list one node
** after the other: each node's lines together, the nodes in list order. */
TEST(ParallelTrace, IsThatOfTheSameListOneNodeAfterTheOther) {
  struct Case {
    const char *name;
    std::vector<std::string> before; /* host options, the trace file's among them */
    std::map<std::string, std::string> env;
    std::vector<std::string> after; /* addsystem words besides the list */
  } cases[] = {
      {"--trace-file",
       {"--trace", "all", "--trace-file", "TRACE"},
       {},
       {"-t", "ab", "-p", "s.k=v"}},
      {"QEX_TRACE_FILE",
       {},
       {{"QEX_TRACE", "all"}, {"QEX_TRACE_FILE", "TRACE"}},
       {"-t", "ab", "-p", "s.k=v"}},
      {"json, dry run",
       {"--output", "json", "--trace", "all", "--trace-file", "TRACE"},
       {},
       {"--dry-run", "-t", "ab"}},
      /* Standard error: each node's lines among what its run said there. */
      {"-", {"--trace", "all", "--trace-file", "-"}, {}, {"-t", "ab", "-p", "s.k=v"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Only the "-" case has exactly four host options with "-" as the last. The size is tested
    // first because the QEX_TRACE_FILE case has none, and before[3] would be out of range.
    const bool onStandardError = c.before.size() == 4 && c.before[3] == "-";
    std::string traces[2];
    Outcome outcomes[2];
    mode_t modes[2] = {0, 0};
    const char *counts[] = {"1", "4"};
    for (int i = 0; i < 2; i++) {
      Link link;
      std::string why;
      ASSERT_TRUE(link.StartForMixedList(&why)) << why;
      const std::string tracePath = link.box.dir() + "/run.trc";
      std::vector<std::string> words;
      // The table cannot know the trace path, which exists only once this Link has its directory.
      // TRACE stands in for it and is replaced where it is the whole word, here and in the
      // environment values below.
      for (const std::string &w : c.before) words.push_back(w == "TRACE" ? tracePath : w);
      std::map<std::string, std::string> env;
      for (const auto &e : c.env) env[e.first] = e.second == "TRACE" ? tracePath : e.second;
      words.insert(words.end(), {"addsystem", "--nodes-from", link.NodeFile(MIXED_LIST),
                                 "--parallel", counts[i]});
      words.insert(words.end(), c.after.begin(), c.after.end());
      outcomes[i] = link.Cli(words, env);
      traces[i] = onStandardError ? outcomes[i].err : ReadFile(tracePath);
      // With "-" the trace goes to standard error and there is no file to examine; the mode stays
      // 0 and is not compared.
      if (onStandardError) continue;
      struct stat st;
      ASSERT_EQ(stat(tracePath.c_str(), &st), 0) << Describe(outcomes[i]);
      // Drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
      // sticky, so the comparison with 0600 also rules those three out.
      modes[i] = st.st_mode & 07777;
    }
    EXPECT_EQ(outcomes[1].exitCode, outcomes[0].exitCode) << Describe(outcomes[1]);
    EXPECT_EQ(outcomes[1].out, outcomes[0].out);
    /* The nodes that ran traced their names. */
    ASSERT_GT(Count(traces[0], "node1"), 0) << traces[0];
    EXPECT_GT(Count(traces[0], "node3"), 0) << traces[0];
    EXPECT_EQ(UnstampedLines(traces[1]), UnstampedLines(traces[0]))
        << "one after the other:\n"
        << traces[0] << "\nfour at once:\n"
        << traces[1];
    if (!onStandardError) {
      // The reference run is held to owner-only access, and the parallel run to the reference, so
      // merging the workers' traces must not widen the mode.
      EXPECT_EQ(modes[0], 0600u);
      EXPECT_EQ(modes[1], modes[0]);
    }
  }
}

TEST_F(ParallelRun, KeepsTheOrderOfTheListWhileNodesRunAtOnce) {
  /* seen-sleep-3000 succeeds only while sleep-3000 runs beside it; the
  ** nodes after both finish long before the sleeper. */
  const std::string marks = link_.box.dir() + "/marks";
  // Made before the run, as the nodes find out about each other through this directory, handed
  // over in FAKECMD_MARK_DIR.
  std::filesystem::create_directories(marks);
  const std::string nodes = link_.NodeFile("sleep-3000\nseen-sleep-3000\na\nb\nc\nd\n");
  Outcome o = link_.Cli({"--library", QEX_TEST_FAKECMD, "addsystem", "--nodes-from", nodes,
                         "--parallel", "3", "-t", "ab"},
                        {{"FAKECMD_MODE", "pernode"}, {"FAKECMD_MARK_DIR", marks}});
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  // The slowest node is first in the list, so rows printed as nodes finish would come out in
  // another order than this.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"sleep-3000", "deployed"}, {"seen-sleep-3000", "deployed"},
      {"a", "deployed"},          {"b", "deployed"},
      {"c", "deployed"},          {"d", "deployed"}};
  EXPECT_EQ(NodesAndActions(o.out), expected) << Describe(o);
  EXPECT_EQ(Count(o.out, "summary: 6 nodes, 0 failed: deployed 6; exit code 0\n"), 1)
      << Describe(o);
}

// 0 and 65 lie just outside the accepted range of 1 to 64, and "4x" would pass as 4 if parsing
// stopped at the first character that is not a digit. Each refusal must come before any node is
// deployed.
TEST_F(ParallelRun, RefusesACountOutOfRangeAndTheEmbeddedServer) {
  const std::string nodes = link_.NodeFile("node1\n");
  struct Case {
    const char *name;
    std::vector<std::string> words;
    const char *said;
  } cases[] = {
      {"zero", {"addsystem", "--nodes-from", nodes, "--parallel", "0", "-t", "ab"}, "1 to 64"},
      {"above the maximum",
       {"addsystem", "--nodes-from", nodes, "--parallel", "65", "-t", "ab"},
       "1 to 64"},
      {"not a number",
       {"addsystem", "--nodes-from", nodes, "--parallel", "4x", "-t", "ab"},
       "1 to 64"},
      {"without a list",
       {"addsystem", "-n", "node1", "--parallel", "4", "-t", "ab"},
       "--parallel needs --nodes-from"},
      {"the embedded server",
       {"--db", link_.box.dir() + "/embedded.db", "addsystem", "--nodes-from", nodes, "--parallel",
        "4", "-t", "ab"},
       "--parallel 4 needs a network server"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = link_.Cli(c.words);
    EXPECT_EQ(o.exitCode, EXIT_USAGE) << Describe(o);
    EXPECT_NE(o.err.find(c.said), std::string::npos) << Describe(o);
    EXPECT_FALSE(HasAgent(link_.box, "node1", "AB"));
  }
  struct stat st;
  // This has to precede the run with --parallel 1 below, which is given that very path as its
  // database. Env() names the same file in QEX_SERVER_DB, so the check covers all the refused
  // runs.
  EXPECT_NE(stat((link_.box.dir() + "/embedded.db").c_str(), &st), 0)
      << "a refused run made the embedded database";
  /* One is today's run in this process, also against the embedded server. */
  Outcome one = link_.Cli({"--db", link_.box.dir() + "/embedded.db", "addsystem", "--nodes-from",
                           nodes, "--parallel", "1", "-t", "ab"});
  EXPECT_EQ(one.exitCode, 0) << Describe(one);
}

// First a good batch, which must leave both the session file and the number of sessions on the
// server as they were; then a batch whose session has been ended on the server, which must report
// that once and stop handing out nodes.
TEST_F(ParallelRun, SharesOneSessionThatNoWorkerRewritesAndSaysItsEndOnce) {
  const std::string before = ReadFile(link_.SessionFile());
  ASSERT_FALSE(before.empty());
  struct stat was;
  ASSERT_EQ(stat(link_.SessionFile().c_str(), &was), 0);
  const int sessions = SessionRows(link_.box.db());
  const std::string nodes = link_.NodeFile("node1\nnode2\nnode1\nnode2\nnode1\nnode2\n");
  Outcome o = link_.Cli({"addsystem", "--nodes-from", nodes, "--parallel", "4", "-t", "ab"});
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_EQ(ReadFile(link_.SessionFile()), before);
  struct stat now;
  ASSERT_EQ(stat(link_.SessionFile().c_str(), &now), 0);
  // Equal contents alone would not reveal a worker that wrote the same bytes again; the
  // modification time, down to nanoseconds, does.
  EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
  EXPECT_EQ(SessionRows(link_.box.db()), sessions) << "a worker logged in";

  /* Ended elsewhere: a copy of the session file logs out. */
  const std::string elsewhere = link_.box.dir() + "/elsewhere";
  std::filesystem::create_directories(elsewhere + "/qex");
  // The copy stands for the same session on the server. Logging out with it ends that session
  // while the original file still looks valid, so the next batch learns of the end only from the
  // server.
  std::filesystem::copy_file(link_.SessionFile(), elsewhere + "/qex/session.json");
  std::map<std::string, std::string> env = link_.Env();
  // The one variable that changes: the logout finds elsewhere/qex/session.json, and the server and
  // sandbox stay the same.
  env["XDG_CONFIG_HOME"] = elsewhere;
  ASSERT_EQ(e2e::Run(link_.box.dir(), QEX_TEST_QEXCLI, {"logout"}, env).exitCode, 0);
  const std::string others = link_.NodeFile("a1\na2\na3\na4\na5\na6\n");
  Outcome ended = link_.Cli({"addsystem", "--nodes-from", others, "--parallel", "4", "-t", "ab"});
  EXPECT_EQ(ended.exitCode, EXIT_SESSION) << Describe(ended);
  // Up to four workers may meet the ended session, but the user is told once.
  EXPECT_EQ(Count(ended.err, "was ended by the server: run qexcli login"), 1) << Describe(ended);
  /* The nodes begun before the first end was known fail (at least the
  ** first, at most one per worker); the others are not run. */
  std::vector<std::string> actions;
  for (const auto &row : NodesAndActions(ended.out)) actions.push_back(row.second);
  ASSERT_EQ(actions.size(), 6u) << Describe(ended);
  const size_t failed = static_cast<size_t>(std::count(actions.begin(), actions.end(), "failed"));
  EXPECT_GE(failed, 1u) << Describe(ended);
  EXPECT_LE(failed, 4u) << Describe(ended);
  // Nodes are begun in list order, so the failed ones form the head of the list. With two
  // failures, rows 0 and 1 are "failed" and rows 2 to 5 "skipped"; a skipped node between failed
  // ones breaks the test.
  for (size_t i = 0; i < actions.size(); i++) {
    EXPECT_EQ(actions[i], i < failed ? "failed" : "skipped") << i << Describe(ended);
  }
  EXPECT_EQ(Count(ended.out, "; exit code 72\n"), 1) << Describe(ended);
  // The batch must leave the file alone even when the server no longer accepts its session.
  EXPECT_EQ(ReadFile(link_.SessionFile()), before);
}

// The node named kill brings down its own worker process by signal 9. With b and c still to come
// after it and only two workers allowed, their "deployed" rows show that the batch continues past
// the loss, while the exit code still reports it.
TEST_F(ParallelRun, AWorkerThatDiesFailsItsNodeAndTheOthersGoOn) {
  const std::string nodes = link_.NodeFile("a\nkill\nb\nc\n");
  Outcome o = link_.Cli({"--library", QEX_TEST_FAKECMD, "addsystem", "--nodes-from", nodes,
                         "--parallel", "2", "-t", "ab"},
                        {{"FAKECMD_MODE", "pernode"}});
  EXPECT_EQ(o.exitCode, EXIT_PROTOCOL) << Describe(o);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "deployed"}, {"kill", "failed"}, {"b", "deployed"}, {"c", "deployed"}};
  EXPECT_EQ(NodesAndActions(o.out), expected) << Describe(o);
  EXPECT_NE(o.out.find("kill\tfailed\t-\tthe worker process running this node ended by signal 9"),
            std::string::npos)
      << Describe(o);
  EXPECT_EQ(Count(o.out, "summary: 4 nodes, 1 failed: deployed 3, failed 1; exit code 70\n"), 1)
      << Describe(o);
}

// Starts the client with posix_spawn instead of Cli, since the test needs the process ID while the
// batch is still running.
TEST_F(ParallelRun, AnInterruptFailsTheNodesRunningAndLeavesNoWorkerBehind) {
  const std::string marks = link_.box.dir() + "/marks";
  std::filesystem::create_directories(marks);
  // The path of this list also serves to recognise the batch's processes: ProcessesNaming looks
  // for it in the command lines at the end.
  const std::string nodes = link_.NodeFile("sleep-30000\nsleep-30001\nc\nd\n");
  std::vector<std::string> argv{QEX_TEST_QEXCLI,
                                "--library",
                                QEX_TEST_FAKECMD,
                                "addsystem",
                                "--nodes-from",
                                nodes,
                                "--parallel",
                                "2",
                                "-t",
                                "ab"};
  std::map<std::string, std::string> env = link_.Env();
  env["FAKECMD_MODE"] = "pernode";
  env["FAKECMD_MARK_DIR"] = marks;
  std::vector<std::string> envText;
  for (const auto &e : env) envText.push_back(e.first + "=" + e.second);
  // These hold pointers into the strings of argv and envText, which must not be changed or
  // destroyed before posix_spawn has returned. Both arrays need the closing null pointer.
  std::vector<char *> argvP, envP;
  for (auto &w : argv) argvP.push_back(&w[0]);
  argvP.push_back(nullptr);
  for (auto &e : envText) envP.push_back(&e[0]);
  envP.push_back(nullptr);
  // Output goes to files and not to pipes, so the child cannot block on a full pipe while the test
  // is merely polling.
  const std::string outPath = link_.box.dir() + "/int.out", errPath = link_.box.dir() + "/int.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argvP[0], &actions, nullptr, argvP.data(), envP.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  /* Both sleepers run; then the parent alone is interrupted. */
  const auto markDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(MARK_WAIT_MS);
  // Ends when both marks exist or the time is up. An interrupt sent earlier could arrive before
  // the second node had begun, and the two "failed" rows expected below would not be certain.
  while (std::chrono::steady_clock::now() < markDeadline &&
         !(access((marks + "/sleep-30000").c_str(), F_OK) == 0 &&
           access((marks + "/sleep-30001").c_str(), F_OK) == 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
  }
  // Not an ASSERT: that would return here and leave the child running, without the signal and the
  // wait below.
  EXPECT_EQ(access((marks + "/sleep-30001").c_str(), F_OK), 0) << "the sleepers never ran";
  kill(pid, SIGINT);
  int status = 0;
  pid_t ended = 0;
  const auto exitDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(EXIT_WAIT_MS);
  // With WNOHANG waitpid gives 0 while the child runs, its process ID once it has ended and been
  // reaped, and -1 on an error, which also ends the loop.
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < exitDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
  }
  if (ended != pid) {
    // SIGKILL cannot be caught, so the blocking wait that follows returns and leaves no zombie.
    // FAIL then leaves the test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the interrupted batch did not end";
  }
  const std::string out = ReadFile(outPath), err = ReadFile(errPath);
  // The batch has to handle the signal and exit by itself. If SIGINT simply killed it, WIFEXITED
  // would be false and there would be no exit status to compare with 130.
  ASSERT_TRUE(WIFEXITED(status)) << out << err;
  EXPECT_EQ(WEXITSTATUS(status), EXIT_INTERRUPTED) << out << err;
  // Both workers were busy with the sleepers, so c and d were never begun. They get no row at all,
  // unlike the "skipped" nodes after an ended session, and the summary counts 2 nodes of the 4
  // listed.
  const std::vector<std::pair<std::string, std::string>> expected = {{"sleep-30000", "failed"},
                                                                     {"sleep-30001", "failed"}};
  EXPECT_EQ(NodesAndActions(out), expected) << out << err;
  EXPECT_EQ(Count(out, "\tinterrupted by signal 2"), 2) << out;
  EXPECT_EQ(Count(out, "summary: 2 nodes, 2 failed: failed 2; exit code 130\n"), 1) << out;
  EXPECT_NE(err.find("interrupted by signal 2"), std::string::npos) << err;
  /* Every worker was reaped before the parent ended. */
  EXPECT_EQ(ProcessesNaming(nodes), 0);
}

}  // namespace
