/*
** hostindex_test.cpp - host-name lookups answered from the host-name index
** give what the scan gives, and only lookups of that one shape use it.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "srvadmin.h"
#include "srvhostindex.h"
#include "srvlimits.h"
#include "srvsql.h"
#include "srvtestutil.h"

namespace {

using srvtest::Reply;

// The rewrite works on statement text alone, so no server is needed. A narrowed lookup keeps its
// own LIKE and gains a HOSTNM test in front, both inside one pair of parentheses, so an AND that
// follows still joins whole terms. The qualifier, the letter case of like and the doubled quote in
// o''k are carried over as written.
TEST(HostIndexRewrite, OnlyTheExactLookupShapeIsNarrowed) {
  // Some of the null cases hang on how SQLite groups operators. || binds tighter than LIKE, so
  // there the pattern is more than the literal; = and LIKE rank equal and group from the left,
  // giving (1 = HOSTADDR) LIKE ...; and the AND after BETWEEN 'a' completes the range instead of
  // joining two conditions. Putting parentheses around the lookup in these would change what the
  // statement means.
  const struct {
    const char *sql;
    const char *narrowed; /* null: left as sent */
  } cases[] = {
      {"SELECT HOSTADDR FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>node1</NM>*' AND PRODUCT = "
       "'AB'",
       "SELECT HOSTADDR FROM Q7SRV.INODESTS WHERE (HOSTNM IN ('node1', '*') AND HOSTADDR LIKE "
       "'*<NM>node1</NM>*') AND PRODUCT = 'AB'"},
      {"SELECT NODE FROM Q7SRV.INODESTS i WHERE i.HOSTADDR like '*<NM>o''k</NM>*'",
       "SELECT NODE FROM Q7SRV.INODESTS i WHERE (i.HOSTNM IN ('o''k', '*') AND i.HOSTADDR like "
       "'*<NM>o''k</NM>*')"},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>no*de</NM>*'", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '<NM>node1</NM>*'", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>node1</NM>'", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>a<NM>b</NM>*'", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>a</NM>b</NM>*'", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>x</NM>*' ESCAPE '!'", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>x</NM>*' || 'y'", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE 1 = HOSTADDR LIKE '*<NM>x</NM>*'", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE NODE BETWEEN 'a' AND HOSTADDR LIKE '*<NM>x</NM>*'",
       nullptr},
      {"SELECT HOSTADDR LIKE '*<NM>x</NM>*' FROM Q7SRV.INODESTS", nullptr},
      {"SELECT (SELECT 1 FROM Q7SRV.INODESTS), (HOSTADDR LIKE '*<NM>x</NM>*') FROM Q7SRV.INODESTS",
       nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE NODE IN (SELECT NODE FROM Q7SRV.INODESTS WHERE"
       " HOSTADDR LIKE '*<NM>x</NM>*')",
       "SELECT NODE FROM Q7SRV.INODESTS WHERE NODE IN (SELECT NODE FROM Q7SRV.INODESTS WHERE"
       " (HOSTNM IN ('x', '*') AND HOSTADDR LIKE '*<NM>x</NM>*'))"},
      {"SELECT 'HOSTADDR LIKE ''*<NM>x</NM>*''' FROM Q7SRV.INODESTS", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS /* HOSTADDR LIKE '*<NM>x</NM>*' */", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE \"i\".HOSTADDR LIKE '*<NM>x</NM>*'", nullptr},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE VERSION LIKE '*<NM>x</NM>*'", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    // A statement that is not narrowed comes back as an empty string, not as its own text, so a
    // null expectation is compared as "".
    EXPECT_EQ(qexsrv::withHostNameIndex(c.sql), c.narrowed ? c.narrowed : "");
  }
}

class HostIndexTest : public srvtest::ServerTest {
 protected:
  void addNode(const std::string &node, const std::string &hostaddr) {
    // HOSTNM is left out of the insert: it has to come from HOSTADDR without the writer's help.
    qexsrv::Stmt s(server_->state.db,
                   "INSERT INTO Q7SRV.INODESTS(NODE, PRODUCT, HOSTADDR, Q7ONLINE, VERSION,"
                   " RESERVED, THRUNODE) VALUES (?1, 'GN', ?2, 'Y', '1.0.1', '', '')");
    s.bind(1, node.c_str());
    s.bind(2, hostaddr.c_str());
    // ASSERT leaves just this helper, so after a failed insert the calling test runs on with the
    // row missing and the failure recorded.
    ASSERT_TRUE(s.run()) << s.error();
  }
  std::vector<std::string> nodes(const std::string &sql) {
    Reply r = query(sql);
    // A function that returns a value cannot use ASSERT; a fault is recorded here and the rows
    // read so far are still returned.
    EXPECT_FALSE(r.fault) << r.faultString << " in " << sql;
    std::vector<std::string> out;
    for (const auto &row : r.rows) out.push_back(row.at(0).value_or("(null)"));
    return out;
  }
  /* The nodes the lookup of pattern finds, through the index and by a scan
  ** (a unary plus keeps the text from being narrowed). */
  void expectSameAsScan(const std::string &pattern) {
    const std::string lit = srvtest::lit(pattern);
    const std::string indexed =
        "SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE " + lit + " ORDER BY NODE";
    const std::string scanned =
        "SELECT NODE FROM Q7SRV.INODESTS WHERE +HOSTADDR LIKE " + lit + " ORDER BY NODE";
    // Without this check a rewrite that also narrowed the +HOSTADDR form would compare the index
    // with itself and pass. Both statements sort by NODE, so the two lists can be compared element
    // by element.
    ASSERT_EQ(qexsrv::withHostNameIndex(scanned), "");
    EXPECT_EQ(nodes(indexed), nodes(scanned)) << pattern;
  }
  // Rewrites the statement itself and then asks SQLite for the plan of the result, so it reports
  // on the narrowed text, not on what query() ran.
  bool usesHostIndex(const std::string &sql) {
    const std::string narrowed = qexsrv::withHostNameIndex(sql);
    if (narrowed.empty()) return false;
    qexsrv::Stmt plan(server_->state.db, ("EXPLAIN QUERY PLAN " + narrowed).c_str());
    EXPECT_TRUE(plan.ok()) << plan.error();
    bool found = false;
    while (plan.step() == SQLITE_ROW) {
      // Column 3 of EXPLAIN QUERY PLAN is the readable detail, which names the index a step uses.
      // A plan can have several rows, and the name may stand in any of them.
      if (std::string(plan.text(3)).find("INODESTS_HOSTNM") != std::string::npos) found = true;
    }
    return found;
  }
};

