/*
** test_showconfig.cpp - the showconfig command call by call through the
** recording test host.
*/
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
using Rows = std::vector<std::vector<std::string>>;

// Drives the showconfig command one call at a time and checks its return code, its messages and
// the table it shows. run() starts a conversation with the command words, and play() answers its
// requests from a list of trips, each pairing an expected query with a request kind and an answer.
// A normal run makes three trips: the node's host name, the agent's managed system, and the deploy
// table, whose answer carries the configuration stream. Tests that run several cases reset the
// recording host before each one, so that earlier calls are not counted again.
const std::vector<std::string> HEADINGS = {"INSTANCE", "SECTION", "KEY", "VALUE"};

std::string encrypted(const std::string &plain) {
  testhost::RequestBuffer request;
  QEX::String out;
  EXPECT_EQ(encryptString(QEX::String(plain.c_str()), out, request.pointer()), QEX_RC_OK);
  return std::string(out.data(), out.length());
}

/* The trips up to the deploy table's answer for node1 and type ab. */
std::vector<Trip> tripsTo(const std::string &configAnswer, const std::string &type = "ab",
                          const char *command = "GETCONFIG") {
  std::string upper = type;
  for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  return {{testsibling::hostnameQuery("node1"), QEX_REQUEST_GET_NODE_HOSTNAME,
           testsibling::hostnameAnswer("node1")},
          {testsibling::agentSystemQuery("node1", upper), QEX_REQUEST_GET_AGENT_MANAGED_SYSTEM_INFO,
           testsibling::agentSystemAnswer("node1:" + upper, "Y", "2.1.0")},
          {testsibling::deployQuery("node1:" + upper, "node1", type, command),
           QEX_REQUEST_DEPLOY, configAnswer}};
}

/* A value as a stream token: the encrypted form's colons are escaped. */
std::string token(const std::string &value) {
  std::string out;
  // Only colons are replaced: x:y becomes x%3Ay.
  for (char ch : value) out += ch == ':' ? std::string("%3A") : std::string(1, ch);
  return out;
}

// A successful deploy answer: return value 0, no message, and the stream in the place where a
// refusal has its message parameters.
std::string config(const std::string &stream) {
  return testhost::deployAnswer(std::string("0"), std::string(""), stream);
}

// The shown table has its headings as the first row. rows is taken by value, so the caller's list
// is not changed.
Rows withHeadings(Rows rows) {
  rows.insert(rows.begin(), HEADINGS);
  return rows;
}

class ShowConfig : public testsibling::CommandTest {
 protected:
  ShowConfig() : CommandTest(&showconfig, "showconfig") {}
};

TEST_F(ShowConfig, ShowsSectionsAndEntriesWithSecretsHidden) {
  const std::string secret = encrypted("s3cret");
  Conversation c = run({"-n", "node1", "-t", "ab"});
  const int rc = testsibling::play(
      c, tripsTo(config("V=1;I=;S=net;E=port=7757;E=motd=a%3Bb;S=db;E=password=" + token(secret) +
                        ";I=second;S=net;E=port=2000")));
  EXPECT_EQ(rc, QEX_RC_OK);
  testsibling::expectEnded(c, "");
  const testhost::HostCall *table = tableShown();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows, withHeadings({{"", "net", "port", "7757"},
                                       {"", "net", "motd", "a;b"},
                                       {"", "db", "password", "(encrypted)"},
                                       {"second", "net", "port", "2000"}}));
  EXPECT_EQ(testsibling::releasedTables(), (std::vector<int>{1, 3, 3}));
  EXPECT_EQ(testhost::traceText().find("s3cret"), std::string::npos);
}

TEST_F(ShowConfig, RevealAsksTheServerAndShowsItsClearAnswer) {
  Conversation c = run({"-n", "node1", "-t", "ab", "--reveal"});
  const int rc = testsibling::play(
      c, tripsTo(config("V=1;I=;S=db;E=password=s3cret;E=user=admin"), "ab", "REVEALCONFIG"));
  EXPECT_EQ(rc, QEX_RC_OK);
  testsibling::expectEnded(c, "");
  ASSERT_NE(tableShown(), nullptr);
  EXPECT_EQ(tableShown()->rows,
            withHeadings({{"", "db", "password", "s3cret"}, {"", "db", "user", "admin"}}));
  EXPECT_EQ(testhost::traceText().find("s3cret"), std::string::npos);
}

