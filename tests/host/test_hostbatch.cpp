/*
** test_hostbatch.cpp - the many-nodes loop in-process: how the node list
** is read, how outcomes are tallied into the exit code, what a stopped
** batch reports, and the progress and summary texts.
*/
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "run/hostlibrary.h"
#include <string>
#include <utility>
#include <vector>

#include "batchfile.h"
#include "commands/hostcommand.h"
#include "commands/hostresult.h"
#include "run/hostbatch.h"
#include "run/hostreport.h"

using batchfile::TempNodeList;
using qexcliapp::BatchOutput;
using qexcliapp::BatchTally;
using qexcliapp::NodeList;
using qexcliapp::NodeRun;

namespace {

// Exercises the parts of a many-nodes run separately and then together in RunBatch. ReadAll feeds
// small temporary files to NodeList; FunctionRunner and Recorder stand at the two ends of the
// loop, so a test can see which nodes were run, which entries the loop settled itself, and what
// was written. The codes for a bad line and a failed list are handed to RunBatch by its caller, so
// they are chosen here. The closing tests ask a command library for its run report and item rule,
// once with no library and once with the linked one.
constexpr int BAD_LINE_CODE = 64;
constexpr int LIST_FAILURE_CODE = 66;
// If counting should block on the pipe, SIGALRM ends the program after this many seconds.
constexpr unsigned PIPE_WAIT_SECONDS = 10;

/* "n:name" for a node, "bad" for a refused line, in the order read. */
std::vector<std::string> ReadAll(const std::string &text) {
  TempNodeList file(text);
  NodeList list;
  std::string error;
  // The ASSERT macros return without a value and so cannot be used in a function that returns one.
  EXPECT_TRUE(list.Open(file.path(), &error)) << error;
  std::vector<std::string> seen;
  std::string node;
  // Only the end of the list or a read failure leaves the loop; a refused line is noted as "bad"
  // and reading goes on.
  for (;;) {
    NodeList::Read r = list.Next(&node, &error);
    if (r == NodeList::Read::END) return seen;
    if (r == NodeList::Read::FAILED) {
      ADD_FAILURE() << error;
      return seen;
    }
    seen.push_back(r == NodeList::Read::NODE ? "n:" + node : "bad");
  }
}

TEST(NodeList, ReadsNamesSkippingBlanksAndComments) {
  // One character over the limit, with the next string exactly at it; together they pin the
  // boundary.
  const std::string longLine(qexcliapp::NODE_LINE_MAX + 1, 'x');
  const std::string longestLine(qexcliapp::NODE_LINE_MAX, 'y');
  struct Case {
    const char *name;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"empty file", "", {}},
      {"only comments and blanks", "# a\n\n   \n\t# b\n", {}},
      {"plain lines", "node1\nnode2\n", {"n:node1", "n:node2"}},
      {"last line without break", "node1\nnode2", {"n:node1", "n:node2"}},
      {"CRLF lines", "node1\r\nnode2\r\n", {"n:node1", "n:node2"}},
      {"blanks around a name", "  node1 \t\n", {"n:node1"}},
      {"blank inside a name is kept", "my node\n", {"n:my node"}},
      {"hash inside a name is kept", "node#1\n", {"n:node#1"}},
      {"comment after blanks", "  # node1\nnode2\n", {"n:node2"}},
      {"line at the limit", longestLine + "\nnode2\n", {"n:" + longestLine, "n:node2"}},
      {"line over the limit, reading goes on", "node1\n" + longLine + "\nnode2\n",
       {"n:node1", "bad", "n:node2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.text), c.expected);
  }
}

TEST(NodeList, CountsWhatItWouldRead) {
  // The four are node1, node2, the over-long line and node3, which has no line break. The long
  // line counts because the batch reports it as an entry of its own; the comment and the blank
  // line do not.
  TempNodeList file("# head\nnode1\n\nnode2\n" + std::string(qexcliapp::NODE_LINE_MAX + 5, 'z') +
                    "\nnode3");
  EXPECT_EQ(qexcliapp::CountNodes(file.path()), 4);
  // -1 means the total is unknown, the same value ProgressText takes for a run without an
  // estimate.
  EXPECT_EQ(qexcliapp::CountNodes(qexcliapp::STANDARD_INPUT), -1);
  EXPECT_EQ(qexcliapp::CountNodes(file.path() + ".missing"), -1);
}

// What is read from a pipe is gone, so counting its lines would leave the batch nothing to work
// on.
TEST(NodeList, APipeIsNotCountedSoItIsNotUsedUp) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char dir[] = "/tmp/qexbatchfifoXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/nodes";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  /* Held open both ways, so that neither side blocks. */
  int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Two names of five characters with their line breaks make 12 bytes.
  ASSERT_EQ(write(fd, "node1\nnode2\n", 12), 12);
  /* Reading the pipe would wait for its end for ever: end the test instead. */
  alarm(PIPE_WAIT_SECONDS);
  EXPECT_EQ(qexcliapp::CountNodes(fifo), -1);
  alarm(0);
  // Zeroed and longer than the 12 bytes expected, so what is read back ends as a proper string for
  // the comparison.
  char back[32] = {0};
  // Getting all 12 bytes back shows that nothing was consumed. The descriptor does not block, so
  // an emptied pipe would give -1 here instead of a hang.
  EXPECT_EQ(read(fd, back, sizeof(back)), 12);
  EXPECT_STREQ(back, "node1\nnode2\n");
  close(fd);
  // The pipe goes first, because rmdir removes only an empty directory.
  std::remove(fifo.c_str());
  rmdir(dir);
}

TEST(NodeList, MissingFileIsRefusedByName) {
  NodeList list;
  std::string error;
  EXPECT_FALSE(list.Open("/nonexistent/dir/nodes.txt", &error));
  EXPECT_NE(error.find("/nonexistent/dir/nodes.txt"), std::string::npos) << error;
}

// Sets just the action and exit code; tests that need a message or a stop add it to the result.
NodeRun Outcome(const std::string &action, int exitCode) {
  NodeRun run;
  run.action = action;
  run.exitCode = exitCode;
  return run;
}

// The codes arrive as 0, 9, 0, 6, 0: the first one that is not zero stays, so 6 does not replace
// 9. An empty tally gives 0.
TEST(BatchTally, ExitCodeIsThatOfTheFirstFailure) {
  BatchTally tally;
  EXPECT_EQ(tally.exitCode(), 0);
  tally.Add(Outcome("deployed", 0));
  tally.Add(Outcome("refused", 9));
  tally.Add(Outcome("reconfigured", 0));
  tally.Add(Outcome("refused", 6));
  tally.Add(Outcome("deployed", 0));
  EXPECT_EQ(tally.exitCode(), 9);
  EXPECT_EQ(tally.nodes(), 5);
  EXPECT_EQ(tally.failures(), 2);
  // Actions stand in order of first appearance, not by name or count: refused came before
  // reconfigured.
  const std::vector<std::pair<std::string, long>> expected = {
      {"deployed", 2}, {"refused", 2}, {"reconfigured", 1}};
  EXPECT_EQ(tally.counts(), expected);
}

TEST(BatchTexts, ProgressShowsDoneFailedElapsedAndEstimate) {
  // 250 nodes in 10 seconds is 0.04 seconds each, so the remaining 750 need about 30.
  EXPECT_EQ(qexcliapp::ProgressText(250, 1000, 3, 10.0),
            "250/1000 done, 3 failed, 0:10 elapsed, about 0:30 left");
  // 3700 seconds are 1 hour, 1 minute and 40 seconds; with one of two nodes done, the estimate
  // equals the time elapsed. Hours appear only when there are some.
  EXPECT_EQ(qexcliapp::ProgressText(1, 2, 0, 3700.0),
            "1/2 done, 0 failed, 1:01:40 elapsed, about 1:01:40 left");
  /* Standard input: no total, so no estimate. */
  EXPECT_EQ(qexcliapp::ProgressText(7, -1, 1, 65.0), "7 done, 1 failed, 1:05 elapsed");
}

TEST(BatchTexts, NodeLineKeepsItsColumnsWhateverTheTexts) {
  NodeRun run = Outcome("refused", 9);
  run.messageId = "QEXA009E";
  // A tab would start a new column and a line break a new record, so each becomes a question mark,
  // in the node name as well.
  run.messageText = "The node\tx is\nunknown.";
  EXPECT_EQ(qexcliapp::TextNodeLine("no\tde", run), "no?de\trefused\tQEXA009E\tThe node?x is?unknown.");
  // A missing message id is shown as "-", and an empty text still keeps its tab, so a reader can
  // count on four columns.
  EXPECT_EQ(qexcliapp::TextNodeLine("n", Outcome("failed", 70)), "n\tfailed\t-\t");
}

/* Runs each node through a function and marks the runs the batch settled. */
class FunctionRunner : public qexcliapp::NodeRunner {
 public:
  explicit FunctionRunner(std::function<NodeRun(const std::string &)> run) : run_(std::move(run)) {}
  // Noted before the function is called, so ran lists the nodes in the order the loop asked for
  // them.
  NodeRun Run(const std::string &node) override {
    ran.push_back(node);
    return run_(node);
  }
  // Reached for entries that the loop decides without calling Run: a line it refuses, or nodes
  // skipped after a stop.
  void Settled(const std::string &node, NodeRun *run) override {
    settled.push_back(node);
    (void)run;
  }
  void ListFailed(const std::string &why) override { failures.push_back(why); }
  std::vector<std::string> ran, settled, failures;

