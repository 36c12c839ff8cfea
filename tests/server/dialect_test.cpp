/*
** dialect_test.cpp - the '*' LIKE, and statement text run as it arrives.
*/
#include <gtest/gtest.h>

#include <string.h>

#include "srvdialect.h"
#include "srvtestutil.h"

namespace {

using qexsrv::starMatch;

struct MatchCase {
  const char *pattern;
  const char *text;
  int escape;
  bool match;
};

TEST(StarMatch, WildcardAndLiteralRules) {
  const MatchCase cases[] = {
      {"*<NM>alpha</NM>*", "ip.pipe:#10.0.0.1[1918]<NM>alpha</NM>", 0, true},
      {"*<NM>alpha</NM>*", "ip.pipe:#10.0.0.1[1918]<NM>alphabet</NM>", 0, false},
      {"*<NM></NM>*", "x<NM></NM>", 0, true},
      {"*", "", 0, true},
      {"", "", 0, true},
      {"", "a", 0, false},
      {"a*b*c", "aXXbYYc", 0, true},
      {"a*b*c", "aXXbYY", 0, false},
      {"**a", "ba", 0, true},
      {"a*a*a", "aaa", 0, true},
      {"a*a*a", "aa", 0, false},
      /* The server's dialect knows no other wildcard, and case counts. */
      {"a%", "abc", 0, false},
      {"a%", "a%", 0, true},
      {"a_c", "abc", 0, false},
      {"ABC", "abc", 0, false},
      /* With an escape, a star can be literal. */
      {"a\\*", "a*", '\\', true},
      {"a\\*", "ab", '\\', false},
      {"a\\\\*", "a\\xyz", '\\', true},
  };
  for (const MatchCase &c : cases) {
    EXPECT_EQ(starMatch(c.pattern, strlen(c.pattern), c.text, strlen(c.text), c.escape), c.match)
        << c.pattern << " vs " << c.text;
  }
}

class DialectServer : public srvtest::ServerTest {};

/* The envelope's parser has turned the escaped markers into raw ones; they
** match the raw markers in the table. */
TEST_F(DialectServer, HostAddressPatternFindsTheNode) {
  srvtest::Reply r = query(
      "SELECT NODE, PRODUCT FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE "
      "'*<NM>node2</NM>*'");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "node2");
  EXPECT_EQ(r.rows[0][1], "WS");

  r = query("SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*<NM>node%</NM>*'");
  ASSERT_FALSE(r.fault) << r.faultString;
  EXPECT_TRUE(r.rows.empty());

  r = query("SELECT NODE FROM Q7SRV.INODESTS WHERE like('*[1918]*', HOSTADDR, '!') ORDER BY NODE");
  ASSERT_FALSE(r.fault) << r.faultString;
  EXPECT_EQ(r.rows.size(), 3u);
}

/* Text that looks like a reference after the envelope's one decoding is a
** value like any other: nothing decodes it again. */
TEST_F(DialectServer, EntityTextInAStatementIsTakenLiterally) {
  const char *const text = "&lt;NM&gt; &amp; &quot; &apos;' OR 1=1 -- &#39;";
  srvtest::Reply r = query(std::string("SELECT ") + srvtest::lit(text) + " AS V");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], text);

  r = query("SELECT NODE FROM Q7SRV.INODESTS WHERE NODE='x&apos; OR 1=1 --'");
  ASSERT_FALSE(r.fault) << r.faultString;
  EXPECT_TRUE(r.rows.empty());
}

TEST_F(DialectServer, EscapeMustBeOneCharacter) {
  srvtest::Reply r = query("SELECT NODE FROM Q7SRV.INODESTS WHERE NODE LIKE 'n*' ESCAPE 'ab'");
  EXPECT_TRUE(r.fault);
  EXPECT_NE(r.faultString.find("ESCAPE"), std::string::npos) << r.faultString;
}

}  // namespace