TEST_F(HostIndexTest, IndexedLookupsAnswerWhatTheScanAnswers) {
  // One HOSTNM value cannot equal both first and second, so this row can be found under both names
  // only through the '*' in the narrowed IN list. The LIKE kept beside it still decides, so rows
  // let in by '*' add no false hits.
  addNode("n-two", "tcp:1.1.1.1:1<NM>first</NM>x<NM>second</NM>");
  addNode("n-open", "tcp:1.1.1.2:1<NM>open");
  addNode("n-none", "tcp:1.1.1.3:1");
  addNode("n-empty", "tcp:1.1.1.4:1<NM></NM>");
  addNode("n-quote", "tcp:1.1.1.5:1<NM>o'k</NM>");
  addNode("n-wide", "tcp:1.1.1.6:1<NM>h\xc3\xb6st</NM>tail");
  addNode("n-case", "tcp:1.1.1.7:1<NM>NODE1</NM>");
  // The first closing marker stands before the opening one here, so a name cut at the first </NM>
  // in the text would be wrong; node1 must still find this row.
  addNode("n-close", "</NM>lead<NM>node1</NM>");
  const char *const patterns[] = {
      "*<NM>node1</NM>*",  "*<NM>NODE1</NM>*", "*<NM>first</NM>*", "*<NM>second</NM>*",
      "*<NM>open</NM>*",   "*<NM></NM>*",      "*<NM>o'k</NM>*",   "*<NM>h\xc3\xb6st</NM>*",
      "*<NM>no*</NM>*",    "*<NM>node</NM>*",  "*node1*",          "tcp:1.1.1.3:1",
      "*<NM>nosuch</NM>*",
  };
  // Patterns with a star inside the name or without the markers are not narrowed; they are here to
  // show that the plain path gives the same rows too.
  for (const char *p : patterns) expectSameAsScan(p);
  // The comparison above would also pass if both sides found nothing, so one answer is pinned by
  // name.
  EXPECT_EQ(nodes("SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>second</NM>*'"),
            std::vector<std::string>{"n-two"});
}

TEST_F(HostIndexTest, TheNameFollowsEveryChangeOfTheAddress) {
  // Checked first, because the lookups below say something about the index only if the plan really
  // goes through it.
  ASSERT_TRUE(
      usesHostIndex("SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>node1</NM>*'"));
  std::string error;
  ASSERT_TRUE(qexsrv::execSql(server_->state.db,
                              "UPDATE Q7SRV.INODESTS SET HOSTADDR = 'tcp:x<NM>renamed</NM>'"
                              " WHERE NODE = 'node1'",
                              &error))
      << error;
  // A stale HOSTNM would show in the next lookup, not here: the LIKE alone already rejects the new
  // address for the old name.
  EXPECT_EQ(nodes("SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>node1</NM>*'"),
            std::vector<std::string>());
  EXPECT_EQ(nodes("SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>renamed</NM>*'"),
            std::vector<std::string>{"node1"});
}

/* A file of the version before the host name gets it, filled, on open. */
TEST_F(HostIndexTest, AMigratedFileAnswersFromTheIndex) {
  // The server lets go of the file before a plain connection changes its schema.
  close();
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &db), SQLITE_OK);
  // The index goes first, since SQLite refuses to drop a column that an index uses. The names
  // carry no Q7SRV prefix because this connection opens the file as its main database.
  const char *const older =
      "DROP INDEX INODESTS_HOSTNM; ALTER TABLE INODESTS DROP COLUMN HOSTNM;"
      " PRAGMA user_version = 3;";
  ASSERT_EQ(sqlite3_exec(db, older, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  open();
  // Zero means the file was taken as an existing one; a newly made file would pass the version
  // check without any migration.
  EXPECT_EQ(created_, 0);
  qexsrv::Stmt version(server_->state.db, "PRAGMA Q7SRV.user_version");
  ASSERT_EQ(version.step(), SQLITE_ROW);
  EXPECT_EQ(version.integer(0), qexsrv::kSchemaVersion);
  const std::string lookup =
      "SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>node3</NM>*'";
  EXPECT_TRUE(usesHostIndex(lookup));
  EXPECT_EQ(nodes(lookup), std::vector<std::string>{"node3"});
  // INDEXED BY makes SQLite fail the statement instead of falling back to a scan, so a count of 1
  // proves that the row stored before the migration has its entry in the index.
  qexsrv::Stmt filled(server_->state.db,
                      "SELECT count(*) FROM Q7SRV.INODESTS INDEXED BY INODESTS_HOSTNM"
                      " WHERE HOSTNM = 'node2'");
  ASSERT_EQ(filled.step(), SQLITE_ROW);
  EXPECT_EQ(filled.integer(0), 1);
}

}  // namespace
