/*
** test_table.cpp - result tables of the commands: aligned text, or handed
** to the host that renders them itself.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsvc_support.h"
#include "qexhost.h"

namespace {

using hostsvc_test::capture;
using hostsvc_test::Output;

const char *const HEADINGS[] = {"NAME", "TYPE", "ONLINE"};
// Three rows of three cells in row order, so index 4 is the null TYPE cell of node1:AB. The last
// name holds a two-byte UTF-8 character, which tells byte counts from column counts.
const char *const CELLS[] = {"node1", "GN", "Y", "node1:AB", nullptr, "N", "n\xC3\xA9", "ZA", "Y"};

class Tables : public testing::Test {
 protected:
  // The sink's context may point at a local variable of the test, so the sink is removed before a
  // later test could write through a dangling pointer.
  void TearDown() override { QEXH_SetTableSink(nullptr, nullptr); }
};

// A column is as wide as its widest cell plus two spaces: node1:AB has 8 characters, so TYPE
// starts at offset 10. The accented name is 2 characters in 3 bytes and gets 8 spaces. A null cell
// prints as blanks, and the last column is not padded.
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

// Null cells are accepted only because the row count is 0; the widths then come from the headings
// alone.
TEST_F(Tables, TextWithoutRowsShowsTheHeadings) {
  Output o = capture([] { return QEXH_ShowTable(HEADINGS, 3, nullptr, 0); });
  EXPECT_EQ(o.rc, QEXH_OK);
  EXPECT_EQ(o.out, "NAME  TYPE  ONLINE\n");
}

TEST_F(Tables, TextShowsControlCharactersVisibly) {
  // Sent raw, this sequence clears a terminal. The test requires the escape byte to be gone but
  // leaves its replacement open.
  const char *const cells[] = {"a\x1b[2Jb", "x", "y"};
  Output o = capture([&] { return QEXH_ShowTable(HEADINGS, 3, cells, 1); });
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
}

/* What a host's table sink received. */
struct Received {
  int calls = 0;
  std::vector<std::string> headings;
  std::vector<std::string> cells;
  int rows = 0;
};

void receive(const char *const *headings, int columns, const char *const *cells, int rows,
             void *context) {
  Received *r = static_cast<Received *>(context);
  r->calls++;
  r->headings.assign(headings, headings + columns);
  // Nulls are mapped first because building a std::string from a null pointer is undefined. Cells
  // are appended, so one Received fits one delivery.
  for (int i = 0; i < columns * rows; i++) r->cells.push_back(cells[i] ? cells[i] : "(null)");
  r->rows = rows;
}

TEST_F(Tables, ASinkGetsTheTableInsteadOfTheConsole) {
  Received received;
  QEXH_SetTableSink(receive, &received);
  Output o = capture([] { return QEXH_ShowTable(HEADINGS, 3, CELLS, 3); });
  EXPECT_EQ(o.rc, QEXH_OK);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.headings, (std::vector<std::string>{"NAME", "TYPE", "ONLINE"}));
  EXPECT_EQ(received.rows, 3);
  EXPECT_EQ(received.cells[3], "node1:AB");
  EXPECT_EQ(received.cells[4], "(null)");

  // The sink is still set, so an unchanged call count shows that the refusal comes before the
  // hand-over.
  o = capture([] { return QEXH_ShowTable(HEADINGS, 0, CELLS, 3); });
  EXPECT_EQ(o.rc, QEXH_ERR_ARGUMENT);
  EXPECT_EQ(received.calls, 1) << "a refused table reaches no sink";

  QEXH_SetTableSink(nullptr, nullptr);
  o = capture([] { return QEXH_ShowTable(HEADINGS, 3, nullptr, 0); });
  EXPECT_EQ(o.out, "NAME  TYPE  ONLINE\n");
  EXPECT_EQ(received.calls, 1);
}

TEST_F(Tables, RefuseWhatCannotBeATable) {
  struct Case {
    const char *name;
    const char *const *headings;
    int columns;
    const char *const *cells;
    int rows;
  };
  // The arrays hold three headings and nine cells, so the case with too many columns relies on
  // being refused before they are read to the claimed size.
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
}

}  // namespace
