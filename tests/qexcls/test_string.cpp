/*
** test_string.cpp - QEX::String and QEX::CharStar: copies, find, substr,
** ASCII case conversion, comparison and null texts.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agt_cfg/qexstring.h"

namespace {

TEST(String, FindAtOrAfterAPosition) {
  struct Case {
    const char *text;
    const char *what;
    unsigned from;
    unsigned expected;
  };
  const unsigned none = QEX::String::NOT_FOUND;
  // An empty text is found wherever the search starts, even at the end of "abc" (position 3). A
  // start beyond the end finds nothing, and the start itself counts as a match: "aa" from 1 in
  // "aaa" gives 1.
  const std::vector<Case> cases = {
      {"abcabc", "bc", 0, 1}, {"abcabc", "bc", 2, 4},  {"abcabc", "abcabc", 0, 0},
      {"abcabc", "abcabcd", 0, none}, {"abc", "x", 0, none}, {"abc", "C", 0, none},
      {"abc", "", 0, 0},      {"abc", "", 3, 3},       {"abc", "a", 4, none},
      {"", "", 0, 0},         {"", "a", 0, none},      {"aaa", "aa", 1, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(QEX::String(c.text).find(QEX::String(c.what), c.from), c.expected)
        << '"' << c.text << "\".find(\"" << c.what << "\", " << c.from << ")";
  }
  // NOT_FOUND has all bits set, so callers that keep the result in an int can test for -1.
  EXPECT_EQ(static_cast<int>(QEX::String("abc").find(QEX::String("z"))), -1);
}

TEST(String, SubstrClampsToTheText) {
  struct Case {
    unsigned pos;
    unsigned len;
    const char *expected;
  };
  // From position 3 only two characters are left, so the huge length gives "lo"; adding it to the
  // position would wrap to 2. A position at or past the end gives an empty text and is not an
  // error.
  const std::vector<Case> cases = {
      {1, 3, "ell"}, {0, 100, "hello"}, {3, 0xFFFFFFFFu, "lo"}, {2, 0, ""}, {5, 1, ""}, {9, 1, ""},
  };
  const QEX::String hello("hello");
  for (const Case &c : cases) {
    QEX::String part = hello.substr(c.pos, c.len);
    EXPECT_EQ(part, c.expected) << c.pos << "," << c.len;
    // The length is that of the clamped part, not the one asked for.
    EXPECT_EQ(part.length(), std::strlen(c.expected));
  }
  EXPECT_EQ(hello, "hello");
}

TEST(String, CaseConversionTouchesOnlyAsciiLetters) {
  // '@' and '[' stand right next to A and Z in ASCII, and '`' and '{' next to a and z, so a range
  // that is off by one would change them. The two byte pairs are one accented letter in both cases
  // in UTF-8 and must stay as they are.
  const char *mixed = "aBc\xC3\xA9\xC3\x89Z1-[`{@";
  QEX::String s(mixed);
  QEX::String &lowered = s.toLower();
  EXPECT_EQ(&lowered, &s);
  EXPECT_EQ(s, "abc\xC3\xA9\xC3\x89z1-[`{@");
  EXPECT_EQ(&s.toUpper(), &s);
  EXPECT_EQ(s, "ABC\xC3\xA9\xC3\x89Z1-[`{@");
  EXPECT_EQ(s.length(), std::strlen(mixed));
}

TEST(String, AssignmentCopiesAndSurvivesSelfUse) {
  QEX::String a("first");
  QEX::String b(a);
  a.assign("second");
  EXPECT_EQ(b, "first");

  QEX::String &self = a;
  EXPECT_EQ(&(a = self), &a);
  EXPECT_EQ(a, "second");
  EXPECT_EQ(&a.assign(self), &a);
  EXPECT_EQ(a, "second");
  // The source lies inside the text being replaced, so the characters must be copied or moved
  // before the old storage is given up: "second" from 3 on is "ond".
  a.assign(a.data() + 3);
  EXPECT_EQ(a, "ond");
  a.assign(a.substr(1, 1));
  EXPECT_EQ(a, "n");

  b = a;
  EXPECT_EQ(b, a);
  // Equal texts in separate storage, so changing one cannot show in the other.
  EXPECT_NE(b.data(), a.data());
}

/* Texts on both sides of the length that still fits inside the object. */
TEST(String, CopiesMovesAndSelfUseAtEveryLength) {
  // Strings short enough are kept inside the object and longer ones on the heap, so copy, move and
  // self-use take different paths on either side of the limit.
  for (unsigned length : {0u, 1u, 22u, 23u, 24u, 25u, 100u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'x');
    QEX::String a(text.c_str());
    QEX::String copy(a);
    EXPECT_EQ(copy, text.c_str());
    // Holds for short texts as well, where each object points into itself; a pointer taken over
    // from the source would be wrong there.
    EXPECT_NE(copy.data(), a.data());

    QEX::String moved(std::move(a));
    EXPECT_EQ(moved, text.c_str());
    EXPECT_EQ(moved.length(), length);
    // The emptied string stays usable, and further down it is assigned a new text.
    EXPECT_TRUE(a.empty()) << "a moved-from string is left empty";
    EXPECT_STREQ(a.data(), "");

    // The target starts with a long text, so the move must also deal with storage it already has.
    QEX::String target("something else entirely, and long enough for the heap");
    target = std::move(moved);
    EXPECT_EQ(target, text.c_str());
    EXPECT_TRUE(moved.empty());
    QEX::String &self = target;
    // Emptying the source after the move, as done for other strings, would lose the text here.
    target = std::move(self);
    EXPECT_EQ(target, text.c_str()) << "moving into itself keeps the text";

    /* A tail of its own text, short or long, assigned back to itself. */
    QEX::String grown((text + "tail-of-thirty-characters-long").c_str());
    grown.assign(grown.data() + length);
    EXPECT_EQ(grown, "tail-of-thirty-characters-long");
    // Drops the eight characters of "tail-of-" and leaves 22, again read from the string's own
    // storage.
    grown.assign(grown.data() + 8);
    EXPECT_EQ(grown, "thirty-characters-long");
    a.assign(copy);
    EXPECT_EQ(a, copy);
    EXPECT_EQ(a.substr(0, length), copy);
  }
}

