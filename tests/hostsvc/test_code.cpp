/*
** test_code.cpp - message codes left by commands: their reading, which
** catalogue they name, and the fallback for codes that cannot be read.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsvc_support.h"
#include "qexhost.h"

namespace {

using hostsvc_test::capture;
using hostsvc_test::Output;
using hostsvc_test::TempDir;

/* Stand-ins for the two catalogues the file letters name, with texts
** that show exactly which parameters arrived. */
class MessageCodes : public testing::Test {
 protected:
  // The letter S in a code leads to tovaddsystemErr.xml and C to qexcli_msg.xml, so the files must
  // bear exactly these names. The brackets round each placeholder make an empty parameter visible.
  void SetUp() override {
    dir_.write("tovaddsystemErr.xml",
               "<catalog prefix=\"S\">"
               "<message id=\"002E\" severity=\"E\">none</message>"
               "<message id=\"009E\" severity=\"E\">one=[{0}]</message>"
               "<message id=\"006I\" severity=\"I\">two=[{0}][{1}]</message>"
               "<message id=\"017E\" severity=\"E\">three=[{0}][{1}][{2}]</message>"
               "<message id=\"010W\" severity=\"W\">warn=[{0}]</message>"
               "</catalog>");
    dir_.write("qexcli_msg.xml",
               "<catalog prefix=\"C\"><message id=\"014E\" severity=\"E\">session</message>"
               "</catalog>");
    ASSERT_EQ(QEXH_SetCatalogDir(dir_.path().c_str()), QEXH_OK);
  }
  // The directory set in the host stays in force after a test, so it is taken back here, before
  // dir_ is destroyed.
  void TearDown() override { QEXH_SetCatalogDir(nullptr); }

  TempDir dir_;
};

struct CodeCase {
  std::string code;
  int rc;
  bool toStderr;
  std::string line;
};

// A code reads id@letter, optionally followed by a count and that many parameters. The last
// counted parameter takes the rest of the text, further @ signs included: 009E@S@1@a@b@c gives the
// one parameter a@b@c, while 006I@S@2@@ gives two empty ones. A leading zero is accepted, so 01
// means 1.
TEST_F(MessageCodes, ShowTheNamedMessageWithItsParameters) {
  const std::vector<CodeCase> cases = {
      {"002E@S", 1, true, "S002E none"},
      {"002E@S@0", 1, true, "S002E none"},
      {"009E@S@1@node1", 1, true, "S009E one=[node1]"},
      {"009E@S@1@", 1, true, "S009E one=[]"},
      {"009E@S@1@a@b@c", 1, true, "S009E one=[a@b@c]"},
      {"006I@S@2@ab@HP", 0, false, "S006I two=[ab][HP]"},
      {"006I@S@2@ab@x@y@", 0, false, "S006I two=[ab][x@y@]"},
      {"006I@S@2@@", 0, false, "S006I two=[][]"},
      {"017E@S@3@ab@node1@f2", 1, true, "S017E three=[ab][node1][f2]"},
      {"017E@S@3@ab@node1@", 1, true, "S017E three=[ab][node1][]"},
      {"010W@S@1@w", 0, false, "S010W warn=[w]"},
      {"014E@C", 1, true, "C014E session"},
      {"009E@S@01@x", 1, true, "S009E one=[x]"},
  };
  for (const CodeCase &c : cases) {
    SCOPED_TRACE(c.code);
    Output o = capture([&] { return QEXH_DisplayMessageCode(c.code.c_str()); });
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(c.toStderr ? o.err : o.out, c.line + "\n");
    EXPECT_EQ(c.toStderr ? o.out : o.err, "");
  }
}

// Each code breaks that form somewhere, for instance with a count of 2 and only one parameter
// after it. The result is -1, apart from the 0 and 1 that readable codes return, and the line goes
// to stderr.
TEST_F(MessageCodes, UnreadableCodesGiveAFallbackLine) {
  const std::vector<std::string> codes = {
      "",           "009E",          "09E@S",         "009X@S",           "0a9E@S",
      "009E@X",     "009E-S",        "009ES",         "009E@Sx",          "009E@S@",
      "009E@S@x@a", "009E@S@1",      "009E@S@2@only", "009E@S@0@extra",   "009E@S@11@a",
      "009E@S@123@a", "009E@S@-1@a", "009e@S",        "009E@s@1@a"};
  for (const std::string &code : codes) {
    SCOPED_TRACE(code);
    Output o = capture([&] { return QEXH_DisplayMessageCode(code.c_str()); });
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, "Unreadable message code [" + code + "]\n");
    EXPECT_EQ(o.out, "");
  }
  // A null code is shown as (none), whereas the empty code in the list above shows as [].
  Output none = capture([] { return QEXH_DisplayMessageCode(nullptr); });
  EXPECT_EQ(none.rc, -1);
  EXPECT_EQ(none.err, "Unreadable message code [(none)]\n");
}

