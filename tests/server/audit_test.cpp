/*
** audit_test.cpp - the audit trail: exactly one record per state-changing
** action, refusal and failure, none for a deploy that found its agent, and
** what the request's caller is told the answer came to.
*/
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "srvadmin.h"
#include "srvaudit.h"
#include "srvdb.h"
#include "srvpassword.h"
#include "srvrights.h"
#include "srvtestutil.h"

namespace {

using srvtest::envelope;
using srvtest::lit;

// Recorded for what arrives through send(); the administrative functions called directly are
// recorded with the peer "local" instead.
constexpr const char *kPeer = "192.0.2.44";

/* The columns a case looks at. */
struct Seen {
  // The expected records and trail() fill these by position, so a change of order here must be
  // made in both.
  std::string user, peer, action, node, product, subject, outcome, msgid;
  bool operator==(const Seen &o) const {
    return user == o.user && peer == o.peer && action == o.action && node == o.node &&
           product == o.product && subject == o.subject && outcome == o.outcome &&
           msgid == o.msgid;
  }
};

// Lets the test library print a record when a comparison fails; an empty column shows as two
// spaces in a row.
std::ostream &operator<<(std::ostream &os, const Seen &s) {
  return os << s.user << " " << s.peer << " " << s.action << " " << s.node << " " << s.product
            << " " << s.subject << " " << s.outcome << " " << s.msgid;
}

class AuditTest : public srvtest::ServerTest {
 protected:
  // Reads the trail back through the listing with an empty filter, which leaves nothing out. The
  // rows keep the order of the listing, and the comparisons rely on that being the order in which
  // the actions happened.
  std::vector<Seen> trail() {
    qexsrv::TextTable t;
    std::string error;
    EXPECT_TRUE(qexsrv::listAudit(server_->state, qexsrv::AuditFilter(), &t, &error)) << error;
    std::vector<Seen> out;
    for (const auto &r : t.rows) {
      // The listing shows an empty column as "-", which is turned back into an empty string so
      // that expected records can simply say "".
      auto v = [&](size_t c) { return r[c] == "-" ? std::string() : r[c]; };
      // The columns are picked by their index in the listing, and 0, 6 and 8 are passed over. A
      // column added or moved in the listing shifts these numbers.
      out.push_back(Seen{v(1), v(2), v(3), v(4), v(5), v(7), v(9), v(10)});
    }
    return out;
  }

  /* Sends sql from kPeer; the outcome the caller is told. */
  std::string send(const std::string &sql) {
    char *response = nullptr;
    // Zeroed so that outcome is a valid empty string even if the call leaves it unwritten.
    char user[64] = {0}, outcome[16] = {0};
    // The token is read from token_ at each call, so a test changes the acting user by replacing
    // token_ first.
    const int rc = QSRV_HandleFrom(server_, envelope(sql, token_.c_str()).c_str(), kPeer,
                                   &response, user, sizeof user, outcome, sizeof outcome);
    /* A missing right refuses the whole request, and says so. */
    EXPECT_TRUE(rc == QSRV_OK || (rc == QSRV_ERR_RIGHT && std::string(outcome) == "refused"))
        << rc << " " << outcome;
    // The answer itself is not looked at, but the buffer comes from the server and has to be
    // released with its own function.
    QSRV_Free(response);
    return outcome;
  }

  // Sets only node, type and code; the rest of the rule keeps its defaults. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void arm(const char *type, int code) {
    qexsrv::FaultRule f;
    f.node = "node1";
    f.product = type;
    f.code = code;
    std::string error;
    ASSERT_TRUE(qexsrv::addFault(server_->state, f, &error)) << error;
  }
};

