/*
** dialect_test.cpp - the '*' LIKE, and statement text run as it arrives.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string.h>

#include <optional>
#include <string>
#include <vector>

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
      {"*<NM>alpha</NM>*", "tcp:10.0.0.1:7757<NM>alpha</NM>", 0, true},
      {"*<NM>alpha</NM>*", "tcp:10.0.0.1:7757<NM>alphabet</NM>", 0, false},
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

/* The textbook table over (pattern prefix, text prefix): slow, plainly right. */
bool referenceMatch(const std::string &pattern, const std::string &text) {
  std::vector<std::vector<bool>> m(pattern.size() + 1, std::vector<bool>(text.size() + 1));
  m[0][0] = true;
  for (size_t p = 1; p <= pattern.size(); ++p) {
    for (size_t t = 0; t <= text.size(); ++t) {
      if (pattern[p - 1] == '*') {
        m[p][t] = m[p - 1][t] || (t > 0 && m[p][t - 1]);
      } else {
        m[p][t] = t > 0 && m[p - 1][t - 1] && pattern[p - 1] == text[t - 1];
      }
    }
  }
  return m[pattern.size()][text.size()];
}

TEST(StarMatch, AgreesWithTheReferenceOnEveryShortPatternAndText) {
  /* Every pattern over {a, b, *} up to 6 long against every text over
  ** {a, b} up to 6 long: overlapping pieces, anchors, runs of stars. */
  auto all = [](const std::string &alphabet, size_t maxLen) {
    std::vector<std::string> out{""};
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].size() == maxLen) continue;
      for (char c : alphabet) out.push_back(out[i] + c);
    }
    return out;
  };
  const std::vector<std::string> patterns = all("ab*", 6), texts = all("ab", 6);
  for (const std::string &p : patterns) {
    for (const std::string &t : texts) {
      ASSERT_EQ(starMatch(p.data(), p.size(), t.data(), t.size(), 0), referenceMatch(p, t))
          << "'" << p << "' vs '" << t << "'";
    }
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

  r = query("SELECT NODE FROM Q7SRV.INODESTS WHERE like('*:7757*', HOSTADDR, '!') ORDER BY NODE");
  ASSERT_FALSE(r.fault) << r.faultString;
  EXPECT_EQ(r.rows.size(), 3u);
}

/* The server's own instr(), replace() and trims answer as SQLite's do. */
TEST_F(DialectServer, InstrReplaceAndTrimAnswerAsTheBuiltIns) {
  const char *const expressions[] = {
      "instr('h\xC3\xA9llo w\xC3\xB6rld', 'l')", "instr('h\xC3\xA9llo', 'o')",
      "instr('abc', '')",        "instr('', 'a')",
      "instr('aaab', 'ab')",     "instr('abc', 'd')",
      "instr(X'010203', X'03')", "instr(12345, 34)",
      "instr(NULL, 'a')",        "instr('abc', NULL)",
      "replace('aaaa', 'aa', 'b')", "replace('aaa', 'aa', 'b')",
      "replace('abc', '', 'x')", "replace('abcabc', 'bc', 'XYZ')",
      "replace('h\xC3\xA9\xC3\xA9', '\xC3\xA9', 'e')", "replace(123, 2, 'x')",
      "replace(NULL, 'a', 'b')", "replace('a', NULL, 'b')",
      "replace('a', 'a', NULL)", "replace('abc', 'abc', '')",
      "trim('  ab  ')", "ltrim('  ab  ')", "rtrim('  ab  ')",
      "trim('xyabyx', 'xy')", "ltrim('xyabyx', 'yx')", "rtrim('xyabyx', 'x')",
      "trim('aaa', 'a')", "trim('abc', '')", "trim('', 'a')", "trim(12321, 1)",
      "trim(NULL)", "trim('a', NULL)", "trim(NULL, 'a')",
      "trim('\xC3\xA9t\xC3\xA9', '\xC3\xA9')", "rtrim('a\xC3\xA9\xC3\xA9', 'e\xC3\xA9')",
      /* Characters of the set cut as SQLite cuts them, tried in order. */
      "length(ltrim(X'C3A9C3A941', X'C3A9C3'))", "length(ltrim(X'C3A9C3A941', X'C3C3A9'))",
      "length(rtrim(X'41C3A9C3A9', X'C3A9C3'))", "length(rtrim(X'41C3A9A9', X'A9C3A9'))",
  };
  sqlite3 *plain = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
  for (const char *e : expressions) {
    SCOPED_TRACE(e);
    const std::string sql = std::string("SELECT ") + e;
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    std::optional<std::string> expected;
    if (sqlite3_column_type(s, 0) != SQLITE_NULL) {
      expected = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    srvtest::Reply r = query(sql);
    ASSERT_FALSE(r.fault) << r.faultString;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0], expected);
  }
  sqlite3_close(plain);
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
