/*
** test_display.cpp - catalogue messages and plain text on the console:
** placeholders, streams, fallback lines, file-name refusal, the catalogue
** directory and the cache.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hostsvc_support.h"
#include "qexhost.h"

namespace {

using hostsvc_test::capture;
using hostsvc_test::Output;
using hostsvc_test::TempDir;

// Each message tries something of its own: 001E repeats a placeholder, 003W holds runs of blanks,
// tabs and line ends, 004E uses all ten placeholders from {0} to {9}, and 005I holds braces that
// are not placeholders and must come out unchanged.
const char *kTestCatalog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<catalog prefix=\"TST\">\n"
    "  <message id=\"001E\" severity=\"E\">Node {0} has type {1}; node again {0}.</message>\n"
    "  <message id=\"002I\" severity=\"I\">Info about {0}.</message>\n"
    "  <message id=\"003W\" severity=\"W\">  Warning\n     wrapped   over\tlines.  </message>\n"
    "  <message id=\"004E\" severity=\"E\">Ten: {0}{1}{2}{3}{4}{5}{6}{7}{8}{9}</message>\n"
    "  <message id=\"005I\" severity=\"I\">Braces {x} {} {12} stay.</message>\n"
    "</catalog>\n";

/* Owns a parameter array the way a command builds one. */
struct Params {
  std::vector<std::string> texts;
  // These point into texts, so texts must not change once they are taken, and a copy of the object
  // would still point at the strings of its source.
  std::vector<char *> ptrs;
  explicit Params(std::vector<std::string> t) : texts(std::move(t)) {
    for (std::string &s : texts) ptrs.push_back(&s[0]);
  }
  // An empty list becomes a null array, so the cases without parameters pass null to the host.
  char **data() { return ptrs.empty() ? nullptr : ptrs.data(); }
};

class Display : public testing::Test {
 protected:
  void SetUp() override {
    dir_.write("test.xml", kTestCatalog);
    ASSERT_EQ(QEXH_SetCatalogDir(dir_.path().c_str()), QEXH_OK);
  }
  // Drops the override while dir_ still exists, so that later tests do not look in a deleted
  // directory.
  void TearDown() override { QEXH_SetCatalogDir(nullptr); }

  TempDir dir_;
};

// count is kept apart from params so that a case can pass a number that differs from the entries,
// such as -1 with two of them. A nonzero flag puts the catalogue prefix and the id before the
// text.
struct RenderCase {
  const char *key;
  std::vector<std::string> params;
  int count;
  int flag;
  bool toStderr;
  std::string line;
};

// What follows the @ in a key is not used: 001E@S@2@x@y still shows n1 and ab from the array. A
// placeholder without a parameter stays as written, a count of -1 acts as no parameters, and of 12
// parameters the last two go unshown, as placeholders have one digit. In a value, newline and tab
// become blanks and the escape byte becomes a question mark.
TEST_F(Display, RendersPlaceholdersOnTheStreamOfTheSeverity) {
  const std::vector<RenderCase> cases = {
      {"001E", {"n1", "ab"}, 2, 0, true, "Node n1 has type ab; node again n1."},
      {"001E", {"n1", "ab"}, 2, 1, true, "TST001E Node n1 has type ab; node again n1."},
      {"001E", {"n1", "ab"}, 2, 7, true, "TST001E Node n1 has type ab; node again n1."},
      {"001E@S", {"n1", "ab"}, 2, 0, true, "Node n1 has type ab; node again n1."},
      {"001E@S@2@x@y", {"n1", "ab"}, 2, 0, true, "Node n1 has type ab; node again n1."},
      {"001E", {"n1"}, 1, 0, true, "Node n1 has type {1}; node again n1."},
      {"001E", {"n1", "ab"}, -1, 0, true, "Node {0} has type {1}; node again {0}."},
      {"001E", {"", "a&b <c>"}, 2, 0, true, "Node  has type a&b <c>; node again ."},
      {"002I", {"x"}, 1, 1, false, "TST002I Info about x."},
      {"002I", {"a\x1b[31mb\nc\td"}, 1, 0, false, "Info about a?[31mb c d."},
      {"003W", {}, 0, 0, false, "Warning wrapped over lines."},
      {"004E", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, 12, 0, true,
       "Ten: abcdefghij"},
      {"005I", {"p"}, 1, 0, false, "Braces {x} {} {12} stay."},
  };
  for (const RenderCase &c : cases) {
    Params p(c.params);
    Output o = capture([&] { return displayMsg(c.key, p.data(), "test.xml", 1, c.count, c.flag); });
    SCOPED_TRACE(c.key);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(c.toStderr ? o.err : o.out, c.line + "\n");
    EXPECT_EQ(c.toStderr ? o.out : o.err, "");
  }
}

