/*
** planmode_test.cpp - requests marked as a plan: the answer the real
** request gets, nothing kept (the audit trail and the injected faults
** included), and a plan record that carries no secret.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "srvadmin.h"
#include "srvtestutil.h"

namespace {

using srvtest::lit;

constexpr const char *kSessionEnd = "</qex:Session>";
constexpr const char *kBodyStart = "<soap:Body>";

// Sends one statement twice in the session of token_, planned and real, so a test can compare two
// things: the response body and the rows a request can change.
class PlanModeTest : public srvtest::ServerTest {
 protected:
  /* The whole response to sql, sent with or without the plan mark; empty
  ** when the server answered with a status. */
  std::string send(const std::string &sql, bool plan, int *rc) {
    std::string request = srvtest::envelope(sql, token_.c_str());
    // The mark goes directly behind the session element, so envelope() must have written that
    // closing tag. The statement itself is the same text in both modes.
    if (plan) request.insert(request.find(kSessionEnd) + strlen(kSessionEnd), "<qex:Plan/>");
    char *response = nullptr;
    *rc = QSRV_Handle(server_, request.c_str(), &response);
    std::string text = response != nullptr ? response : "";
    QSRV_Free(response);
    return text;
  }

  // A planned response differs from the real one by its plan record, which stands ahead of the
  // body, so only the text from the body on is compared. A response without a body, such as the
  // empty one of a refusal by status, is returned whole.
  static std::string body(const std::string &response) {
    const size_t at = response.find(kBodyStart);
    return at == std::string::npos ? response : response.substr(at);
  }

  /* Every row the requests can change, as one text. */
  std::string state() {
    std::string text;
    // The row lists are ordered so that equal tables give equal text. The reads are requests in
    // the session of token_, so that session needs the right to read. Of the audit trail only the
    // number of records counts.
    for (const char *sql :
         {"SELECT NODE, PRODUCT, Q7ONLINE FROM Q7SRV.INODESTS ORDER BY NODE, PRODUCT",
          "SELECT AGENT, STREAM, ZACONFIG FROM Q7SRV.CONFIGS ORDER BY AGENT",
          "SELECT ID, REMAINING FROM Q7SRV.FAULTS ORDER BY ID",
          "SELECT count(*) FROM Q7SRV.AUDIT"}) {
      for (const auto &row : query(sql).rows) {
        for (const auto &v : row) text += v.value_or("<null>") + "|";
        text += "\n";
      }
    }
    return text;
  }

};

TEST_F(PlanModeTest, APlannedRequestGetsTheRealAnswerAndKeepsNothing) {
  const std::string stream = srvtest::configStream({{"SECT", "key", "one"}});
  armFault("node2", "ab", "DEPLOY", 1025, 2);
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ud", stream))[0], "0");
  const struct {
    const char *name;
    std::string sql;
  } cases[] = {
      {"a reading", "SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE = 'node1'"},
      {"a new deploy", deploySql("DEPLOY", "node1", "ab", stream)},
      {"a deploy that finds its agent", deploySql("DEPLOY", "node1", "ud", stream)},
      {"a reconfiguration",
       deploySql("SETCONFIG", "node1", "ud", srvtest::configStream({{"SECT", "key", "two"}}))},
      {"an injected fault, counted down only for real", deploySql("DEPLOY", "node2", "ab", "")},
      {"a removal", deploySql("UNINSTALL", "node1", "ud", "")},
      {"an offline node", deploySql("DEPLOY", "node3", "ab", "")},
      {"a statement the server refuses", "SELECT nothing FROM Q7SRV.NOSUCH"},
  };
  // The plan runs first, from the state the real request then meets. The other way round, the new
  // deploy would be planned against an agent the real one had just added. The real requests build
  // on each other, so the order of the cases matters too: the removal needs the agent ud deployed
  // above.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = state();
    int planRc = -1, realRc = -1;
    const std::string planned = send(c.sql, true, &planRc);
    EXPECT_EQ(state(), before);
    EXPECT_NE(planned.find("<qex:Plan"), std::string::npos) << planned;
    const std::string real = send(c.sql, false, &realRc);
    EXPECT_EQ(planRc, realRc);
    EXPECT_EQ(body(planned), body(real));
    EXPECT_EQ(real.find("<qex:Plan"), std::string::npos) << real;
  }
}

TEST_F(PlanModeTest, ThePlanComparesSecretsOpenedAndCarriesNoneOfThem) {
  const std::string stored = srvtest::encrypt("first-secret");
  ASSERT_EQ(command(deploySql(
                "DEPLOY", "node1", "ab",
                srvtest::configStream({{"net", "port", "7757"}, {"db", "password", stored}})))[0],
            "0");
  const struct {
    const char *name;
    std::string secret; /* sealed anew: a text of its own each time */
    const char *action, *secretMark;
  } cases[] = {
      {"the same secret sealed again", srvtest::encrypt("first-secret"), "unchanged", "same"},
      {"another secret", srvtest::encrypt("second-secret"), "reconfigure", "changed"},
  };
  // Both requests are only planned, so the second secret is still compared with the first one
  // stored above.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Sealing the same secret again gives another text, so a comparison of the sealed texts would
    // report a change where there is none.
    ASSERT_NE(c.secret, stored);
    int rc = -1;
    const std::string planned = send(
        deploySql("SETCONFIG", "node1", "ab",
                  srvtest::configStream({{"net", "port", "7757"}, {"db", "password", c.secret}})),
        true, &rc);
    ASSERT_EQ(rc, QSRV_OK);
    EXPECT_NE(planned.find(std::string("action=\"") + c.action + "\""), std::string::npos)
        << planned;
    // The tag must close right after the secret attribute, so no value can follow it in the same
    // element.
    EXPECT_NE(planned.find(std::string("key=\"password\" secret=\"") + c.secretMark + "\"/>"),
              std::string::npos)
        << planned;
    for (const std::string &hidden :
         {std::string("first-secret"), std::string("second-secret"), stored, c.secret}) {
      EXPECT_EQ(planned.find(hidden), std::string::npos) << hidden;
    }
  }
}

TEST_F(PlanModeTest, AMissingRightRefusesThePlanAndLeavesNoAuditRecord) {
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", ""))[0], "0");
  char *token = nullptr;
  int may = 1;
  ASSERT_EQ(QSRV_Login(server_, "visitor", &token, &may), QSRV_OK);
  const std::string visitor = token;
  QSRV_Free(token);
  const std::string before = state();
  const std::string owner = token_;
  token_ = visitor;
  int rc = -1;
  send(deploySql("UNINSTALL", "node1", "ab", ""), true, &rc);
  // state() queries in the session of token_, so the owner's token is put back before the rows are
  // read again.
  token_ = owner;
  EXPECT_EQ(rc, QSRV_ERR_RIGHT);
  /* A real refusal keeps its audit record; a planned one leaves none. */
  EXPECT_EQ(state(), before);
}

}  // namespace