TEST_F(ShowConfig, AValueTheServerLeftEncryptedStaysHiddenAndIsReported) {
  /* Even one this process's own key store would open: only the server opens. */
  Conversation c = run({"-n", "node1", "-t", "ab", "--reveal"});
  const int rc = testsibling::play(
      c, tripsTo(config("V=1;I=;S=db;E=password=" + token(encrypted("s3cret")) + ";E=user=admin"),
                 "ab", "REVEALCONFIG"));
  EXPECT_EQ(rc, QEX_RC_FAILURE);
  testsibling::expectEnded(c, "028E@S@1@1");
  ASSERT_NE(tableShown(), nullptr);
  EXPECT_EQ(tableShown()->rows,
            withHeadings({{"", "db", "password", "(encrypted)"}, {"", "db", "user", "admin"}}));
  EXPECT_EQ(testhost::traceText().find("s3cret"), std::string::npos);
}

TEST_F(ShowConfig, ZarnAgentsShowTheirThreeSettings) {
  struct Case {
    const char *name;
    std::string answer;
    Rows rows;
  };
  // Settings missing from the stream get no row. In the last case a%3BZASCRIPT%3Db must stay one
  // value, a;ZASCRIPT=b, and not be split at the separators it contains.
  const std::vector<Case> cases = {
      {"all three",
       "V=1;I=;S=ZA;E=CONFIG=cfg%3D1;E=SCRIPT=run.sh%20--x;E=RESTART=Y",
       {{"", "ZA", "CONFIG", "cfg=1"}, {"", "ZA", "SCRIPT", "run.sh --x"}, {"", "ZA", "RESTART", "Y"}}},
      {"config alone", "V=1;I=;S=ZA;E=CONFIG=c", {{"", "ZA", "CONFIG", "c"}}},
      {"separators in the config",
       "V=1;I=;S=ZA;E=CONFIG=a%3BZASCRIPT%3Db;E=RESTART=N",
       {{"", "ZA", "CONFIG", "a;ZASCRIPT=b"}, {"", "ZA", "RESTART", "N"}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // The recorded calls add up within a test, so each case starts from an empty record.
    testhost::reset();
    Conversation c = run({"-n", "node1", "-t", "za"});
    EXPECT_EQ(testsibling::play(c, tripsTo(config(k.answer), "za")), QEX_RC_OK);
    testsibling::expectEnded(c, "");
    ASSERT_NE(tableShown(), nullptr);
    EXPECT_EQ(tableShown()->rows, withHeadings(k.rows));
  }
}

// An empty stream is a success: the table appears with its headings only, unlike a refusal, where
// no table is shown.
TEST_F(ShowConfig, AnAgentWithoutPropertiesShowsAnEmptyTable) {
  Conversation c = run({"-n", "node1", "-t", "ab"});
  EXPECT_EQ(testsibling::play(c, tripsTo(config(""))), QEX_RC_OK);
  testsibling::expectEnded(c, "");
  ASSERT_NE(tableShown(), nullptr);
  EXPECT_EQ(tableShown()->rows, withHeadings({}));
}

TEST_F(ShowConfig, TheDeployTablesRefusalIsShownAsAddsystemShowsIt) {
  Conversation c = run({"-n", "node1", "-t", "ab"});
  // The parameter text ab,node1 is split at the comma and reaches the message as two parameters.
  const int rc = testsibling::play(
      c, tripsTo(testhost::deployAnswer(std::string("6"), std::string("DPL1006E"),
                                        std::string("ab,node1"))));
  EXPECT_EQ(rc, QEX_RC_DEPLOY_REFUSED);
  testsibling::expectEnded(c, "");
  // Exactly two calls: the command's own message first, then the one named by the deploy table. No
  // table follows them.
  ASSERT_EQ(testhost::calls.size(), 2u);
  EXPECT_EQ(testhost::calls[0].function, "displayMsg");
  EXPECT_EQ(testhost::calls[0].key, "020E@S");
  EXPECT_EQ(testhost::calls[0].file, "tovsiblingErr.xml");
  EXPECT_EQ(testhost::calls[1].function, "displayCliXmlMsg");
  EXPECT_EQ(testhost::calls[1].key, "DPL1006E");
  EXPECT_EQ(testhost::calls[1].params, (std::vector<std::string>{"ab", "node1"}));
}

// One run that must end early. A tripsAnswered of 0 means the command stops before it gets any
// answer; otherwise refusedAnswer takes the place of the trip with that number, counted from 1. In
// code, the parameters come after their count, so 009E@S@2@node1@HP carries node1 and HP.
struct Refusal {
  const char *name;
  std::vector<std::string> words;
  // 1 lets the user run the command; 0 is the case of a user without the right.
  int authorisation;
  size_t tripsAnswered; /* of tripsTo(...) before the refused answer */
  std::string refusedAnswer;
  int rc;
  std::string code;
};

/* The host's words 0 and 1 are never read as options, here as in addsystem. */
TEST_F(ShowConfig, WordsZeroAndOneAreTheHosts) {
  testsibling::expectHostWordsAreNoOptions(
      &showconfig, "showconfig", {"-n", "node1", "-t", "ab"},
      {{"type option as words 0 and 1", {"-t", "ab", "-n", "node1"}, {"-n", "node1"}},
       {"type option as word 1", {"qexcli", "-t", "ab", "-n", "node1"}, {"ab", "-n", "node1"}},
       {"node option as words 0 and 1", {"-n", "node1", "-t", "ab"}, {"-t", "ab"}},
       {"node option as word 1",
        {"qexcli", "--node", "node1", "-t", "ab"},
        {"node1", "-t", "ab"}}});
}

TEST_F(ShowConfig, RefusalsEndTheRunWithTheirCode) {
  const std::vector<std::string> nodeType = {"-n", "node1", "-t", "ab"};
  std::vector<Refusal> cases = {
      {"no type", {"-n", "node1"}, 1, 0, "", QEX_RC_MISSING_OPTION, "002E@S"},
      {"no node", {"-t", "ab"}, 1, 0, "", QEX_RC_MISSING_OPTION, "008E@S"},
      {"type too long", {"-n", "node1", "-t", std::string(33, 't')}, 1, 0, "",
       QEX_RC_MISSING_OPTION, "015E@S@1@-t"},
      {"user without the right", nodeType, 0, 0, "", QEX_RC_NOT_AUTHORISED, "001E@S"},
      {"unknown node", nodeType, 1, 1, testsibling::noRows({"HOSTADDR"}), QEX_RC_REFUSED_NAMED,
       "009E@S@2@node1@HP"},
      {"type not on the node", nodeType, 1, 2, testsibling::noRows({"NODE", "Q7ONLINE", "VERSION"}),
       QEX_RC_REFUSED_NAMED, "013E@S@2@ab@HP"},
      {"unreadable stream", nodeType, 1, 3, config("V=2;I=x"), QEX_RC_FAILURE,
       "029E@S@1@node1:AB"},
  };
  for (const testsibling::UnreadableAnswer &a : testsibling::unreadableDeployAnswers()) {
    cases.push_back({a.name, nodeType, 1, 3, a.answer, QEX_RC_FAILURE, "030E@S@1@node1:AB"});
  }
  for (const Refusal &r : cases) {
    SCOPED_TRACE(r.name);
    testhost::reset();
    testhost::authorisation = r.authorisation;
    Conversation c = run(r.words);
    std::vector<Trip> trips = tripsTo("");
    trips.resize(r.tripsAnswered > 0 ? r.tripsAnswered - 1 : 0);
    int rc = testsibling::play(c, trips);
    if (r.tripsAnswered > 0) rc = c.call(r.refusedAnswer);
    EXPECT_EQ(rc, r.rc);
    testsibling::expectEnded(c, r.code);
    EXPECT_FALSE(c.sent());
    EXPECT_EQ(tableShown(), nullptr);
  }
}

}  // namespace