// A null array counts as no parameters whatever the count says, so the placeholders stay. A null
// entry within the count is a parameter with empty text, so {1} vanishes from the line.
TEST_F(Display, ToleratesMissingParameterArraysAndEntries) {
  Output none = capture([] { return displayMsg("001E", nullptr, "test.xml", 1, 2, 0); });
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.err, "Node {0} has type {1}; node again {0}.\n");

  char first[] = "n1";
  char *withNull[] = {first, nullptr};
  Output hole = capture([&] { return displayMsg("001E", withNull, "test.xml", 1, 2, 0); });
  EXPECT_EQ(hole.err, "Node n1 has type ; node again n1.\n");
}

TEST_F(Display, CapsLongLinesWithoutSplittingCharacters) {
  // Each of these characters takes two bytes, so 3000 of them make 6000 bytes and pass the
  // 4096-byte limit, as the 10000 plain letters do.
  std::string accents;
  for (int i = 0; i < 3000; i++) accents += "\xC3\xA9";
  for (const std::string &param : {std::string(10000, 'x'), accents}) {
    Params p({param});
    Output o = capture([&] { return displayMsg("002I", p.data(), "test.xml", 1, 1, 0); });
    ASSERT_EQ(o.rc, 0);
    // Without this, the index size - 5 further down would wrap round on a shorter line.
    ASSERT_GE(o.out.size(), 5u);
    EXPECT_LE(o.out.size(), 4096u + 1u);
    EXPECT_EQ(o.out.substr(o.out.size() - 4), "...\n");
    // The line ends in three dots and a newline, so the last byte of the kept text sits at size -
    // 5. 0xC3 opens a two-byte character; found there, it would have lost its second byte.
    unsigned char beforeEllipsis = static_cast<unsigned char>(o.out[o.out.size() - 5]);
    EXPECT_NE(beforeEllipsis, 0xC3) << "a character was cut in two";
  }
}

struct FallbackCase {
  const char *key;
  const char *file;
  int source;
  bool toStderr;
  std::string reason;
};

