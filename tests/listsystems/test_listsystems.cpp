/*
** test_listsystems.cpp - the listsystems command call by call through the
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

// systemInfoQuery() names these columns in the same order and systemInfoAnswer() fills one cell
// for each, so a column added here needs a change in both.
const std::vector<std::string> INFO_COLUMNS = {"PRODUCT", "HOSTADDR", "Q7ONLINE", "VERSION",
                                               "RESERVED"};

// The name goes into the literal as it stands. A test whose name holds a quote passes it already
// doubled, as "no''de".
std::string systemInfoQuery(const std::string &msn) {
  return "SELECT PRODUCT, HOSTADDR, Q7ONLINE, VERSION, RESERVED FROM Q7SRV.INODESTS WHERE NODE='" +
         msn + "'";
}

// Unlike the query helpers this takes the host with its quotes single, since it is data in an
// answer and not text of a statement. The last cell, RESERVED, is left empty.
std::string systemInfoAnswer(const std::string &type, const std::string &host,
                             const std::string &online, const std::string &version) {
  return testhost::table(INFO_COLUMNS, {{type, testsibling::hostaddr(host), online, version, ""}});
}

// The tags around the host are expected as entities, so "node1" gives LIKE
// '*&lt;NM&gt;node1&lt;/NM&gt;*'. As in systemInfoQuery() a quote in the host must come doubled.
std::string osInfoQuery(const std::string &host) {
  return "SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;" + host +
         "&lt;/NM&gt;*'" + testsibling::OS_RESTRICTION;
}

// Each name becomes a row of one cell. An empty list gives a table without rows, which the tests
// use for "manages nothing" and "no agent on that host".
std::string nodes(const std::vector<std::string> &names) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (const std::string &n : names) rows.push_back({n});
  return testhost::table({"NODE"}, rows);
}

/* Requests 4 and 7: the node's host and the systems its agent manages. */
std::vector<Trip> listHead(const std::string &node, const std::vector<std::string> &managed) {
  // The managed names do not include the node itself. The command asks about the node first all
  // the same, so callers add its pair of trips before those of the managed systems.
  return {{testsibling::hostnameQuery(node), QEX_REQUEST_GET_NODE_HOSTNAME,
           testsibling::hostnameAnswer(node)},
          {"SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='" + node + "'",
           QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT, nodes(managed)}};
}

/* Requests 1 and 2 about one system on node1's host. */
std::vector<Trip> about(std::vector<Trip> trips, const std::string &msn, const std::string &type,
                        const std::string &online, const std::string &version,
                        const std::vector<std::string> &osAgents = {"node1"}) {
  // The trips come in by value, so the caller's list stays as it was and the longer copy is
  // returned. This request must come before the OS one: the refusal cases drop the last trip to
  // stop exactly here.
  trips.push_back({systemInfoQuery(msn), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
                   systemInfoAnswer(type, "node1", online, version)});
  // This statement depends on the host alone, so it is expected again, word for word, for every
  // system on node1.
  trips.push_back({osInfoQuery("node1"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes(osAgents)});
  return trips;
}

class ListSystems : public testsibling::CommandTest {
 protected:
  ListSystems() : CommandTest(&listsystems, "listsystems") {}
};

TEST_F(ListSystems, AsksForTheNodeItsSystemsAndEachSystemThenShowsTheTable) {
  Conversation c = run({"-n", "node1"});
  // Two requests for the head and two for each of three systems make eight answers. The released
  // figures at the end match the cells of those answers: 1 for the host, 2 twice for the two
  // managed names, then 5 and 1 for each system.
  std::vector<Trip> trips = listHead("node1", {"node1:AB", "node1:ZA"});
  trips = about(trips, "node1", "GN", "Y", "1.0.0");
  trips = about(trips, "node1:AB", "AB", "N", "2.1.0");
  trips = about(trips, "node1:ZA", "ZA", "Y", "1.2.0");
  const int rc = testsibling::play(c, trips);
  EXPECT_EQ(rc, QEX_RC_OK);
  testsibling::expectEnded(c, "");
  EXPECT_FALSE(c.sent());

  const testhost::HostCall *table = tableShown();
  // An assertion that ends the test, because the next check reads through the pointer.
  ASSERT_NE(table, nullptr);
  // Row 0 is the heading. The node comes first, then the managed systems in the order of the
  // answer to request 7.
  EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{
                             {"NAME", "TYPE", "ONLINE", "VERSION", "HOST", "OS_AGENT"},
                             {"node1", "GN", "Y", "1.0.0", "node1", "node1"},
                             {"node1:AB", "AB", "N", "2.1.0", "node1", "node1"},
                             {"node1:ZA", "ZA", "Y", "1.2.0", "node1", "node1"},
                         }));
  /* Request 7's answer is read twice: by the library's processor and for its rows. */
  EXPECT_EQ(testsibling::releasedTables(), (std::vector<int>{1, 2, 2, 5, 1, 5, 1, 5, 1}));
}