 private:
  std::function<NodeRun(const std::string &)> run_;
};

/* Keeps what the loop writes. */
class Recorder : public BatchOutput {
 public:
  // Formats with the program's own function, so the tests compare the exact text of a line.
  void Node(const std::string &node, const NodeRun &run) override {
    lines.push_back(qexcliapp::TextNodeLine(node, run));
  }
  void Summary(const BatchTally &tally, int exitCode) override {
    summary = qexcliapp::TextSummaryLine(tally, exitCode);
  }
  std::vector<std::string> lines;
  std::string summary;
};

TEST(RunBatch, GoesOnAfterFailuresAndSumsUp) {
  TempNodeList file("node1\nnodeX\n" + std::string(qexcliapp::NODE_LINE_MAX + 1, 'q') +
                    "\nnode3\n");
  NodeList list;
  std::string error;
  ASSERT_TRUE(list.Open(file.path(), &error));
  FunctionRunner runner([](const std::string &node) {
    NodeRun run = node == "nodeX" ? Outcome("refused", 9) : Outcome("deployed", 0);
    run.messageId = node == "nodeX" ? "QEXA009E" : "QEXA006I";
    return run;
  });
  Recorder out;
  qexcliapp::ProgressLine progress(stderr, false, -1);
  int rc = qexcliapp::RunBatch(&list, &runner, &out, &progress, BAD_LINE_CODE, LIST_FAILURE_CODE);
  // nodeX fails before the over-long line does, so its 9 wins over BAD_LINE_CODE.
  EXPECT_EQ(rc, 9);
  EXPECT_EQ(runner.ran, (std::vector<std::string>{"node1", "nodeX", "node3"}));
  EXPECT_EQ(runner.settled, (std::vector<std::string>{"line 3"}));
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[0], "node1\tdeployed\tQEXA006I\t");
  EXPECT_EQ(out.lines[1], "nodeX\trefused\tQEXA009E\t");
  // Cuts the line at its second tab, which leaves the name and action and keeps the wording of the
  // refusal out of the test.
  EXPECT_EQ(out.lines[2].substr(0, out.lines[2].find('\t', out.lines[2].find('\t') + 1)),
            "line 3\trefused");
  EXPECT_EQ(out.lines[3], "node3\tdeployed\tQEXA006I\t");
  EXPECT_EQ(out.summary, "summary: 4 nodes, 2 failed: deployed 2, refused 2; exit code 9");
}

