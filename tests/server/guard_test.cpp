/*
** guard_test.cpp - what a client statement may and may not do.
*/
#include <gtest/gtest.h>

#include "srvtestutil.h"

namespace {

class GuardTest : public srvtest::ServerTest {
 protected:
  long nodeRows() {
    srvtest::Reply r = query("SELECT count(*) FROM Q7SRV.INODESTS");
    if (r.fault || r.rows.size() != 1) return -1;
    return std::stol(r.rows[0][0].value_or("-1"));
  }
};

TEST_F(GuardTest, RefusesEverythingButOneReadingSelect) {
  const char *refused[] = {
      "INSERT INTO Q7SRV.INODESTS(NODE, PRODUCT) VALUES ('x', 'GN')",
      "UPDATE Q7SRV.INODESTS SET Q7ONLINE = 'Y'",
      "DELETE FROM Q7SRV.INODESTS",
      "DROP TABLE Q7SRV.INODESTS",
      "CREATE TABLE t(a)",
      "PRAGMA Q7SRV.user_version = 7",
      "PRAGMA table_info(INODESTS)",
      "ATTACH DATABASE '/tmp/other.db' AS other",
      "SELECT 1; DELETE FROM Q7SRV.INODESTS",
      "SELECT 1; SELECT 2",
      "SELECT NODE FROM Q7SRV.INODESTS; ;",
      "WITH x AS (SELECT 1) SELECT * FROM x",
      "EXPLAIN SELECT 1",
      "SELECT * FROM Q7SRV.USERS",
      "SELECT * FROM Q7SRV.SESSIONS",
      "SELECT * FROM Q7SRV.CONFIGS",
      "SELECT name FROM Q7SRV.sqlite_schema",
      "SELECT * FROM pragma_table_info('INODESTS')",
      "SELECT load_extension('libx')",
      "SELECT randomblob(1000000)",
      "SELECT NODE FROM Q7SRV.INODESTS WHERE NODE IN (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL"
      " SELECT n + 1 FROM c) SELECT n FROM c)",
      "",
      "   ",
  };
  long before = nodeRows();
  ASSERT_EQ(before, 3);
  for (const char *sql : refused) {
    srvtest::Reply r = query(sql);
    EXPECT_TRUE(r.fault) << "accepted: " << sql;
    EXPECT_EQ(r.faultCode, "soap:Client") << sql;
    EXPECT_FALSE(r.faultString.empty()) << sql;
  }
  EXPECT_EQ(nodeRows(), before);
}

TEST_F(GuardTest, AcceptsTrailingSemicolonAndBlanks) {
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
  EXPECT_TRUE(r.fault);
  EXPECT_NE(r.faultString.find("rows"), std::string::npos) << r.faultString;

  /* Counting 3^16 rows returns one row but takes far too long. */
  std::string sql = "SELECT count(*) FROM Q7SRV.INODESTS t0";
  for (int i = 1; i < 16; ++i) sql += ", Q7SRV.INODESTS t" + std::to_string(i);
  r = query(sql);
  EXPECT_TRUE(r.fault);
  EXPECT_NE(r.faultString.find("too long"), std::string::npos) << r.faultString;

  /* The connection still answers afterwards. */
  EXPECT_EQ(nodeRows(), 3);
}

}  // namespace