TEST_F(AuditTest, EachChangeRefusalAndFailureWritesOneRecord) {
  const std::string me = srvtest::currentUser();
  const std::string stream = srvtest::configStream({{"s", "k", "v"}});
  const std::string other = srvtest::configStream({{"s", "k", "w"}});
  // Builds a deploy without ZASCRIPT or CONTEXT, so the configuration name is the only thing that
  // can differ between cfg1 and cfg2.
  auto zarnSql = [](const char *config) {
    return "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND "
           "PRODUCT = 'za' AND COMMAND = 'DEPLOY' AND ZACONFIG = " + lit(config);
  };
  std::string error;
  bool changed = false;
  /* Each step, what the caller is told (empty: an administrative step) and
  ** the records it adds. */
  const struct {
    const char *name;
    std::function<std::string()> step;
    const char *told;
    std::vector<Seen> records;
  } cases[] = {
      {"deploy", [&] { return send(deploySql("DEPLOY", "node1", "ab", stream)); }, "ok",
       {{me, kPeer, "deploy", "node1", "AB", "", "ok", ""}}},
      {"deploy of an agent already there",
       [&] { return send(deploySql("DEPLOY", "node1", "ab", stream)); }, "unchanged", {}},
      {"reconfiguration", [&] { return send(deploySql("SETCONFIG", "node1", "ab", other)); },
       "ok", {{me, kPeer, "reconfigure", "node1", "AB", "", "ok", ""}}},
      {"reconfiguration to the stored configuration",
       [&] { return send(deploySql("SETCONFIG", "node1", "ab", other)); }, "unchanged",
       {{me, kPeer, "reconfigure", "node1", "AB", "", "unchanged", "DPL1040I"}}},
      {"Zarn deploy", [&] { return send(zarnSql("cfg1")); }, "ok",
       {{me, kPeer, "deploy", "node1", "ZA", "", "ok", ""}}},
      {"Zarn deploy of the stored settings", [&] { return send(zarnSql("cfg1")); }, "unchanged",
       {{me, kPeer, "deploy", "node1", "ZA", "", "unchanged", "DPL1040I"}}},
      {"Zarn deploy of other settings", [&] { return send(zarnSql("cfg2")); }, "refused",
       {{me, kPeer, "deploy", "node1", "ZA", "", "refused", "DPL1005E"}}},
      {"reading a configuration",
       [&] { return send(deploySql("GETCONFIG", "node1", "ab", "") + " AND TARGETMSN = 'node1:AB'"); },
       "ok", {}},
      {"listing", [&] { return send("SELECT NODE FROM Q7SRV.INODESTS"); }, "ok", {}},
      {"deploy on an offline node", [&] { return send(deploySql("DEPLOY", "node3", "ab", "")); },
       "refused", {{me, kPeer, "deploy", "node3", "AB", "", "refused", "DPL1019E"}}},
      {"deploy that did not start",
       [&] {
         // Armed inside the step, so the rule exists only from here on and the deploy on the next
         // line uses it up. Arming adds no record of its own: the case expects just the deploy.
         arm("ud", 1025);
         return send(deploySql("DEPLOY", "node1", "ud", ""));
       },
       "failed", {{me, kPeer, "deploy", "node1", "UD", "", "failed", "DPL1025E"}}},
      {"deploy undone by a failing statement",
       [&] {
         // The smallest 64-bit integer has no positive counterpart, so SQLite's abs() raises an
         // overflow error. The deploy runs for RETVAL and is then undone with the statement, yet
         // its record has to stay, as failed and without a message id.
         return send("SELECT RETVAL, abs(-9223372036854775808) FROM QEX.QEXDPLY WHERE NODEID ="
                     " 'node1' AND PRODUCT = 'rk' AND COMMAND = 'DEPLOY'");
       },
       "failed", {{me, kPeer, "deploy", "node1", "RK", "", "failed", ""}}},
      {"removal", [&] { return send(deploySql("UNINSTALL", "node1", "ab", "")); }, "ok",
       {{me, kPeer, "remove", "node1", "AB", "", "ok", ""}}},
      {"removal of what is not there",
       [&] { return send(deploySql("UNINSTALL", "node1", "ab", "")); }, "refused",
       {{me, kPeer, "remove", "node1", "AB", "", "refused", "DPL1006E"}}},
      {"user added",
       [&] {
         // The same call writes two different actions: dora does not exist yet, so this is a
         // user-add, while the next case finds her and is a password-change.
         EXPECT_TRUE(qexsrv::setPassword(server_->state, "dora", "dora-pass-1", &error));
         return std::string();
       },
       "", {{me, "local", "user-add", "", "", "dora", "ok", ""}}},
      {"password changed",
       [&] {
         EXPECT_TRUE(qexsrv::setPassword(server_->state, "dora", "dora-pass-2", &error));
         return std::string();
       },
       "", {{me, "local", "password-change", "", "", "dora", "ok", ""}}},
      {"grant",
       [&] {
         EXPECT_TRUE(
             qexsrv::grantUserRight(server_->state, "dora", qexsrv::kRightAdd, &changed, &error));
         return std::string();
       },
       "", {{me, "local", "grant", "", "", "dora", "ok", ""}}},
      {"grant of a right held",
       [&] {
         // Repeats the grant just made. Nothing changes, but the attempt is still recorded, as
         // unchanged.
         EXPECT_TRUE(
             qexsrv::grantUserRight(server_->state, "dora", qexsrv::kRightAdd, &changed, &error));
         return std::string();
       },
       "", {{me, "local", "grant", "", "", "dora", "unchanged", ""}}},
      {"revoke",
       [&] {
         EXPECT_TRUE(qexsrv::revokeUserRights(server_->state, "dora", qexsrv::kRightsAll,
                                              &changed, &error));
         return std::string();
       },
       "", {{me, "local", "revoke", "", "", "dora", "ok", ""}}},
      {"user removed",
       [&] {
         EXPECT_TRUE(qexsrv::removeUser(server_->state, "dora", &changed, &error));
         return std::string();
       },
       "", {{me, "local", "user-remove", "", "", "dora", "ok", ""}}},
      {"seed",
       [&] {
         // One record covers the whole call, not one for each of the three nodes.
         EXPECT_TRUE(qexsrv::seedNodes(server_->state, 3, &error));
         return std::string();
       },
       "", {{me, "local", "seed", "", "", "", "ok", ""}}},
      {"reset",
       [&] {
         EXPECT_TRUE(qexsrv::resetState(server_->state, &error));
         return std::string();
       },
       "", {{me, "local", "reset", "", "", "", "ok", ""}}},
  };
  // Grows with the cases and is never cleared, because the trail it is compared with also holds
  // everything written so far.
  std::vector<Seen> expected;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the step, exactly once. The cases share one server and build on each other: the second
    // deploy is "unchanged" only because the first took place, so they cannot be reordered or run
    // singly.
    EXPECT_EQ(c.step(), c.told);
    expected.insert(expected.end(), c.records.begin(), c.records.end());
    /* The whole trail each time: one record more is as wrong as one less,
    ** and a reset keeps what came before it. */
    EXPECT_EQ(trail(), expected);
  }
}