TEST_F(Display, ShowsAFallbackLineWithKeyAndParameters) {
  // The six files break one rule each: an unfinished document, an id used twice, a document type,
  // an unknown severity, an element inside a message, and another root element. Each fault makes
  // the whole file unreadable, not just the message it touches.
  dir_.write("broken.xml", "<catalog><message id=\"001E\" severity=\"E\">cut");
  dir_.write("dup.xml",
             "<catalog><message id=\"001E\" severity=\"E\">a</message>"
             "<message id=\"001E\" severity=\"E\">b</message></catalog>");
  dir_.write("dtd.xml",
             "<!DOCTYPE catalog [<!ENTITY t \"x\">]><catalog>"
             "<message id=\"001E\" severity=\"E\">&t;</message></catalog>");
  dir_.write("severity.xml", "<catalog><message id=\"001E\" severity=\"X\">a</message></catalog>");
  dir_.write("nested.xml", "<catalog><message id=\"001E\" severity=\"E\">a<b/></message></catalog>");
  dir_.write("other.xml", "<messages><message id=\"001E\" severity=\"E\">a</message></messages>");
  // 077I goes to stdout and the others to stderr, because the last letter of the id stands in for
  // the severity. Sources 2 and 0 are refused although test.xml does hold 001E.
  const std::vector<FallbackCase> cases = {
      {"077E", "test.xml", 1, true, "the catalogue has no such message"},
      {"077I@S", "test.xml", 1, false, "the catalogue has no such message"},
      {"001E", "nothere.xml", 1, true, "the catalogue file was not found"},
      {"001E", "broken.xml", 1, true, "the catalogue file cannot be read"},
      {"001E", "dup.xml", 1, true, "the catalogue file cannot be read"},
      {"001E", "dtd.xml", 1, true, "the catalogue file cannot be read"},
      {"001E", "severity.xml", 1, true, "the catalogue file cannot be read"},
      {"001E", "nested.xml", 1, true, "the catalogue file cannot be read"},
      {"001E", "other.xml", 1, true, "the catalogue file cannot be read"},
      {"001E", "test.xml", 2, true, "unknown message source"},
      {"001E", "test.xml", 0, true, "unknown message source"},
  };
  char p0[] = "node1";
  char p1[] = "HP";
  char *params[] = {p0, p1};
  for (const FallbackCase &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.file);
    Output o = capture([&] { return displayMsg(c.key, params, c.file, c.source, 2, 1); });
    // Keeps the part before the @, as the fallback line does: 077I@S gives a length of 4 and so
    // 077I.
    std::string id(c.key, std::string(c.key).find('@') == std::string::npos
                              ? std::string(c.key).size()
                              : std::string(c.key).find('@'));
    EXPECT_EQ(o.rc, -1);
    std::string shown = c.toStderr ? o.err : o.out;
    if (std::string(c.reason) == "the catalogue file was not found") {
      /* The first miss of a catalogue is warned about, on stderr. */
      const std::string warning = std::string("Warning: the message catalogue ") + c.file +
                                  " is missing from " + dir_.path();
      // The warning comes ahead of the fallback line on the same stream, so it is checked as a
      // prefix and then cut off with its newline, which leaves one line for the common comparison.
      ASSERT_EQ(shown.rfind(warning, 0), 0u) << shown;
      shown.erase(0, shown.find('\n') + 1);
    }
    EXPECT_EQ(shown, "Message " + id + " of " + c.file + " cannot be shown (" + c.reason +
                         "); parameters: [node1] [HP]\n");
    EXPECT_EQ(c.toStderr ? o.out : o.err, "");
  }
  // This is a second miss of nothere.xml with another id: the warning belongs to the catalogue,
  // not to the message. The loop above must have run first, as it uses up the one warning.
  Output again = capture([&] { return displayMsg("002E", params, "nothere.xml", 1, 2, 1); });
  EXPECT_EQ(again.err.find("Warning"), std::string::npos) << "warned twice: " << again.err;
}