TEST_F(ListSystems, ANodeWithOnlyItsOwnAgentListsThatAgent) {
  Conversation c = run({"--NODE", "node2"});
  std::vector<Trip> trips = listHead("node2", {});
  // about() is tied to host node1, so the pair for node2 is written out here.
  trips.push_back({systemInfoQuery("node2"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
                   systemInfoAnswer("WS", "node2", "Y", "1.0.0")});
  trips.push_back({osInfoQuery("node2"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes({"node2"})});
  const int rc = testsibling::play(c, trips);
  EXPECT_EQ(rc, QEX_RC_OK);
  testsibling::expectEnded(c, "");
  const testhost::HostCall *table = tableShown();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->b, 1);
  EXPECT_EQ(table->rows[1][0], "node2");
}

TEST_F(ListSystems, AHostWithoutItsAgentLeavesThatCellEmptyAndTheListGoesOn) {
  Conversation c = run({"-n", "node1"});
  std::vector<Trip> trips = listHead("node1", {"node1:AB"});
  // The node's own OS answer has no rows while the next system's has one, so the test sees both
  // that an empty answer is no error and that it does not spoil the following row.
  trips = about(trips, "node1", "GN", "Y", "1.0.0", {});
  trips = about(trips, "node1:AB", "AB", "Y", "2.1.0");
  const int rc = testsibling::play(c, trips);
  EXPECT_EQ(rc, QEX_RC_OK);
  testsibling::expectEnded(c, "");
  const testhost::HostCall *table = tableShown();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 3u);
  // Cell 5 is OS_AGENT.
  EXPECT_EQ(table->rows[1][5], "");
  EXPECT_EQ(table->rows[2][5], "node1");
}

// A case without trips is refused by the opening call. In the others the last trip only supplies
// the statement that must be pending; its own answer is not used, and lastAnswer and status are
// given in its place.
struct Refusal {
  const char *name;
  std::vector<std::string> words;
  int authorisation;
  std::vector<Trip> trips;   /* answered before the refusal */
  std::string lastAnswer;    /* the answer that is refused */
  int status;                /* the host's status for it */
  int rc;
  // The figure after the second @ counts the words that follow it: "015E@S@1@-n" has one,
  // "009E@S@2@nodeX@HP" has two.
  std::string code;
};

TEST_F(ListSystems, RefusalsEndTheRunWithTheirCode) {
  std::vector<Trip> untilSystemInfo = about(listHead("node1", {}), "node1", "GN", "Y", "1");
  // Of the four trips the OS request is dropped, which leaves the system information request as
  // the one refused.
  untilSystemInfo.pop_back();
  std::vector<Trip> untilSystems = listHead("node1", {});
  // Blanked because each case brings its own bad answer for this request.
  untilSystems.back().answer = "";
  const std::vector<Refusal> cases = {
      {"no node", {}, 1, {}, "", 0, QEX_RC_MISSING_OPTION, "008E@S"},
      {"node too long", {"-n", std::string(65, 'n')}, 1, {}, "", 0, QEX_RC_MISSING_OPTION,
       "015E@S@1@-n"},
      {"user without the right", {"-n", "node1"}, 0, {}, "", 0, QEX_RC_NOT_AUTHORISED, "001E@S"},
      {"unknown node",
       {"-n", "nodeX"},
       1,
       {{testsibling::hostnameQuery("nodeX"), QEX_REQUEST_GET_NODE_HOSTNAME, ""}},
       testsibling::noRows({"HOSTADDR"}),
       0,
       QEX_RC_REFUSED_NAMED,
       "009E@S@2@nodeX@HP"},
      {"request failed in the host",
       {"-n", "node1"},
       1,
       {{testsibling::hostnameQuery("node1"), QEX_REQUEST_GET_NODE_HOSTNAME, ""}},
       "",
       1,
       QEX_RC_FAILURE,
       "099E@S"},
      {"session refused",
       {"-n", "node1"},
       1,
       {{testsibling::hostnameQuery("node1"), QEX_REQUEST_GET_NODE_HOSTNAME, ""}},
       "",
       QEX_CLI_STATUS_SESSION_REFUSED,
       QEX_RC_FAILURE,
       "014E@C"},
      /* The library reads these as a list of the agent alone; an empty
      ** table would claim the node manages nothing. */
      {"fault answer to the systems list", {"-n", "node1"}, 1, untilSystems,
       testhost::fault("no such table: Q7SRV.INODESTS"), 0, QEX_RC_FAILURE, "030E@S@1@node1"},
      {"unreadable answer to the systems list", {"-n", "node1"}, 1, untilSystems, "<soap:Env",
       0, QEX_RC_FAILURE, "030E@S@1@node1"},
      {"systems list of another shape", {"-n", "node1"}, 1, untilSystems,
       testhost::table({"NODE", "PRODUCT"}, {{"node1:AB", "AB"}}), 0, QEX_RC_FAILURE,
       "030E@S@1@node1"},
      {"no table in the answer to the systems list", {"-n", "node1"}, 1, untilSystems,
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
       "<soap:Body/></soap:Envelope>",
       0, QEX_RC_FAILURE, "030E@S@1@node1"},
      {"system gone between two answers",
       {"-n", "node1"},
       1,
       untilSystemInfo,
       testsibling::noRows(INFO_COLUMNS),
       0,
       QEX_RC_REFUSED_NAMED,
       "005E@S@2@node1@HP"},
  };
  for (const Refusal &r : cases) {
    SCOPED_TRACE(r.name);
    // All cases share one test body, so what the host recorded for the case before must go first.
    // The authorisation is set after the reset, so that the reset cannot undo it.
    testhost::reset();
    testhost::authorisation = r.authorisation;
    Conversation c = run(r.words);
    int rc;
    if (r.trips.empty()) {
      rc = c.call();
    } else {
      // With a single trip, as for "unknown node", this list is empty. play() still has to make
      // the opening call, since the check below expects the first statement to be pending.
      std::vector<Trip> before(r.trips.begin(), r.trips.end() - 1);
      testsibling::play(c, before);
      EXPECT_EQ(c.text(), r.trips.back().statement);
      rc = c.call(r.lastAnswer, r.status);
    }
    EXPECT_EQ(rc, r.rc);
    testsibling::expectEnded(c, r.code);
    EXPECT_FALSE(c.sent());
    // A refusal late in the run, after the systems list was read, must not leave a partly filled
    // table on show.
    EXPECT_EQ(tableShown(), nullptr);
  }
}

