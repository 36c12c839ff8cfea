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

extern "C" int listsystems(int argc, const char **argv, char **pSelectRequest,
                           const char *response, int statusCode, int *continuation,
                           char *processed, char *sendSoapReq);

namespace {

using testhost::Conversation;
using testsibling::Trip;

const std::vector<std::string> INFO_COLUMNS = {"PRODUCT", "HOSTADDR", "Q7ONLINE", "VERSION",
                                               "RESERVED"};

std::string systemInfoQuery(const std::string &msn) {
  return "SELECT PRODUCT, HOSTADDR, Q7ONLINE, VERSION, RESERVED FROM Q7SRV.INODESTS WHERE NODE='" +
         msn + "'";
}

std::string systemInfoAnswer(const std::string &type, const std::string &host,
                             const std::string &online, const std::string &version) {
  return testhost::table(INFO_COLUMNS, {{type, testsibling::hostaddr(host), online, version, ""}});
}

std::string osInfoQuery(const std::string &host) {
  return "SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;" + host +
         "&lt;/NM&gt;*'" + testsibling::OS_RESTRICTION;
}

std::string nodes(const std::vector<std::string> &names) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (const std::string &n : names) rows.push_back({n});
  return testhost::table({"NODE"}, rows);
}

const testhost::HostCall *tableShown() {
  for (const testhost::HostCall &c : testhost::calls) {
    if (c.function == "QEXH_ShowTable") return &c;
  }
  return nullptr;
}

class ListSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::reset();
    testhost::setTraceLevel(testsibling::TRACE_DETAIL);
  }
  Conversation run(std::vector<std::string> words) {
    return Conversation(&listsystems, "listsystems", std::move(words));
  }
};

