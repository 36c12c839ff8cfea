/*
** test_catalogs.cpp - the catalogues the build ships: every message that
** a command or the deploy component names exists, has the right severity
** and uses exactly the parameters its code carries.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsvc_support.h"
#include "qexhost.h"

namespace {

using hostsvc_test::capture;
using hostsvc_test::Output;

// One expected message: the catalogue file, the prefix printed before the id, and the id, whose
// last letter gives the severity.
struct Shipped {
  const char *file;
  // Empty where the id already carries its whole printed name, as with DPL1001E.
  const char *prefix;
  const char *id;
  int params;  /* how many parameters the text must show */
};

// A message whose parameters change in a catalogue needs the same change in its count here; a
// count too low fails on the extra parameter, one too high on a missing one.
const Shipped kShipped[] = {
    {"tovaddsystemErr.xml", "QEXA", "001E", 0}, {"tovaddsystemErr.xml", "QEXA", "002E", 0},
    {"tovaddsystemErr.xml", "QEXA", "005E", 1}, {"tovaddsystemErr.xml", "QEXA", "006I", 1},
    {"tovaddsystemErr.xml", "QEXA", "008E", 0}, {"tovaddsystemErr.xml", "QEXA", "009E", 1},
    {"tovaddsystemErr.xml", "QEXA", "010I", 1}, {"tovaddsystemErr.xml", "QEXA", "011E", 0},
    {"tovaddsystemErr.xml", "QEXA", "012E", 0}, {"tovaddsystemErr.xml", "QEXA", "013E", 1},
    {"tovaddsystemErr.xml", "QEXA", "014E", 1}, {"tovaddsystemErr.xml", "QEXA", "015E", 1},
    {"tovaddsystemErr.xml", "QEXA", "016E", 2}, {"tovaddsystemErr.xml", "QEXA", "017E", 3},
    {"tovaddsystemErr.xml", "QEXA", "018E", 1}, {"tovaddsystemErr.xml", "QEXA", "019E", 0},
    {"tovaddsystemErr.xml", "QEXA", "020E", 0}, {"tovaddsystemErr.xml", "QEXA", "021E", 1},
    {"tovaddsystemErr.xml", "QEXA", "099E", 0},
    {"tovsiblingErr.xml", "QEXS", "001E", 0},   {"tovsiblingErr.xml", "QEXS", "002E", 0},
    {"tovsiblingErr.xml", "QEXS", "005E", 1},   {"tovsiblingErr.xml", "QEXS", "008E", 0},
    {"tovsiblingErr.xml", "QEXS", "009E", 1},   {"tovsiblingErr.xml", "QEXS", "010E", 0},
    {"tovsiblingErr.xml", "QEXS", "013E", 1},   {"tovsiblingErr.xml", "QEXS", "014E", 1},
    {"tovsiblingErr.xml", "QEXS", "015E", 1},   {"tovsiblingErr.xml", "QEXS", "020E", 0},
    {"tovsiblingErr.xml", "QEXS", "021I", 3},   {"tovsiblingErr.xml", "QEXS", "022I", 3},
    {"tovsiblingErr.xml", "QEXS", "023E", 1},   {"tovsiblingErr.xml", "QEXS", "024E", 1},
    {"tovsiblingErr.xml", "QEXS", "025E", 0},   {"tovsiblingErr.xml", "QEXS", "026I", 1},
    {"tovsiblingErr.xml", "QEXS", "027I", 1},   {"tovsiblingErr.xml", "QEXS", "028E", 1},
    {"tovsiblingErr.xml", "QEXS", "029E", 1},   {"tovsiblingErr.xml", "QEXS", "030E", 1},
    {"tovsiblingErr.xml", "QEXS", "031E", 1},   {"tovsiblingErr.xml", "QEXS", "099E", 0},
    {"qexcli_msg.xml", "QEXC", "001E", 1},      {"qexcli_msg.xml", "QEXC", "002E", 1},
    {"qexcli_msg.xml", "QEXC", "003E", 1},      {"qexcli_msg.xml", "QEXC", "014E", 0},
    {"qex_ctrl_msg.xml", "", "DPL1001E", 3},    {"qex_ctrl_msg.xml", "", "DPL1005E", 2},
    {"qex_ctrl_msg.xml", "", "DPL1006E", 2},    {"qex_ctrl_msg.xml", "", "DPL1014E", 2},
    {"qex_ctrl_msg.xml", "", "DPL1019E", 1},    {"qex_ctrl_msg.xml", "", "DPL1024E", 2},
    {"qex_ctrl_msg.xml", "", "DPL1025E", 2},    {"qex_ctrl_msg.xml", "", "DPL1026E", 2},
    {"qex_ctrl_msg.xml", "", "DPL1097E", 3},    {"qex_ctrl_msg.xml", "", "DPL1098E", 2},
    {"qex_ctrl_msg.xml", "", "DPL1099E", 1},
    {"qex_ctrl_msg.xml", "", "DPL1040I", 1},
};

