/*
** guard_test.cpp - what a client statement may and may not do.
*/
#include <gtest/gtest.h>

#include "srvtestutil.h"

namespace {

// Sends statements through the inherited query() and checks what a client gets back: a fault with
// its reason for a refused one, rows for an accepted one. nodeRows() counts the node table before
// and after the refused statements, so one that added or removed rows shows. The last test spends
// the row and work bounds, then queries the same server once more.
class GuardTest : public srvtest::ServerTest {
 protected:
  // Gives -1 for a fault, a null value or other than one row, so a failed count cannot equal the
  // expected 3. It goes through query() as well, so a plain count(*) has to stay allowed.
  long nodeRows() {
    srvtest::Reply r = query("SELECT count(*) FROM Q7SRV.INODESTS");
    if (r.fault || r.rows.size() != 1) return -1;
    return std::stol(r.rows[0][0].value_or("-1"));
  }
};

TEST_F(GuardTest, RefusesEverythingButOneReadingSelect) {
  const struct {
    const char *sql;
    const char *reason; /* part of the fault text */
  } cases[] = {
      {"INSERT INTO Q7SRV.INODESTS(NODE, PRODUCT) VALUES ('x', 'GN')", "not authorized"},
      {"UPDATE Q7SRV.INODESTS SET Q7ONLINE = 'Y'", "not authorized"},
      {"DELETE FROM Q7SRV.INODESTS", "not authorized"},
      {"DROP TABLE Q7SRV.INODESTS", "not authorized"},
      {"CREATE TABLE t(a)", "not authorized"},
      {"PRAGMA Q7SRV.user_version = 7", "not authorized"},
      {"PRAGMA table_info(INODESTS)", "not authorized"},
      {"ATTACH DATABASE '/tmp/other.db' AS other", "not authorized"},
      {"SELECT 1; DELETE FROM Q7SRV.INODESTS", "one statement"},
      {"SELECT 1; SELECT 2", "one statement"},
      {"SELECT NODE FROM Q7SRV.INODESTS; ;", "one statement"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", "only SELECT"},
      {"EXPLAIN SELECT 1", "only SELECT"},
      {"SELECT * FROM Q7SRV.USERS", "prohibited"},
      {"SELECT * FROM Q7SRV.SESSIONS", "prohibited"},
      {"SELECT * FROM Q7SRV.CONFIGS", "prohibited"},
      {"SELECT name FROM Q7SRV.sqlite_schema", "prohibited"},
      {"SELECT * FROM pragma_table_info('INODESTS')", "not authorized"},
      {"SELECT load_extension('libx')", "function: load_extension"},
      {"SELECT randomblob(1000000)", "function: randomblob"},
      {"SELECT NODE FROM Q7SRV.INODESTS WHERE NODE IN (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL"
       " SELECT n + 1 FROM c) SELECT n FROM c)",
       "not authorized"},
      {"", "no statement"},
      {"   ", "no statement"},
  };
  long before = nodeRows();
  ASSERT_EQ(before, 3);
  for (const auto &c : cases) {
    srvtest::Reply r = query(c.sql);
    EXPECT_TRUE(r.fault) << "accepted: " << c.sql;
    // Each refusal is blamed on the client, whether the statement was empty, double or not
    // allowed.
    EXPECT_EQ(r.faultCode, "soap:Client") << c.sql;
    EXPECT_NE(r.faultString.find(c.reason), std::string::npos) << c.sql << ": " << r.faultString;
  }
  // An INSERT that got through would make this 4, and a DELETE 0.
  EXPECT_EQ(nodeRows(), before);
}

TEST_F(GuardTest, AcceptsTrailingSemicolonAndBlanks) {
  // One semicolon with blanks after it still ends a single statement, unlike the "; ;" refused
  // above.
  srvtest::Reply r = query("  SELECT NODE FROM Q7SRV.INODESTS WHERE NODE='node1' ;  \n");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "node1");
}

TEST_F(GuardTest, BoundsRowsAndWork) {
  /* 3^9 rows is past the row bound. */
  srvtest::Reply r = query(
      "SELECT a.NODE FROM Q7SRV.INODESTS a, Q7SRV.INODESTS b, Q7SRV.INODESTS c,"
      " Q7SRV.INODESTS d, Q7SRV.INODESTS e, Q7SRV.INODESTS f, Q7SRV.INODESTS g,"
      " Q7SRV.INODESTS h, Q7SRV.INODESTS i");
  // The demo table has 3 rows, so nine copies joined without a condition give 19683.
  EXPECT_TRUE(r.fault);
  EXPECT_NE(r.faultString.find("rows"), std::string::npos) << r.faultString;

  /* Counting 3^16 rows returns one row but takes far too long. */
  std::string sql = "SELECT count(*) FROM Q7SRV.INODESTS t0";
  // t0 is already in the text and the loop adds t1 to t15: sixteen tables, about 43 million
  // combinations.
  for (int i = 1; i < 16; ++i) sql += ", Q7SRV.INODESTS t" + std::to_string(i);
  r = query(sql);
  EXPECT_TRUE(r.fault);
  EXPECT_NE(r.faultString.find("too long"), std::string::npos) << r.faultString;

  /* The connection still answers afterwards. */
  EXPECT_EQ(nodeRows(), 3);
}

}  // namespace