/* What a catalogue may hold around its messages, and what makes the whole
** file unreadable: each file holds message 001E or fails to be read. */
TEST_F(Display, ReadsCataloguesByTheirContentNotTheirSpelling) {
  const std::string m = "<message id=\"001E\" severity=\"E\">";
  // One character more than the longest text accepted, 2048.
  const std::string longText(2049, 'x');
  const struct {
    const char *what;
    std::string catalog;
    const char *shown; /* the line shown, or nullptr: the file cannot be read */
  } cases[] = {
      {"references in the text", "<catalog>" + m + "a&amp;b &lt;&#65;&#x42;&gt;</message></catalog>",
       "001E a&b <AB>"},
      {"CDATA, comments and instructions in the text",
       "<catalog>" + m + "a<![CDATA[<b>]]><!-- c --><?pi x?>d</message></catalog>", "001E a<b>d"},
      {"comments, instructions and blank CDATA beside the messages",
       "<?xml version=\"1.0\"?><!-- top --><catalog> <!-- c --> <?pi?><![CDATA[ \n ]]>" + m +
           "t</message>\n</catalog><!-- end -->",
       "001E t"},
      {"references in the attributes",
       "<catalog prefix=\"&#84;S\"><message id=\"&#48;01E\" severity=\"&#69;\">t</message>"
       "</catalog>",
       "TS001E t"},
      {"an attribute in a namespace is not the id",
       "<catalog xmlns:a=\"urn:a\"><message a:id=\"001E\" id=\"001E\" severity=\"E\">t"
       "</message></catalog>",
       "001E t"},
      {"longest text", "<catalog>" + m + std::string(2048, 'x') + "</message></catalog>",
       nullptr /* set below */},
      {"empty text", "<catalog>" + m + "</message></catalog>", "001E "},
      {"text too long", "<catalog>" + m + longText + "</message></catalog>", nullptr},
      {"text beside the messages", "<catalog>x" + m + "t</message></catalog>", nullptr},
      {"a reference beside the messages", "<catalog>&#32;" + m + "t</message></catalog>", "001E t"},
      {"text in CDATA beside the messages", "<catalog><![CDATA[x]]>" + m + "t</message></catalog>",
       nullptr},
      {"catalogue in a namespace", "<catalog xmlns=\"urn:x\">" + m + "t</message></catalog>",
       nullptr},
      {"message in a namespace",
       "<catalog xmlns:q=\"urn:q\"><q:message id=\"001E\" severity=\"E\">t</q:message>"
       "</catalog>",
       nullptr},
      {"id only in a namespace",
       "<catalog xmlns:a=\"urn:a\"><message a:id=\"001E\" severity=\"E\">t</message></catalog>",
       nullptr},
      {"no severity", "<catalog><message id=\"001E\">t</message></catalog>", nullptr},
      {"id that is no id", "<catalog><message id=\"00-1E\" severity=\"E\">t</message></catalog>",
       nullptr},
      {"prefix too long", "<catalog prefix=\"ABCDEFGHI\">" + m + "t</message></catalog>", nullptr},
      {"another element", "<catalog>" + m + "t</message><note/></catalog>", nullptr},
      {"a later message broken",
       "<catalog>" + m + "t</message><message id=\"002E\">u</message></catalog>", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Every case is written under the same name, so each result also depends on the host taking up
    // the new content rather than that of the case before.
    dir_.write("case.xml", c.catalog);
    Output o = capture([] { return displayMsg("001E", nullptr, "case.xml", 1, 0, 1); });
    // The longest text is recognised by its label, so a change to the label in the list has to be
    // made here too, or the case would be taken for an unreadable file.
    const bool longest = std::string(c.what) == "longest text";
    if (c.shown != nullptr || longest) {
      EXPECT_EQ(o.rc, 0);
      // 2048 characters after the id and its blank make 2053 bytes, below the 4096 at which a line
      // is cut, so the text must arrive whole. An empty text leaves just the id and the blank.
      EXPECT_EQ(o.err, (longest ? "001E " + std::string(2048, 'x') : std::string(c.shown)) + "\n");
    } else {
      EXPECT_EQ(o.rc, -1);
      EXPECT_NE(o.err.find("the catalogue file cannot be read"), std::string::npos) << o.err;
    }
  }
}

TEST_F(Display, UnreadableKeysFallBackWithoutCrashing) {
  // No id can be taken from these: a null key, an empty one, nothing before the @, a blank inside,
  // and 26 letters in a row. The fallback line goes to stderr for all of them.
  const std::vector<const char *> keys = {nullptr, "", "@S", "0 1E", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
  for (const char *key : keys) {
    SCOPED_TRACE(key != nullptr ? key : "(null)");
    Output o = capture([&] { return displayMsg(key, nullptr, "test.xml", 1, 0, 1); });
    EXPECT_EQ(o.rc, -1);
    EXPECT_NE(o.err.find("the message key is not readable"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Display, RefusesCatalogueNamesThatAreNotPlainFileNames) {
  /* A real catalogue where "../test.xml" would lead must still not be read. */
  TempDir outer;
  outer.write("test.xml", kTestCatalog);
  std::string inner = outer.path() + "/inner";
  ASSERT_TRUE(std::filesystem::create_directory(inner));
  // The host is pointed at the empty inner directory, so ../test.xml and the absolute path both
  // lead to an existing file that holds 001E. Opening either would give 0 instead of -1.
  ASSERT_EQ(QEXH_SetCatalogDir(inner.c_str()), QEXH_OK);
  std::string absolute = outer.path() + "/test.xml";
  std::string tooLong(300, 'a');
  // Two dots are refused anywhere in a name, so a..b.xml is turned down although it leads to no
  // other directory. A name of 300 letters is refused for its length alone.
  const std::vector<const char *> names = {"../test.xml", "inner/../test.xml", absolute.c_str(),
                                           "..",          "a..b.xml",          "",
                                           nullptr,       tooLong.c_str(),     "back\\slash.xml",
                                           "tab\tname.xml"};
  for (const char *name : names) {
    SCOPED_TRACE(name != nullptr ? name : "(null)");
    Output o = capture([&] { return displayMsg("001E", nullptr, name, 1, 0, 0); });
    EXPECT_EQ(o.rc, -1);
    EXPECT_NE(o.err.find("the catalogue name is not a plain file name"), std::string::npos)
        << o.err;
  }
}

TEST_F(Display, ReadsACatalogueAgainWhenItChanges) {
  // This first display makes the host read the file; without it, the one after the rewrite would
  // be a plain first reading and prove nothing about a change.
  Output before = capture([] { return displayMsg("002I", nullptr, "test.xml", 1, 0, 0); });
  EXPECT_EQ(before.out, "Info about {0}.\n");
  dir_.write("test.xml",
             "<catalog><message id=\"002I\" severity=\"I\">Changed text, longer than before."
             "</message></catalog>");
  Output after = capture([] { return displayMsg("002I", nullptr, "test.xml", 1, 0, 0); });
  EXPECT_EQ(after.out, "Changed text, longer than before.\n");
}

TEST_F(Display, ServesManyCataloguesThroughItsBoundedCache) {
  // Round 0 writes and shows twenty files, and round 1 shows them again without writing. A file
  // dropped from the cache in between has to be read again, and mixed-up entries would show the
  // wrong number.
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 20; i++) {
      std::string file = "cat" + std::to_string(i) + ".xml";
      if (round == 0) {
        dir_.write(file, "<catalog><message id=\"001I\" severity=\"I\">catalogue " +
                             std::to_string(i) + "</message></catalog>");
      }
      Output o = capture([&] { return displayMsg("001I", nullptr, file.c_str(), 1, 0, 0); });
      EXPECT_EQ(o.out, "catalogue " + std::to_string(i) + "\n");
    }
  }
}

// displayCliXmlMsg takes no flag and no source: the id leads the text without being asked for, and
// the last argument is the number of parameters.
TEST_F(Display, DeployMessagesShowTheirIdAndDefaultToTheDeployCatalogue) {
  dir_.write("qex_ctrl_msg.xml",
             "<catalog><message id=\"DPL1001E\" severity=\"E\">Deploy of {0} to {1} failed: {2}."
             "</message><message id=\"DPL1099E\" severity=\"E\">Refused.</message></catalog>");
  Params p({"ab", "node1", "disk full"});
  Output named = capture([&] { return displayCliXmlMsg("DPL1001E", p.data(), "qex_ctrl_msg.xml", 3); });
  EXPECT_EQ(named.rc, 0);
  EXPECT_EQ(named.err, "DPL1001E Deploy of ab to node1 failed: disk full.\n");
  // A null file name stands for qex_ctrl_msg.xml, and the fallback line further down gives that
  // name too.
  Output byDefault = capture([] { return displayCliXmlMsg("DPL1099E", nullptr, nullptr, 0); });
  EXPECT_EQ(byDefault.err, "DPL1099E Refused.\n");
  Output unknown = capture([&] { return displayCliXmlMsg("DPL4242E", p.data(), nullptr, 3); });
  EXPECT_EQ(unknown.rc, -1);
  EXPECT_EQ(unknown.err,
            "Message DPL4242E of qex_ctrl_msg.xml cannot be shown (the catalogue has no such "
            "message); parameters: [ab] [node1] [disk full]\n");
}

TEST(CatalogDir, OverrideBeatsEnvironmentWhichBeatsTheBuiltInDirectory) {
  TempDir a, b;
  a.write("where.xml", "<catalog><message id=\"001I\" severity=\"I\">from A</message></catalog>");
  b.write("where.xml", "<catalog><message id=\"001I\" severity=\"I\">from B</message></catalog>");
  const char *saved = getenv("QEX_MSG_DIR");
  // Copied at once, because the setenv below may change or free the text that getenv pointed at.
  std::string savedValue = saved != nullptr ? saved : "";

  // The variable names B while the override names A, so the text from A can appear only if the
  // override wins.
  setenv("QEX_MSG_DIR", b.path().c_str(), 1);
  ASSERT_EQ(QEXH_SetCatalogDir(a.path().c_str()), QEXH_OK);
  EXPECT_EQ(capture([] { return displayMsg("001I", nullptr, "where.xml", 1, 0, 0); }).out,
            "from A\n");
  ASSERT_EQ(QEXH_SetCatalogDir(nullptr), QEXH_OK);
  EXPECT_EQ(capture([] { return displayMsg("001I", nullptr, "where.xml", 1, 0, 0); }).out,
            "from B\n");
  unsetenv("QEX_MSG_DIR");
  Output builtIn = capture([] { return displayMsg("001I", nullptr, "where.xml", 1, 0, 0); });
  EXPECT_EQ(builtIn.rc, -1);
  EXPECT_NE(builtIn.out.find("the catalogue file was not found"), std::string::npos);
  // This needs a tovaddsystemErr.xml with a message 099E in the built-in directory, so it depends
  // on the catalogues installed there.
  EXPECT_EQ(capture([] { return displayMsg("099E", nullptr, "tovaddsystemErr.xml", 1, 0, 0); }).rc,
            0);

  if (saved != nullptr) setenv("QEX_MSG_DIR", savedValue.c_str(), 1);
}

// Null is no error, as it means that there is no override; an empty text or one of 5000 characters
// is refused.
TEST(CatalogDir, RefusesEmptyAndOverlongDirectories) {
  EXPECT_EQ(QEXH_SetCatalogDir(""), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(QEXH_SetCatalogDir(std::string(5000, 'd').c_str()), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(QEXH_SetCatalogDir(nullptr), QEXH_OK);
}

struct ResourceCase {
  std::vector<std::string> texts;
  int a;
  int b;
  std::vector<std::string> second;
  int c;
  int rc;
  std::string out;
  std::string err;
};

// The texts are joined with the entry of the second array, or with one blank when there is none,
// and a newline is added unless the text already ends in one. Line ends inside a text are kept,
// unlike in displayMsg, while the bell byte becomes a question mark. Refused are text counts of 0
// and 65, a negative second count, a second count of 1 with a null array, and stream 2; nothing is
// printed then.
TEST(ResourceData, PrintsTextsWithTheSeparatorOnTheChosenStream) {
  const std::vector<ResourceCase> cases = {
      {{"Deployment started"}, 1, 1, {" "}, 0, QEXH_OK, "Deployment started\n", ""},
      {{"line one\nline two\n"}, 1, 1, {" "}, 0, QEXH_OK, "line one\nline two\n", ""},
      {{"a", "b", "c"}, 3, 1, {", "}, 0, QEXH_OK, "a, b, c\n", ""},
      {{"a", "b"}, 2, 0, {}, 0, QEXH_OK, "a b\n", ""},
      {{"to stderr"}, 1, 1, {" "}, 1, QEXH_OK, "", "to stderr\n"},
      {{"bell\a"}, 1, 1, {" "}, 0, QEXH_OK, "bell?\n", ""},
      {{"x"}, 0, 1, {" "}, 0, QEXH_ERR_ARGUMENT, "", ""},
      {{"x"}, 65, 1, {" "}, 0, QEXH_ERR_ARGUMENT, "", ""},
      {{"x"}, 1, -1, {" "}, 0, QEXH_ERR_ARGUMENT, "", ""},
      {{"x"}, 1, 1, {}, 0, QEXH_ERR_ARGUMENT, "", ""},
      {{"x"}, 1, 1, {" "}, 2, QEXH_ERR_ARGUMENT, "", ""},
  };
  for (const ResourceCase &rc : cases) {
    Params texts(rc.texts);
    Params second(rc.second);
    char **textArray = texts.data();
    char **secondArray = second.data();
    Output o = capture([&] {
      return vOutputResourceData(&textArray, 42, rc.a, rc.b, &secondArray, rc.c);
    });
    SCOPED_TRACE(rc.texts.empty() ? "" : rc.texts[0]);
    EXPECT_EQ(o.rc, rc.rc);
    EXPECT_EQ(o.out, rc.out);
    EXPECT_EQ(o.err, rc.err);
  }
}

TEST(ResourceData, RefusesMissingArrays) {
  char **none = nullptr;
  // Here the address of the array is null; the second call passes a valid address that holds a
  // null array. Both are refused.
  Output o = capture([&] { return vOutputResourceData(nullptr, 0, 1, 1, nullptr, 0); });
  EXPECT_EQ(o.rc, QEXH_ERR_ARGUMENT);
  o = capture([&] { return vOutputResourceData(&none, 0, 1, 1, nullptr, 0); });
  EXPECT_EQ(o.rc, QEXH_ERR_ARGUMENT);
  EXPECT_EQ(o.out, "");
}

}  // namespace

namespace {

struct Sunk {
  std::string id, text;
  char severity;
};

// Copies id and text into strings during the call, so the records stay valid whatever the host
// does with its buffers later. context is the pointer given to QEXH_SetMessageSink and must point
// at a vector of Sunk.
void Collect(const char *id, char severity, const char *text, void *context) {
  static_cast<std::vector<Sunk> *>(context)->push_back(Sunk{id, text, severity});
}

// Four calls give five messages, because the absent catalogue brings two. That count needs this to
// be the first miss of absent.xml, as a repeated miss brings no warning.
TEST_F(Display, SinkTakesMessagesInPlaceOfTheConsole) {
  std::vector<Sunk> sunk;
  QEXH_SetMessageSink(Collect, &sunk);
  Params p({"node1", "ab"});
  Output o = capture([&] {
    displayMsg("001E", p.data(), "test.xml", QEXH_SOURCE_COMMAND, 2, 0);
    displayMsg("002I", p.data(), "test.xml", QEXH_SOURCE_COMMAND, 1, 1);
    displayMsg("009E", p.data(), "absent.xml", QEXH_SOURCE_COMMAND, 1, 1);
    return QEXH_DisplayMessageCode("");
  });
  // Removed before the first ASSERT, since one that fails returns at once and would leave the host
  // with a pointer to the destroyed vector.
  QEXH_SetMessageSink(nullptr, nullptr);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  ASSERT_EQ(sunk.size(), 5u);
  // The id comes with its prefix and apart from the text, whether the flag is 0, as here, or 1, as
  // in the second call.
  EXPECT_EQ(sunk[0].id, "TST001E");
  EXPECT_EQ(sunk[0].severity, 'E');
  EXPECT_EQ(sunk[0].text, "Node node1 has type ab; node again node1.");
  EXPECT_EQ(sunk[1].id, "TST002I");
  EXPECT_EQ(sunk[1].severity, 'I');
  /* The missing catalogue: its warning, then the fallback line. */
  EXPECT_EQ(sunk[2].id, "");
  EXPECT_EQ(sunk[2].severity, 'W');
  EXPECT_NE(sunk[2].text.find("absent.xml is missing"), std::string::npos);
  EXPECT_EQ(sunk[3].id, "009E");
  EXPECT_NE(sunk[3].text.find("cannot be shown"), std::string::npos);
  EXPECT_EQ(sunk[4].severity, 'E');
  EXPECT_NE(sunk[4].text.find("Unreadable message code"), std::string::npos) << sunk[4].text;

  Output after = capture([&] { return displayMsg("002I", p.data(), "test.xml", 1, 1, 1); });
  EXPECT_EQ(after.out, "TST002I Info about node1.\n") << "the console is back";
  EXPECT_EQ(sunk.size(), 5u);
}

}  // namespace