/* The host's words 0 and 1 are never read as options, here as in addsystem. */
TEST_F(ListSystems, WordsZeroAndOneAreTheHosts) {
  // The last list of each row is what remains once words 0 and 1 are gone: {"qexcli", "-n",
  // "node1"} leaves {"node1"}, so the node option is missing.
  testsibling::expectHostWordsAreNoOptions(
      &listsystems, "listsystems", {"-n", "node1"},
      {{"node option as words 0 and 1", {"-n", "node1"}, {}},
       {"node option as word 1", {"qexcli", "-n", "node1"}, {"node1"}},
       {"long node option as word 1", {"qexcli", "--NODE", "node1"}, {"node1"}}});
}

TEST_F(ListSystems, AnotherRunInTheSameLoadStartsAfresh) {
  Conversation first = run({"-n", "node1"});
  first.call();
  first.call(testsibling::noRows({"HOSTADDR"}));
  // The first run has to be over, here by an unknown node, or the second would not be tested as a
  // fresh start.
  ASSERT_TRUE(first.processed());

  Conversation second = run({"-n", "node2"});
  EXPECT_EQ(second.call(), QEX_RC_OK);
  EXPECT_EQ(second.text(), testsibling::hostnameQuery("node2"));
  // Request state is visible outside the conversation, so it is checked as well as the statement.
  EXPECT_EQ(m_currentQueryType, QEX_REQUEST_GET_NODE_HOSTNAME);
}

TEST_F(ListSystems, QuotesInTheNodeAreDoubledInEveryStatement) {
  Conversation c = run({"-n", "no'de"});
  // The host comes back from the first answer as "h'1" and must be doubled anew for the OS
  // statement, where it reads "h''1". Names taken from answers need the same care as the typed
  // ones.
  testsibling::play(c, {{testsibling::hostnameQuery("no''de"), QEX_REQUEST_GET_NODE_HOSTNAME,
                         testsibling::hostnameAnswer("h'1")},
                        {"SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='no''de'",
                         QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT, nodes({})},
                        {systemInfoQuery("no''de"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
                         systemInfoAnswer("GN", "h'1", "Y", "1")},
                        {osInfoQuery("h''1"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes({"no'de"})}});
  testsibling::expectEnded(c, "");
}

/* The library's list is cut at its field and splits at ", "; every system
** of the answer is still asked about, each exactly once. */
TEST_F(ListSystems, EverySystemOfTheAnswerIsAskedAboutWhateverTheListHolds) {
  struct Case {
    const char *name;
    std::vector<std::string> managed;
  };
  std::vector<std::string> many;
  // Each name is 47 to 49 characters long, 9690 in all before any separator.
  for (int i = 0; i < 200; ++i) many.push_back("node1:" + std::string(40, 'A') + std::to_string(i));
  const std::vector<Case> cases = {
      {"a name with the list's separator in it", {"node1:AB, node1:UD"}},
      {"more names than the list's field holds", many},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    testhost::reset();
    Conversation c = run({"-n", "node1"});
    // The separator case is one row, so one pair of requests is expected for the whole name and
    // none for its halves. The long case comes to 2 + 201 * 2 = 404 trips.
    std::vector<Trip> trips = about(listHead("node1", k.managed), "node1", "GN", "Y", "1");
    for (const std::string &msn : k.managed) trips = about(trips, msn, "AB", "Y", "1");
    EXPECT_EQ(testsibling::play(c, trips), QEX_RC_OK);
    testsibling::expectEnded(c, "");
    ASSERT_NE(tableShown(), nullptr);
    // The two extra rows are the heading and the node itself: 3 rows for the first case, 202 for
    // the second.
    ASSERT_EQ(tableShown()->rows.size(), k.managed.size() + 2);
    EXPECT_EQ(tableShown()->rows.back()[0], k.managed.back());
  }
}

}  // namespace
