/*
** test_removesystem.cpp - the removesystem command call by call through the
** recording test host, with a terminal of its own for the question.
*/
#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qexcliapi.h"
#include "qexclihost.h"
#include "testhost.h"
#include "testsibling.h"

namespace {

using testhost::Conversation;
using testsibling::tableShown;
using testsibling::Trip;

/* Standard input is a pseudo-terminal for the life of the object; what is
** typed is written to its other side.  An end of input is typed as the
** terminal's end-of-file character at the start of a line. */
class Terminal {
 public:
  Terminal() {
    // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    // The other side can be opened once access is granted and the lock is off, so these two calls
    // come before the open below.
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    const char *name = ptsname(master_);
    EXPECT_NE(name, nullptr);
    int slave = open(name, O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    // The destructor needs this copy, because dup2() below closes the original descriptor 0.
    saved_ = dup(STDIN_FILENO);
    fflush(stdin);
    // Input that stdio has already buffered would otherwise be read before anything typed here.
    __fpurge(stdin);
    dup2(slave, STDIN_FILENO);
    // Descriptor 0 now keeps this side open, so the extra one is not needed.
    close(slave);
    // An end of input seen earlier stays marked in the stream and would make the next read fail at
    // once.
    clearerr(stdin);
  }
  ~Terminal() {
    // Typed text the command did not read must not reach whatever reads standard input next.
    __fpurge(stdin);
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
    // Closed last, when standard input no longer refers to the pair.
    close(master_);
  }
  // A copy would restore standard input and close the same descriptors a second time.
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  // A line that ends in a line feed can be typed before the command runs; the terminal holds it
  // until it is read.
  void type(const std::string &text) {
    EXPECT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // After an unfinished line the character would only hand over what is pending, so text typed
  // before it has to end in a line feed.
  void endInput() { type("\x04"); }

 private:
  int master_ = -1;
  int saved_ = -1;
};

/* Standard input that is not a terminal, for the life of the object. */
class NoTerminal {
 public:
  NoTerminal() {
    saved_ = dup(STDIN_FILENO);
    // Reading from here gives an end of input at once, so a command that asks its question by
    // mistake cannot hang the test.
    int null = open("/dev/null", O_RDONLY);
    fflush(stdin);
    __fpurge(stdin);
    dup2(null, STDIN_FILENO);
    close(null);
  }
  ~NoTerminal() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
  }
  NoTerminal(const NoTerminal &) = delete;
  NoTerminal &operator=(const NoTerminal &) = delete;

 private:
  int saved_ = -1;
};

/* The trips up to the point where the managed system is known. */
std::vector<Trip> lookup(const std::string &online = "Y") {
  // The lookup is expected with the type in upper case though the tests type "ab"; the uninstall
  // statement below has it in lower case.
  return {{testsibling::hostnameQuery("node1"), QEX_REQUEST_GET_NODE_HOSTNAME,
           testsibling::hostnameAnswer("node1")},
          {testsibling::agentSystemQuery("node1", "AB"), QEX_REQUEST_GET_AGENT_MANAGED_SYSTEM_INFO,
           testsibling::agentSystemAnswer("node1:AB", online, "2.1.0")}};
}

const std::string UNINSTALL = testsibling::deployQuery("node1:AB", "node1", "ab", "UNINSTALL");

// Works on a copy of the trips, so lookup() can be used as it is or extended.
std::vector<Trip> thenUninstall(std::vector<Trip> trips, const std::string &answer) {
  trips.push_back({UNINSTALL, QEX_REQUEST_DEPLOY, answer});
  return trips;
}

// The first cell is the result: "0" stands for success here, and the refusal test uses "1" with a
// code and a text in the other two.
const std::string REMOVED = testhost::deployAnswer(std::string("0"), std::string(""),
                                                   std::string(""));

std::vector<std::string> shownKeys() {
  std::vector<std::string> keys;
  for (const testhost::HostCall &c : testhost::calls) keys.push_back(c.key);
  return keys;
}

class RemoveSystem : public testsibling::CommandTest {
 protected:
  RemoveSystem() : CommandTest(&removesystem, "removesystem") {}
};

TEST_F(RemoveSystem, YesRemovesWithoutAQuestion) {
  NoTerminal input;
  Conversation c = run({"-n", "node1", "-t", "ab", "--yes"});
  EXPECT_EQ(testsibling::play(c, thenUninstall(lookup(), REMOVED)), QEX_RC_OK);
  testsibling::expectEnded(c, "026I@S@1@node1:AB");
  EXPECT_TRUE(testhost::calls.empty()) << "no question without a terminal when -y is given";
  // The figures match the cells of the three answers: the host, the system's three columns and the
  // three of the deploy table.
  EXPECT_EQ(testsibling::releasedTables(), (std::vector<int>{1, 3, 3}));
}

TEST_F(RemoveSystem, TheQuestionNamesTheSystemAndWhetherItIsOnline) {
  struct Case {
    const char *name;
    std::string online;
    std::string typed;
    std::string question;
    // One entry for each rejected line: its first character, so "maybe" is shown as "m" and an
    // empty line as its line feed.
    std::vector<std::string> rejected; /* characters shown as not an answer */
  };
  const std::vector<Case> cases = {
      {"online, yes", "Y", "y\n", "021I", {}},
      {"offline, Yes", "N", "Yes\n", "022I", {}},
      {"a word that is no answer, then y", "Y", "maybe\ny\n", "021I", {"m"}},
      {"an empty line, then Y", "Y", "\nY\n", "021I", {"\n"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    testhost::reset();
    // Made anew for each case, so that text left unread in one cannot answer the question of the
    // next.
    Terminal terminal;
    terminal.type(k.typed);
    Conversation c = run({"-n", "node1", "-t", "ab"});
    EXPECT_EQ(testsibling::play(c, thenUninstall(lookup(k.online), REMOVED)), QEX_RC_OK);
    testsibling::expectEnded(c, "026I@S@1@node1:AB");
    // Ends the test before calls[0] is read from an empty list.
    ASSERT_GE(testhost::calls.size(), 1u);
    const testhost::HostCall &question = testhost::calls[0];
    EXPECT_EQ(question.key, k.question);
    EXPECT_EQ(question.file, "tovsiblingErr.xml");
    EXPECT_EQ(question.params, (std::vector<std::string>{"node1:AB", "ab", "node1"}));
    EXPECT_EQ(question.flag, 1);
    // The question is shown once; a rejected line adds its own message but not the question again.
    ASSERT_EQ(testhost::calls.size(), 1 + k.rejected.size());
    for (size_t i = 0; i < k.rejected.size(); ++i) {
      EXPECT_EQ(testhost::calls[1 + i].key, "023E");
      EXPECT_EQ(testhost::calls[1 + i].params, std::vector<std::string>{k.rejected[i]});
    }
  }
}

TEST_F(RemoveSystem, NoOrTheEndOfInputRemovesNothing) {
  struct Case {
    const char *name;
    std::string typed;
    bool endInput;
  };
  const std::vector<Case> cases = {
      {"n", "n\n", false},
      {"No", "No\n", false},
      {"end of input", "", true},
      {"a word, then end of input", "what\n", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    testhost::reset();
    Terminal terminal;
    terminal.type(k.typed);
    if (k.endInput) terminal.endInput();
    Conversation c = run({"-n", "node1", "-t", "ab"});
    std::vector<Trip> trips = lookup();
    // The last lookup answer is held back, because the call that receives it is the one that asks
    // the question and ends the run.
    trips.pop_back();
    testsibling::play(c, trips);
    EXPECT_EQ(c.call(lookup().back().answer), QEX_RC_REFUSED_NAMED);
    testsibling::expectEnded(c, "024E@S@1@node1:AB");
    EXPECT_FALSE(c.sent());
    // Only the first key is compared, as the case with a wrong word shows a further message after
    // the question.
    EXPECT_EQ(shownKeys().front(), "021I");
  }
}

TEST_F(RemoveSystem, WithoutATerminalAndWithoutYesNothingIsSent) {
  NoTerminal input;
  Conversation c = run({"-n", "node1", "-t", "ab"});
  // Refused by the opening call, before even the lookups, since the question could not be answered
  // later.
  EXPECT_EQ(c.call(), QEX_RC_MISSING_OPTION);
  testsibling::expectEnded(c, "025E@S");
  EXPECT_FALSE(c.sent());
}

TEST_F(RemoveSystem, DryRunShowsTheStatementAndSendsNoRemoval) {
  NoTerminal input;
  Conversation c = run({"-n", "node1", "-t", "ab", "--dry-run"});
  // Neither a terminal nor --yes is needed, as nothing will be removed. The lookups are still
  // made, because the statement shown names the system they find.
  EXPECT_EQ(testsibling::play(c, lookup()), QEX_RC_OK);
  testsibling::expectEnded(c, "");
  EXPECT_FALSE(c.sent());
  ASSERT_EQ(testhost::calls.size(), 2u);
  EXPECT_EQ(testhost::calls[0].key, "027I");
  EXPECT_EQ(testhost::calls[0].params, std::vector<std::string>{"node1:AB"});
  EXPECT_EQ(testhost::calls[1].function, "vOutputResourceData");
  // The statement shown must be the very one a real run sends.
  EXPECT_EQ(testhost::calls[1].key, UNINSTALL);
}

TEST_F(RemoveSystem, OperatingSystemAgentsAreRefusedBeforeAnythingIsSent) {
  NoTerminal input;
  // Mixed case shows that the comparison ignores it, while the message repeats the type as typed.
  // With --yes given, the missing terminal cannot be the cause of the refusal.
  for (const char *type : {"gn", "WS", "Yp"}) {
    SCOPED_TRACE(type);
    testhost::reset();
    Conversation c = run({"-n", "node1", "-t", type, "--yes"});
    EXPECT_EQ(c.call(), QEX_RC_REFUSED_NAMED);
    testsibling::expectEnded(c, std::string("014E@S@1@") + type);
    EXPECT_FALSE(c.sent());
  }
}

/* The host's words 0 and 1 are never read as options, here as in addsystem. */
TEST_F(RemoveSystem, WordsZeroAndOneAreTheHosts) {
  NoTerminal input; /* without --yes nothing may be sent */
  // The last list of each row is what is left without words 0 and 1. In the case "yes as word 1"
  // the node and type remain but the consent is gone.
  testsibling::expectHostWordsAreNoOptions(&removesystem, "removesystem",
                                           {"-n", "node1", "-t", "ab", "--yes"},
                                           {{"type option as words 0 and 1",
                                             {"-t", "ab", "-n", "node1", "--yes"},
                                             {"-n", "node1", "--yes"}},
                                            {"type option as word 1",
                                             {"qexcli", "-t", "ab", "-n", "node1", "--yes"},
                                             {"ab", "-n", "node1", "--yes"}},
                                            {"node option as words 0 and 1",
                                             {"-n", "node1", "-t", "ab", "--yes"},
                                             {"-t", "ab", "--yes"}},
                                            {"node option as word 1",
                                             {"qexcli", "--node", "node1", "-t", "ab", "--yes"},
                                             {"node1", "-t", "ab", "--yes"}},
                                            {"yes as word 1",
                                             {"qexcli", "--yes", "-n", "node1", "-t", "ab"},
                                             {"-n", "node1", "-t", "ab"}}});
}

TEST_F(RemoveSystem, RefusalsEndTheRunWithTheirCode) {
  NoTerminal input;
  struct Case {
    const char *name;
    int authorisation;
    // Counts the refused answer as well: 2 means that one trip is answered normally and the second
    // is refused. With 0 the opening call itself refuses.
    size_t tripsAnswered; /* of the lookup and the removal, before the refused answer */
    std::string refusedAnswer;
    int rc;
    std::string code;
  };
  std::vector<Case> cases = {
      {"user without the right", 0, 0, "", QEX_RC_NOT_AUTHORISED, "001E@S"},
      {"unknown node", 1, 1, testsibling::noRows({"HOSTADDR"}), QEX_RC_REFUSED_NAMED,
       "009E@S@2@node1@HP"},
      {"type not on the node", 1, 2, testsibling::noRows({"NODE", "Q7ONLINE", "VERSION"}),
       QEX_RC_REFUSED_NAMED, "013E@S@2@ab@HP"},
  };
  for (const testsibling::UnreadableAnswer &a : testsibling::unreadableDeployAnswers()) {
    // Three trips, so the unreadable answer is the one to the uninstall itself.
    cases.push_back({a.name, 1, 3, a.answer, QEX_RC_FAILURE, "031E@S@1@node1:AB"});
  }
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    testhost::reset();
    testhost::authorisation = k.authorisation;
    Conversation c = run({"-n", "node1", "-t", "ab", "-y"});
    std::vector<Trip> trips = thenUninstall(lookup(), "");
    // Leaves the trips before the refused one. The zero is handled apart because subtracting 1
    // from an unsigned 0 would wrap to a huge size.
    trips.resize(k.tripsAnswered > 0 ? k.tripsAnswered - 1 : 0);
    int rc = testsibling::play(c, trips);
    // Without trips, rc stays that of the opening call made by play().
    if (k.tripsAnswered > 0) rc = c.call(k.refusedAnswer);
    EXPECT_EQ(rc, k.rc);
    testsibling::expectEnded(c, k.code);
    EXPECT_FALSE(c.sent());
  }
}

TEST_F(RemoveSystem, TheDeployTablesRefusalIsShownAsAddsystemShowsIt) {
  NoTerminal input;
  Conversation c = run({"-n", "node1", "-t", "ab", "-y"});
  const int rc = testsibling::play(
      c, thenUninstall(lookup(), testhost::deployAnswer(std::string("1"), std::string("DPL1099E"),
                                                        std::string("user x may not"))));
  EXPECT_EQ(rc, QEX_RC_DEPLOY_REFUSED);
  // No code is left for the host, since the command has already shown both messages itself, its
  // own first and then the one from the deploy table.
  testsibling::expectEnded(c, "");
  EXPECT_EQ(testsibling::shown(),
            (std::vector<std::string>{"displayMsg 020E@S", "displayCliXmlMsg DPL1099E"}));
}

TEST_F(RemoveSystem, AFailedRequestEndsTheRun) {
  NoTerminal input;
  Conversation c = run({"-n", "node1", "-t", "ab", "-y"});
  std::vector<Trip> trips = lookup();
  testsibling::play(c, trips);
  // The uninstall must be pending here, so that the failure below hits the removal and not a
  // lookup.
  ASSERT_EQ(c.text(), UNINSTALL);
  EXPECT_EQ(c.call("", QEX_CLI_STATUS_SESSION_REFUSED), QEX_RC_FAILURE);
  testsibling::expectEnded(c, "014E@C");
}

/* The host takes the kind of each request from the library's run report:
** the lookups only read, the uninstall removes (and is never sent twice). */
TEST_F(RemoveSystem, TheRunReportNamesTheLookupsReadingsAndTheUninstallARemoval) {
  NoTerminal input;
  Conversation c = run({"-n", "node1", "-t", "ab", "-y"});
  const std::vector<Trip> trips = thenUninstall(lookup(), REMOVED);
  const std::vector<int> kinds = {QEX_REQUEST_KIND_READING, QEX_REQUEST_KIND_READING,
                                  QEX_REQUEST_KIND_REMOVE};
  // Guards the shared index of the two lists in the loop below.
  ASSERT_EQ(trips.size(), kinds.size());
  // The calls are made one by one, not through play(), because the report has to be read while
  // each request is still waiting for its answer.
  int rc = c.call();
  for (size_t i = 0; i < trips.size(); ++i) {
    SCOPED_TRACE("round trip " + std::to_string(i + 1));
    ASSERT_TRUE(c.sent());
    ASSERT_EQ(c.text(), trips[i].statement);
    QexRunReport report;
    ASSERT_EQ(getRunReport(&report), QEX_RC_OK);
    EXPECT_EQ(report.requestKind, kinds[i]);
    rc = c.call(trips[i].answer);
  }
  EXPECT_EQ(rc, QEX_RC_OK);
  testsibling::expectEnded(c, "026I@S@1@node1:AB");
}

}  // namespace