TEST(String, NullReadsAsEmpty) {
  // The cast selects the constructor for const char *.
  QEX::String fromNull(static_cast<const char *>(nullptr));
  EXPECT_TRUE(fromNull.empty());
  EXPECT_STREQ(fromNull.data(), "");
  QEX::String s("text");
  s.assign(static_cast<const char *>(nullptr));
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.length(), 0u);
  EXPECT_TRUE(QEX::String() == "");
  // Comparing with null treats it as an empty text, in line with construction and assignment.
  EXPECT_TRUE(QEX::String() == static_cast<const char *>(nullptr));
}

TEST(String, EqualityIsExact) {
  struct Case {
    const char *left;
    const char *right;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"abc", "abc", true}, {"abc", "ABC", false}, {"abc", "ab", false},
      {"ab", "abc", false}, {"", "", true},        {"\xC3\xA9", "\xC3\xA9", true},
  };
  // Both comparisons, with a plain text and with another String, must agree. The table has a
  // prefix on either side, so looking only at the shorter length would not pass.
  for (const Case &c : cases) {
    EXPECT_EQ(QEX::String(c.left) == c.right, c.equal) << c.left << " vs " << c.right;
    EXPECT_EQ(QEX::String(c.left) == QEX::String(c.right), c.equal) << c.left << " vs " << c.right;
  }
}

TEST(CharStar, HoldsItsOwnCopy) {
  QEX::String s("held");
  QEX::CharStar holder = s.c_str();
  // The holder was filled from this string's storage, so its text must survive the change.
  s.assign("changed");
  EXPECT_STREQ(static_cast<char *>(holder), "held");

  QEX::CharStar copy(holder);
  QEX::CharStar other("other");
  other = holder;
  EXPECT_STREQ(static_cast<char *>(copy), "held");
  EXPECT_STREQ(static_cast<char *>(other), "held");
  EXPECT_NE(static_cast<char *>(other), static_cast<char *>(holder));
  QEX::CharStar &self = other;
  other = self;
  EXPECT_STREQ(static_cast<char *>(other), "held");

  // Null becomes an empty text, so the converted pointer can be used without a test.
  QEX::CharStar none(nullptr);
  EXPECT_STREQ(static_cast<char *>(none), "");
}

}  // namespace
