/*
** test_table.cpp - result tables of the commands: aligned text and the JSON
** array the host's JSON output asks for.
*/
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "hostsvc_support.h"
#include "qexhost.h"

namespace {

using hostsvc_test::capture;
using hostsvc_test::Output;

const char *const HEADINGS[] = {"NAME", "TYPE", "ONLINE"};
const char *const CELLS[] = {"node1", "GN", "Y", "node1:AB", nullptr, "N", "n\xC3\xA9", "ZA", "Y"};

class Tables : public testing::Test {
 protected:
  void TearDown() override { QEXH_SetOutputFormat(QEXH_FORMAT_TEXT); }
};

TEST_F(Tables, TextAlignsEachColumnToItsWidestCell) {
  Output o = capture([] { return QEXH_ShowTable(HEADINGS, 3, CELLS, 3); });
  EXPECT_EQ(o.rc, QEXH_OK);
  EXPECT_EQ(o.out,
            "NAME      TYPE  ONLINE\n"
            "node1     GN    Y\n"
            "node1:AB        N\n"
            "n\xC3\xA9        ZA    Y\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(Tables, TextWithoutRowsShowsTheHeadings) {
  Output o = capture([] { return QEXH_ShowTable(HEADINGS, 3, nullptr, 0); });
  EXPECT_EQ(o.rc, QEXH_OK);
  EXPECT_EQ(o.out, "NAME  TYPE  ONLINE\n");
}

TEST_F(Tables, TextShowsControlCharactersVisibly) {
  const char *const cells[] = {"a\x1b[2Jb", "x", "y"};
  Output o = capture([&] { return QEXH_ShowTable(HEADINGS, 3, cells, 1); });
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
}

TEST_F(Tables, JsonIsOneArrayOfObjectsKeyedByLowerCaseHeadings) {
  ASSERT_EQ(QEXH_SetOutputFormat(QEXH_FORMAT_JSON), QEXH_OK);
  Output o = capture([] { return QEXH_ShowTable(HEADINGS, 3, CELLS, 3); });
  EXPECT_EQ(o.rc, QEXH_OK);
  nlohmann::json doc = nlohmann::json::parse(o.out);
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc[0], (nlohmann::json{{"name", "node1"}, {"type", "GN"}, {"online", "Y"}}));
  EXPECT_EQ(doc[1]["type"], "") << "a null cell reads as empty";
  EXPECT_EQ(doc[2]["name"], "n\xC3\xA9");

  o = capture([] { return QEXH_ShowTable(HEADINGS, 3, nullptr, 0); });
  EXPECT_EQ(nlohmann::json::parse(o.out), nlohmann::json::array());
}

TEST_F(Tables, JsonReplacesBytesThatAreNotUtf8) {
  ASSERT_EQ(QEXH_SetOutputFormat(QEXH_FORMAT_JSON), QEXH_OK);
  const char *const cells[] = {"bad\xFF", "x", "y"};
  Output o = capture([&] { return QEXH_ShowTable(HEADINGS, 3, cells, 1); });
  EXPECT_EQ(o.rc, QEXH_OK);
  EXPECT_EQ(nlohmann::json::parse(o.out)[0]["name"], "bad\xEF\xBF\xBD");
}

TEST_F(Tables, RefuseWhatCannotBeATable) {
  struct Case {
    const char *name;
    const char *const *headings;
    int columns;
    const char *const *cells;
    int rows;
  };
  const Case cases[] = {
      {"no headings", nullptr, 3, CELLS, 3},
      {"no columns", HEADINGS, 0, CELLS, 3},
      {"too many columns", HEADINGS, QEXH_MAX_TABLE_COLUMNS + 1, CELLS, 1},
      {"negative rows", HEADINGS, 3, CELLS, -1},
      {"rows without cells", HEADINGS, 3, nullptr, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Output o = capture([&] { return QEXH_ShowTable(c.headings, c.columns, c.cells, c.rows); });
    EXPECT_EQ(o.rc, QEXH_ERR_ARGUMENT);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(QEXH_SetOutputFormat(7), QEXH_ERR_ARGUMENT);
}

}  // namespace
