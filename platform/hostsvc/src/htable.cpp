/*
** htable.cpp - shows a command's result table as aligned text columns, or
** hands it to the host's table sink when the host renders it itself.
*/
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hexport.h"
#include "hrender.h"

namespace {

/* Blanks between two text columns. */
constexpr const char *kColumnGap = "  ";

// The sink and its context are set and read as a pair under the mutex.
struct TableSink {
  std::mutex mutex;
  QEXH_TableSink sink = nullptr;
  void *context = nullptr;
};

TableSink &tableSink() {
  static TableSink s;
  return s;
}

std::string cellText(const char *cell) { return cell != nullptr ? cell : ""; }

/* Width on a terminal, counting each UTF-8 character once. */
size_t shownWidth(const std::string &text) {
  size_t width = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped: the two bytes C3 A9 count as one.
    if ((c & 0xC0) != 0x80) width++;
  }
  return width;
}

// Measures headings and cells first, then writes, since the first line already needs the final
// widths. Cells lie row by row: with 3 columns, row 2, column 1 is cells[7].
void showText(const char *const *headings, int columns, const char *const *cells, int rows) {
  std::vector<size_t> widths(static_cast<size_t>(columns), 0);
  for (int c = 0; c < columns; c++) widths[c] = shownWidth(cellText(headings[c]));
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < columns; c++) {
      size_t w = shownWidth(cellText(cells[r * columns + c]));
      if (w > widths[c]) widths[c] = w;
    }
  }
  auto line = [&](const char *const *row) {
    std::string text;
    for (int c = 0; c < columns; c++) {
      std::string cell = cellText(row[c]);
      text += cell;
      // The subtraction cannot wrap, because widths[c] is the maximum over this very cell too. In
      // a column 5 wide, "ab" gets 3 blanks plus the gap of 2.
      if (c + 1 < columns) text += std::string(widths[c] - shownWidth(cell), ' ') + kColumnGap;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    qexh::emitLine(false, text);
  };
  line(headings);
  for (int r = 0; r < rows; r++) line(cells + r * columns);
}

}  // namespace

extern "C" void QEXH_SetTableSink(QEXH_TableSink sink, void *context) {
  TableSink &s = tableSink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sink = sink;
  s.context = sink != nullptr ? context : nullptr;
}

extern "C" int QEXH_ShowTable(const char *const *headings, int columnCount,
                              const char *const *cells, int rowCount) {
  // cells may be NULL when rowCount is 0; the text output is then the heading line alone.
  if (headings == nullptr || columnCount < 1 || columnCount > QEXH_MAX_TABLE_COLUMNS ||
      rowCount < 0 || rowCount > QEXH_MAX_TABLE_ROWS || (rowCount > 0 && cells == nullptr)) {
    return QEXH_ERR_ARGUMENT;
  }
  QEXH_TableSink sink;
  void *context;
  {
    // The pair is copied under the lock and the sink called after its release, so a sink may
    // itself call QEXH_SetTableSink without deadlock.
    TableSink &s = tableSink();
    std::lock_guard<std::mutex> lock(s.mutex);
    sink = s.sink;
    context = s.context;
  }
  if (sink != nullptr) {
    sink(headings, columnCount, cells, rowCount, context);
    return QEXH_OK;
  }
  // Keeps a failed allocation from leaving a C function as an exception; lines already emitted
  // stay written.
  try {
    showText(headings, columnCount, cells, rowCount);
  } catch (const std::bad_alloc &) {
    return QEXH_ERR_MEMORY;
  }
  return QEXH_OK;
}