TEST_F(ListSystems, AsksForTheNodeItsSystemsAndEachSystemThenShowsTheTable) {
  Conversation c = run({"-n", "node1"});
  const int rc = testsibling::play(
      c, {
             {testsibling::hostnameQuery("node1"), QEX_REQUEST_GET_NODE_HOSTNAME,
              testsibling::hostnameAnswer("node1")},
             {"SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='node1'",
              QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT, nodes({"node1:AB", "node1:ZA"})},
             {systemInfoQuery("node1"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
              systemInfoAnswer("GN", "node1", "Y", "06.30.00")},
             {osInfoQuery("node1"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes({"node1"})},
             {systemInfoQuery("node1:AB"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
              systemInfoAnswer("AB", "node1", "N", "07.10.00")},
             {osInfoQuery("node1"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes({"node1"})},
             {systemInfoQuery("node1:ZA"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
              systemInfoAnswer("ZA", "node1", "Y", "01.00.00")},
             {osInfoQuery("node1"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes({"node1"})},
         });
  EXPECT_EQ(rc, QEX_RC_OK);
  testsibling::expectEnded(c, "");
  EXPECT_FALSE(c.sent());

  const testhost::HostCall *table = tableShown();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{
                             {"NAME", "TYPE", "ONLINE", "VERSION", "HOST", "OS_AGENT"},
                             {"node1", "GN", "Y", "06.30.00", "node1", "node1"},
                             {"node1:AB", "AB", "N", "07.10.00", "node1", "node1"},
                             {"node1:ZA", "ZA", "Y", "01.00.00", "node1", "node1"},
                         }));
  EXPECT_EQ(testsibling::releasedTables(), (std::vector<int>{1, 2, 5, 1, 5, 1, 5, 1}));
}

TEST_F(ListSystems, ANodeWithOnlyItsOwnAgentListsThatAgent) {
  Conversation c = run({"--NODE", "node2"});
  const int rc = testsibling::play(
      c, {
             {testsibling::hostnameQuery("node2"), QEX_REQUEST_GET_NODE_HOSTNAME,
              testsibling::hostnameAnswer("node2")},
             {"SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='node2'",
              QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT, nodes({})},
             {systemInfoQuery("node2"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
              systemInfoAnswer("WS", "node2", "Y", "06.30.00")},
             {osInfoQuery("node2"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes({"node2"})},
         });
  EXPECT_EQ(rc, QEX_RC_OK);
  testsibling::expectEnded(c, "");
  const testhost::HostCall *table = tableShown();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->b, 1);
  EXPECT_EQ(table->rows[1][0], "node2");
}

TEST_F(ListSystems, AHostWithoutItsAgentLeavesThatCellEmptyAndTheListGoesOn) {
  Conversation c = run({"-n", "node1"});
  const int rc = testsibling::play(
      c, {
             {testsibling::hostnameQuery("node1"), QEX_REQUEST_GET_NODE_HOSTNAME,
              testsibling::hostnameAnswer("node1")},
             {"SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='node1'",
              QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT, nodes({"node1:AB"})},
             {systemInfoQuery("node1"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
              systemInfoAnswer("GN", "node1", "Y", "06.30.00")},
             {osInfoQuery("node1"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes({})},
             {systemInfoQuery("node1:AB"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
              systemInfoAnswer("AB", "node1", "Y", "07.10.00")},
             {osInfoQuery("node1"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes({"node1"})},
         });
  EXPECT_EQ(rc, QEX_RC_OK);
  testsibling::expectEnded(c, "");
  const testhost::HostCall *table = tableShown();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 3u);
  EXPECT_EQ(table->rows[1][5], "");
  EXPECT_EQ(table->rows[2][5], "node1");
}

struct Refusal {
  const char *name;
  std::vector<std::string> words;
  int authorisation;
  std::vector<Trip> trips;   /* answered before the refusal */
  std::string lastAnswer;    /* the answer that is refused */
  int status;                /* the host's status for it */
  int rc;
  std::string code;
};

TEST_F(ListSystems, RefusalsEndTheRunWithTheirCode) {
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
       QEX_RC_FAILURE,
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
      {"system gone between two answers",
       {"-n", "node1"},
       1,
       {{testsibling::hostnameQuery("node1"), QEX_REQUEST_GET_NODE_HOSTNAME,
         testsibling::hostnameAnswer("node1")},
        {"SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='node1'",
         QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT, nodes({})},
        {systemInfoQuery("node1"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO, ""}},
       testsibling::noRows(INFO_COLUMNS),
       0,
       QEX_RC_REFUSED_NAMED,
       "005E@S@2@node1@HP"},
  };
  for (const Refusal &r : cases) {
    SCOPED_TRACE(r.name);
    testhost::reset();
    testhost::authorisation = r.authorisation;
    Conversation c = run(r.words);
    int rc;
    if (r.trips.empty()) {
      rc = c.call();
    } else {
      std::vector<Trip> before(r.trips.begin(), r.trips.end() - 1);
      testsibling::play(c, before);
      EXPECT_EQ(c.text(), r.trips.back().statement);
      rc = c.call(r.lastAnswer, r.status);
    }
    EXPECT_EQ(rc, r.rc);
    testsibling::expectEnded(c, r.code);
    EXPECT_FALSE(c.sent());
    EXPECT_EQ(tableShown(), nullptr);
  }
}

TEST_F(ListSystems, AnotherRunInTheSameLoadStartsAfresh) {
  Conversation first = run({"-n", "node1"});
  first.call();
  first.call(testsibling::noRows({"HOSTADDR"}));
  ASSERT_TRUE(first.processed());

  Conversation second = run({"-n", "node2"});
  EXPECT_EQ(second.call(), QEX_RC_OK);
  EXPECT_EQ(second.text(), testsibling::hostnameQuery("node2"));
  EXPECT_EQ(m_currentQueryType, QEX_REQUEST_GET_NODE_HOSTNAME);
}

TEST_F(ListSystems, QuotesInTheNodeAreDoubledInEveryStatement) {
  Conversation c = run({"-n", "no'de"});
  testsibling::play(c, {{testsibling::hostnameQuery("no''de"), QEX_REQUEST_GET_NODE_HOSTNAME,
                         testsibling::hostnameAnswer("h'1")},
                        {"SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='no''de'",
                         QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT, nodes({})},
                        {systemInfoQuery("no''de"), QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
                         systemInfoAnswer("GN", "h'1", "Y", "1")},
                        {osInfoQuery("h''1"), QEX_REQUEST_GET_MANAGED_OS_INFO, nodes({"no'de"})}});
  testsibling::expectEnded(c, "");
}

}  // namespace
