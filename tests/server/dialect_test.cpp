/*
** dialect_test.cpp - the '*' LIKE and the entity decoding of statement text.
*/
#include <gtest/gtest.h>

#include <string.h>

#include "srvdialect.h"
#include "srvtestutil.h"

namespace {

using qexsrv::decodeEntities;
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

TEST(DecodeEntities, PredefinedReferencesOnlyInOnePass) {
  const std::pair<const char *, const char *> cases[] = {
      {"&lt;NM&gt;a&lt;/NM&gt;", "<NM>a</NM>"},
      {"&amp;&quot;&apos;", "&\"'"},
      {"&amp;lt;", "&lt;"},
      {"&nbsp; &#60; & &lt", "&nbsp; &#60; & &lt"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(decodeEntities(c.first), c.second) << c.first;
}

class DialectServer : public srvtest::ServerTest {};

/* The markers arrive escaped in the statement text and match raw markers
** in the table. */
TEST_F(DialectServer, HostAddressPatternFindsTheNode) {
  srvtest::Reply r = query(
      "SELECT NODE, PRODUCT FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE "
      "'*&lt;NM&gt;node2&lt;/NM&gt;*'");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "node2");
  EXPECT_EQ(r.rows[0][1], "WS");

  r = query("SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;node%&lt;/NM&gt;*'");
  ASSERT_FALSE(r.fault) << r.faultString;
  EXPECT_TRUE(r.rows.empty());

  r = query("SELECT NODE FROM Q7SRV.INODESTS WHERE like('*[1918]*', HOSTADDR, '!') ORDER BY NODE");
  ASSERT_FALSE(r.fault) << r.faultString;
  EXPECT_EQ(r.rows.size(), 3u);
}

TEST_F(DialectServer, EscapeMustBeOneCharacter) {
  srvtest::Reply r = query("SELECT NODE FROM Q7SRV.INODESTS WHERE NODE LIKE 'n*' ESCAPE 'ab'");
  EXPECT_TRUE(r.fault);
  EXPECT_NE(r.faultString.find("ESCAPE"), std::string::npos) << r.faultString;
}

}  // namespace
