/*
** lookup_test.cpp - the node status table as the command library and its
** siblings query it, and how results travel in the response.
*/
#include <gtest/gtest.h>

#include "srvtestutil.h"

namespace {

using srvtest::Reply;

// Sends SELECT statements on Q7SRV.INODESTS through query() and judges the Reply in a fixed order:
// the fault flag first, then the row count, then single cells, because an index into rows needs
// the count confirmed. The tests expect node1, node2 and node3 to be in the table from the start;
// the sibling test adds agent rows with command() before it queries. A cell is an optional string,
// which keeps SQL NULL apart from an empty value.
class LookupTest : public srvtest::ServerTest {};

TEST_F(LookupTest, NodeLookupRestrictedToOperatingSystemAgents) {
  const struct {
    const char *node;
    const char *product; /* null: no row */
  } cases[] = {{"node1", "GN"}, {"node2", "WS"}, {"node3", "YP"}, {"nosuch", nullptr}};
  for (const auto &c : cases) {
    Reply r =
        query(std::string("SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE=") + srvtest::lit(c.node) +
              " AND (PRODUCT = 'WS' OR PRODUCT = 'YP' OR PRODUCT = 'GN')");
    ASSERT_FALSE(r.fault) << r.faultString;
    // A lookup that finds no row is expected to bring no column names either, so nosuch compares
    // "" with "".
    EXPECT_EQ(r.columns.empty() ? "" : r.columns[0], c.product ? "PRODUCT" : "");
    if (c.product == nullptr) {
      EXPECT_TRUE(r.rows.empty()) << c.node;
    } else {
      ASSERT_EQ(r.rows.size(), 1u) << c.node;
      EXPECT_EQ(r.rows[0][0], c.product);
    }
  }
}

TEST_F(LookupTest, HostAddressCarriesRawMarkersAndRoundTrips) {
  Reply r = query("SELECT HOSTADDR, Q7ONLINE, VERSION FROM Q7SRV.INODESTS WHERE NODE='node3'");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "tcp:10.0.0.13:7757<NM>node3</NM>");
  EXPECT_EQ(r.rows[0][1], "N");
  // value_or("") lets a NULL version fail in the same way as an empty one.
  EXPECT_FALSE(r.rows[0][2].value_or("").empty());
}

TEST_F(LookupTest, ValuesAndColumnNamesSurviveTheEnvelope) {
  // After C++ and SQL unescaping the first value is a<b&c>"d'e, which puts XML's special
  // characters and both kinds of quote in one cell. The unaliased count(*) is named by its own
  // text.
  Reply r = query(
      "SELECT 'a<b&c>\"d''e' AS V, NULL AS N, count(*), 'ü' AS \"not a name\" "
      "FROM Q7SRV.INODESTS");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.columns, (std::vector<std::string>{"V", "N", "count(*)", "not a name"}));
  EXPECT_EQ(r.rows[0][0], "a<b&c>\"d'e");
  EXPECT_FALSE(r.rows[0][1].has_value());
  EXPECT_EQ(r.rows[0][2], "3");
  EXPECT_EQ(r.rows[0][3], "ü");
}

TEST_F(LookupTest, ValueXmlCannotCarryIsAFault) {
  /* A control character and a byte that is not UTF-8. */
  for (const char *sql : {"SELECT X'01' AS V", "SELECT X'41FF' AS V"}) {
    Reply r = query(sql);
    EXPECT_TRUE(r.fault) << sql;
    // Looking for XML in the text keeps an unrelated fault, such as a syntax error, from passing.
    EXPECT_NE(r.faultString.find("XML"), std::string::npos) << r.faultString;
  }
}

TEST_F(LookupTest, SiblingQueriesOverTheNodeTable) {
  // Both deployments must succeed first: they leave the rows node1:AB and node1:UD that the
  // queries below read.
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", ""))[0], "0");
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ud", ""))[0], "0");

  // The wildcard here is * and the markers enclose the whole name, so node1 cannot match node10.
  // The UD row has the same address, hence the test on PRODUCT.
  Reply r = query(
      "SELECT NODE, Q7ONLINE, VERSION FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE "
      "'*<NM>node1</NM>*' AND PRODUCT = 'AB'");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "node1:AB");
  EXPECT_EQ(r.rows[0][1], "Y");
  EXPECT_EQ(r.rows[0][2], "1.0.2");

  r = query("SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='node1' ORDER BY NODE");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0][0], "node1:AB");
  EXPECT_EQ(r.rows[1][0], "node1:UD");

  r = query(
      "SELECT PRODUCT, HOSTADDR, Q7ONLINE, VERSION, RESERVED FROM Q7SRV.INODESTS WHERE "
      "NODE='node1:UD'");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "UD");
  EXPECT_EQ(r.rows[0][1], "tcp:10.0.0.11:7757<NM>node1</NM>");
}

}  // namespace