class ShippedCatalogs : public testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no message is looked up
  // in another directory.
  void SetUp() override { ASSERT_EQ(QEXH_SetCatalogDir(QEXH_TEST_MSG_DIR), QEXH_OK); }
  void TearDown() override { QEXH_SetCatalogDir(nullptr); }
};

TEST_F(ShippedCatalogs, HoldEveryMessageWithItsParameters) {
  for (const Shipped &s : kShipped) {
    SCOPED_TRACE(std::string(s.file) + " " + s.id);
    /* One parameter more than the code carries: it must not show up. */
    std::vector<std::string> texts;
    // displayMsg takes an array of writable char pointers, so the strings in texts own the
    // characters and must outlive the call.
    std::vector<char *> params;
    // The loop runs to s.params inclusive: a message with 2 parameters gets <P0>, <P1> and the
    // surplus <P2>. The markers differ, so each can be found in the output on its own.
    for (int i = 0; i <= s.params; i++) texts.push_back("<P" + std::to_string(i) + ">");
    // The pointers are taken only after texts is complete, because a push_back that reallocates
    // the vector would leave earlier ones dangling.
    for (std::string &t : texts) params.push_back(&t[0]);
    Output o = capture([&] {
      return displayMsg(s.id, params.data(), s.file, QEXH_SOURCE_COMMAND, s.params + 1, 1);
    });
    ASSERT_EQ(o.rc, 0) << o.out << o.err;
    bool error = std::string(s.id).back() == 'E';
    const std::string &line = error ? o.err : o.out;
    EXPECT_EQ(error ? o.out : o.err, "");
    // rfind with position 0 can match only at the very start, so the line has to begin with, for
    // example, "QEXA001E " including the blank.
    EXPECT_EQ(line.rfind(std::string(s.prefix) + s.id + " ", 0), 0u) << line;
    for (int i = 0; i < s.params; i++) {
      EXPECT_NE(line.find(texts[i]), std::string::npos) << "parameter " << i << ": " << line;
    }
    // texts[s.params] is the surplus marker; finding it means that the catalogue text uses a
    // parameter the table does not list.
    EXPECT_EQ(line.find(texts[s.params]), std::string::npos) << "extra parameter: " << line;
    // An opening brace in the output is taken for a placeholder that was not replaced, so these
    // messages cannot contain a literal one.
    EXPECT_EQ(line.find('{'), std::string::npos) << "placeholder left: " << line;
  }
}

TEST_F(ShippedCatalogs, GiveTheStartFailuresDistinctReasons) {
  std::vector<std::string> lines;
  // The ids are shown without parameters, so any difference between the lines comes from the
  // catalogue texts themselves.
  for (const char *id : {"DPL1024E", "DPL1025E", "DPL1026E"}) {
    Output o = capture([&] { return displayCliXmlMsg(id, nullptr, "qex_ctrl_msg.xml", 0); });
    ASSERT_EQ(o.rc, 0);
    // Cuts off the id before comparing, as the three ids differ anyway and would hide identical
    // texts. A line without a blank would make substr throw, which also fails the test.
    lines.push_back(o.err.substr(o.err.find(' ')));
  }
  // All three pairs are compared, since two unequal neighbours would still allow the first and
  // third to match.
  EXPECT_NE(lines[0], lines[1]);
  EXPECT_NE(lines[1], lines[2]);
  EXPECT_NE(lines[0], lines[2]);
}

}  // namespace
