/*
** htable.cpp - shows a command's result table in the output format the
** host chose: aligned text columns or a JSON array of objects.
*/
#include <cctype>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hexport.h"
#include "hrender.h"

namespace {

/* Most rows one table may hold. */
constexpr int kMaxTableRows = 100000;
/* Blanks between two text columns. */
constexpr const char *kColumnGap = "  ";
constexpr int kJsonIndent = 2;

struct OutputFormat {
  std::mutex mutex;
  int format = QEXH_FORMAT_TEXT;
};

OutputFormat &outputFormat() {
  static OutputFormat f;
  return f;
}

int currentFormat() {
  OutputFormat &f = outputFormat();
  std::lock_guard<std::mutex> lock(f.mutex);
  return f.format;
}

std::string cellText(const char *cell) { return cell != nullptr ? cell : ""; }

/* Width on a terminal, counting each UTF-8 character once. */
size_t shownWidth(const std::string &text) {
  size_t width = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) width++;
  }
  return width;
}

std::string lowerKey(const char *heading) {
  std::string key = cellText(heading);
  for (char &c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return key;
}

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
      if (c + 1 < columns) text += std::string(widths[c] - shownWidth(cell), ' ') + kColumnGap;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    qexh::emitLine(false, text);
  };
  line(headings);
  for (int r = 0; r < rows; r++) line(cells + r * columns);
}

void showJson(const char *const *headings, int columns, const char *const *cells, int rows) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (int r = 0; r < rows; r++) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (int c = 0; c < columns; c++) object[lowerKey(headings[c])] = cellText(cells[r * columns + c]);
    array.push_back(object);
  }
  /* Bytes that are not UTF-8 become U+FFFD rather than breaking the document. */
  std::string text =
      array.dump(kJsonIndent, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

extern "C" int QEXH_SetOutputFormat(int format) {
  if (format != QEXH_FORMAT_TEXT && format != QEXH_FORMAT_JSON) return QEXH_ERR_ARGUMENT;
  OutputFormat &f = outputFormat();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.format = format;
  return QEXH_OK;
}

extern "C" int QEXH_ShowTable(const char *const *headings, int columnCount,
                              const char *const *cells, int rowCount) {
  if (headings == nullptr || columnCount < 1 || columnCount > QEXH_MAX_TABLE_COLUMNS ||
      rowCount < 0 || rowCount > kMaxTableRows || (rowCount > 0 && cells == nullptr)) {
    return QEXH_ERR_ARGUMENT;
  }
  try {
    if (currentFormat() == QEXH_FORMAT_JSON) {
      showJson(headings, columnCount, cells, rowCount);
    } else {
      showText(headings, columnCount, cells, rowCount);
    }
  } catch (const std::bad_alloc &) {
    return QEXH_ERR_MEMORY;
  }
  return QEXH_OK;
}