// Node b asks for the batch to stop. c and d are then settled without being run, but each still
// gets a line and counts as a failure: one failed and two skipped make the three in the summary.
TEST(RunBatch, AStoppingNodeSkipsTheRestWithItsCode) {
  TempNodeList file("a\nb\nc\nd\n");
  NodeList list;
  std::string error;
  ASSERT_TRUE(list.Open(file.path(), &error));
  FunctionRunner runner([](const std::string &node) {
    NodeRun run = Outcome(node == "b" ? "failed" : "deployed", node == "b" ? 70 : 0);
    run.stopBatch = node == "b";
    return run;
  });
  Recorder out;
  qexcliapp::ProgressLine progress(stderr, false, 4);
  int rc = qexcliapp::RunBatch(&list, &runner, &out, &progress, BAD_LINE_CODE, LIST_FAILURE_CODE);
  EXPECT_EQ(rc, 70);
  EXPECT_EQ(runner.ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(runner.settled, (std::vector<std::string>{"c", "d"}));
  ASSERT_EQ(out.lines.size(), 4u);
  // Ten characters cover the name, the action and both tabs; the reason for skipping is left open.
  EXPECT_EQ(out.lines[2].substr(0, 10), "c\tskipped\t");
  EXPECT_EQ(out.summary, "summary: 4 nodes, 3 failed: deployed 1, failed 1, skipped 2; exit code 70");
}

// The tally alone would give 9; passing 66 shows that both summaries print the code they are
// handed.
TEST(RunBatch, JsonSummaryCountsEachActionAndCarriesTheBatchExitCode) {
  BatchTally tally;
  tally.Add(Outcome("deployed", 0));
  tally.Add(Outcome("refused", 9));
  qexcliapp::HostReport report;
  report.Collect("", 'E', "the list could not be read to its end");
  // Looked up by name and used through the pointer below, so a missing command has to end the test
  // here.
  const qexcliapp::HostCommand *command = qexcliapp::FindCommand("addsystem");
  ASSERT_NE(command, nullptr);
  /* A list that failed part way exits with its own code, not the tally's. */
  nlohmann::json summary =
      nlohmann::json::parse(qexcliapp::SummaryDocument(report, *command, tally, LIST_FAILURE_CODE));
  EXPECT_EQ(summary["schemaVersion"], 1);
  EXPECT_EQ(summary["command"], "addsystem");
  EXPECT_EQ(summary["action"], "batch");
  EXPECT_EQ(summary["exitCode"], LIST_FAILURE_CODE);
  EXPECT_EQ(summary["messages"][0]["text"], "the list could not be read to its end");
  EXPECT_EQ(summary["summary"]["nodes"], 2);
  EXPECT_EQ(summary["summary"]["failures"], 1);
  EXPECT_EQ(summary["summary"]["actions"]["deployed"], 1);
  EXPECT_EQ(summary["summary"]["actions"]["refused"], 1);
  EXPECT_EQ(qexcliapp::TextSummaryLine(tally, LIST_FAILURE_CODE),
            "summary: 2 nodes, 1 failed: deployed 1, refused 1; exit code 66");
}

// With no library handle both functions are null, and the report falls back to the cautious
// reading: state unknown, not at rest, and a request that may change something.
TEST(RunReport, ALibraryWithoutOneIsNeverAtRestAndNeverOnlyReads) {
  const qexcliapp::LibraryFunctions none = qexcliapp::FindLibraryFunctions(nullptr);
  EXPECT_EQ(none.runReport, nullptr);
  EXPECT_EQ(none.itemRule, nullptr);
  const qexcliapp::RunReport report = qexcliapp::ReadRunReport(none);
  EXPECT_FALSE(report.known);
  EXPECT_FALSE(report.atRest);
  EXPECT_EQ(report.kind, qexcliapp::RequestKind::CHANGE);
  EXPECT_FALSE(qexcliapp::OnlyReads(report.kind));
  qexcliapp::ItemParts parts;
  // The item is well formed; it is refused only because there is no item rule to split it with.
  EXPECT_FALSE(qexcliapp::SplitItem(none, "a.b=1", &parts));
}

/* The command library this test is linked with answers for itself. */
TEST(RunReport, TheLinkedLibraryIsFoundAndAtRest) {
  // A null name gives a handle on the running program itself, through which the libraries it was
  // linked with can be searched too.
  void *self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  const qexcliapp::LibraryFunctions library = qexcliapp::FindLibraryFunctions(self);
  ASSERT_NE(library.runReport, nullptr);
  const qexcliapp::RunReport report = qexcliapp::ReadRunReport(library);
  EXPECT_TRUE(report.known);
  EXPECT_TRUE(report.atRest);
  EXPECT_EQ(report.kind, qexcliapp::RequestKind::NONE);
  qexcliapp::ItemParts parts;
  // The leading equals signs are dropped. The key then runs to the next one, which is the
  // separator; the second of that pair already belongs to the value, giving "=a=b". The section
  // ends at the first dot, so later dots stay in the entry.
  ASSERT_TRUE(qexcliapp::SplitItem(library, "==db.pass.word==a=b", &parts));
  EXPECT_EQ(parts.key, "db.pass.word");
  EXPECT_EQ(parts.value, "=a=b");
  EXPECT_EQ(parts.section, "db");
  EXPECT_EQ(parts.entry, "pass.word");
  // The length of 7 is given so that the string keeps its zero byte and the x after it; without it
  // the text would end as the valid item a.b=1.
  EXPECT_FALSE(qexcliapp::SplitItem(library, std::string("a.b=1\0x", 7), &parts));
}

}  // namespace
