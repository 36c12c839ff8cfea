/*
** srvtable.cpp - aligned column output for the administration command.
*/
#include "srvtable.h"

#include <algorithm>

namespace qexsrv {

namespace {

/* Columns are measured in characters, not bytes, so that UTF-8 names
** still line up. */
size_t displayWidth(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
    // as 1.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

void printRow(std::ostream &out, const std::vector<std::string> &cells,
              const std::vector<size_t> &widths) {
  for (size_t c = 0; c < widths.size(); ++c) {
    const std::string cell = c < cells.size() ? cells[c] : std::string();
    out << cell;
    // widths[c] must be at least the cell's width, or the unsigned subtraction wraps; printTable
    // ensures this by measuring every cell first. A 2-character cell in a column of 5 gets 5
    // spaces. The last column is not padded.
    if (c + 1 < widths.size()) out << std::string(widths[c] - displayWidth(cell) + 2, ' ');
  }
  out << '\n';
}

}  // namespace

void printTable(std::ostream &out, const TextTable &table) {
  std::vector<size_t> widths(table.header.size(), 0);
  for (size_t c = 0; c < widths.size(); ++c) widths[c] = displayWidth(table.header[c]);
  for (const auto &row : table.rows) {
    // Cells beyond the header are neither measured nor printed.
    for (size_t c = 0; c < widths.size() && c < row.size(); ++c) {
      widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
  }
  printRow(out, table.header, widths);
  std::vector<std::string> rule;
  // Builds a string of w dashes for each column.
  for (size_t w : widths) rule.emplace_back(w, '-');
  printRow(out, rule, widths);
  if (table.rows.empty()) {
    out << "(none)\n";
    return;
  }
  for (const auto &row : table.rows) printRow(out, row, widths);
}

}  // namespace qexsrv