TEST_F(AuditTest, ARefusalForWantOfTheRightIsRecordedAndTold) {
  char *raw = nullptr;
  int may = 0;
  ASSERT_EQ(QSRV_Login(server_, "visitor", &raw, &may), QSRV_OK);
  token_ = raw;
  // token_ already holds its own copy of the text, so the buffer can go.
  QSRV_Free(raw);
  EXPECT_EQ(send(deploySql("DEPLOY", "node1", "ab", "")), "refused");
  // Refused for the same missing right, but a listing would change no state, so the trail below
  // holds the deploy alone.
  EXPECT_EQ(send("SELECT NODE FROM Q7SRV.INODESTS"), "refused");
  EXPECT_EQ(trail(), (std::vector<Seen>{
                         {"visitor", kPeer, "deploy", "node1", "AB", "", "refused", "DPL1099E"}}));
}

TEST_F(AuditTest, TheListingFiltersByTimeUserAndNode) {
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", "")).at(0), "0");
  ASSERT_EQ(command(deploySql("DEPLOY", "node2", "ab", "")).at(0), "0");
  std::string error;
  // Adds the third record, a user-add. It has the current user but no node, which is why the
  // filter on that user and node1 finds 1 row and not 2.
  ASSERT_TRUE(qexsrv::setPassword(server_->state, "erin", "erin-pass-1", &error)) << error;
  // With two deploys and one user-add in the trail, an empty filter finds 3, node2 finds 1 and an
  // unknown user 0. A start time in 1970 or a minute ago keeps all 3, one in 2999 none. Filters
  // that are set apply together.
  const struct {
    qexsrv::AuditFilter filter;
    size_t rows;
  } cases[] = {
      {{"", "", ""}, 3},
      {{"", "", "node2"}, 1},
      {{"", srvtest::currentUser(), "node1"}, 1},
      {{"", "nobody", ""}, 0},
      {{"1970-01-01", "", ""}, 3},
      {{"2999-01-01T00:00:00Z", "", ""}, 0},
      {{qexsrv::utcTime(time(nullptr) - 60), "", ""}, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter.since + "|" + c.filter.user + "|" + c.filter.node);
    qexsrv::TextTable t;
    ASSERT_TRUE(qexsrv::listAudit(server_->state, c.filter, &t, &error)) << error;
    EXPECT_EQ(t.rows.size(), c.rows);
  }
  qexsrv::TextTable t;
  qexsrv::AuditFilter bad;
  bad.since = "yesterday";
  // A time that cannot be read fails the listing instead of returning no rows, which would look
  // like a quiet trail.
  EXPECT_FALSE(qexsrv::listAudit(server_->state, bad, &t, &error));
}

TEST(AuditTime, OnlyTheTwoFormsAreTaken) {
  // Accepted are a bare date and a date with T, time and Z. The others each miss by one detail: no
  // Z, single digits, a space for the T, no text, or a trailing space.
  const struct {
    const char *text;
    bool ok;
  } cases[] = {{"2027-01-03", true},          {"2027-01-03T06:00:00Z", true},
               {"2027-01-03T06:00:00", false}, {"2027-1-3", false},
               {"2027-01-03 06:00:00Z", false}, {"", false},
               {"2027-01-03T06:00:00Z ", false}};
  for (const auto &c : cases) EXPECT_EQ(qexsrv::validAuditTime(c.text), c.ok) << c.text;
  EXPECT_EQ(qexsrv::utcTime(0), "1970-01-01T00:00:00Z");
  // 1798957261 is 20821 whole days of 86400 seconds, which end at 2027-01-03, plus 22861 seconds:
  // 6 hours, 21 minutes and 1 second.
  EXPECT_EQ(qexsrv::utcTime(1798957261), "2027-01-03T06:21:01Z");
}

}  // namespace