TEST_F(MessageCodes, BoundsWhatItReadsAndRepeats) {
  /* One byte more than the host's request buffer can hold. */
  std::string huge = "009E@S@1@" + std::string(65536, 'p');
  Output o = capture([&] { return QEXH_DisplayMessageCode(huge.c_str()); });
  EXPECT_EQ(o.rc, -1);
  // rfind with position 0 can match only at the start, so this is a prefix test. The size check
  // after it shows that the repeated code is cut: 65545 bytes went in and fewer than 300 come out.
  EXPECT_EQ(o.err.rfind("Unreadable message code [009E@S@1@ppp", 0), 0u);
  EXPECT_LT(o.err.size(), 300u);

  // These 60009 bytes are still read as a code, so the message is displayed, with its line cut to
  // at most 4096 bytes and the newline.
  std::string longParam = "009E@S@1@" + std::string(60000, 'p');
  Output shown = capture([&] { return QEXH_DisplayMessageCode(longParam.c_str()); });
  EXPECT_EQ(shown.rc, 1);
  EXPECT_EQ(shown.err.rfind("S009E one=[ppp", 0), 0u);
  EXPECT_LE(shown.err.size(), 4097u);
}

// With no message to take a severity from, the last letter of the id decides: 055E gives 1 on
// stderr and 055I gives 0 on stdout. The parameters part is left out when the code carries none.
TEST_F(MessageCodes, AWellFormedCodeForAMissingMessageStillReportsItsSeverity) {
  Output err = capture([] { return QEXH_DisplayMessageCode("055E@S@1@x"); });
  EXPECT_EQ(err.rc, 1);
  EXPECT_EQ(err.err,
            "Message 055E of tovaddsystemErr.xml cannot be shown (the catalogue has no such "
            "message); parameters: [x]\n");
  Output info = capture([] { return QEXH_DisplayMessageCode("055I@C"); });
  EXPECT_EQ(info.rc, 0);
  EXPECT_EQ(info.out,
            "Message 055I of qexcli_msg.xml cannot be shown (the catalogue has no such "
            "message)\n");
}

/* A sibling command's codes use the same letters; S names its own catalogue. */
TEST(CommandCatalog, LetterSNamesTheCatalogueTheHostSet) {
  TempDir dir;
  // Both catalogues hold 001E under different prefixes, so A001E or B001E tells which one was
  // read.
  dir.write("tovaddsystemErr.xml",
            "<catalog prefix=\"A\"><message id=\"001E\" severity=\"E\">add</message></catalog>");
  dir.write("sibling.xml",
            "<catalog prefix=\"B\"><message id=\"001E\" severity=\"E\">sib [{0}]</message></catalog>");
  ASSERT_EQ(QEXH_SetCatalogDir(dir.path().c_str()), QEXH_OK);

  ASSERT_EQ(QEXH_SetCommandCatalog("sibling.xml"), QEXH_OK);
  Output o = capture([] { return QEXH_DisplayMessageCode("001E@S@1@x"); });
  EXPECT_EQ(o.err, "B001E sib [x]\n");

  EXPECT_EQ(QEXH_SetCommandCatalog("../sibling.xml"), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(QEXH_SetCommandCatalog("dir/sibling.xml"), QEXH_ERR_ARGUMENT);
  o = capture([] { return QEXH_DisplayMessageCode("001E@S"); });
  EXPECT_EQ(o.err, "B001E sib [{0}]\n") << "a refused name leaves the catalogue as it was";

  // A null name brings back the default, tovaddsystemErr.xml.
  ASSERT_EQ(QEXH_SetCommandCatalog(nullptr), QEXH_OK);
  o = capture([] { return QEXH_DisplayMessageCode("001E@S"); });
  EXPECT_EQ(o.err, "A001E add\n");
  // There is no fixture here to reset the directory, so the test does it itself.
  QEXH_SetCatalogDir(nullptr);
}

}  // namespace
