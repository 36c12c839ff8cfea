/*
** hostreport.cpp - the host's output: console lines, or messages collected.
*/
#include "run/hostreport.h"

#include <cstdio>

#include "qexhost.h"

namespace qexcliapp {
namespace {

constexpr const char *PROGRAM_PREFIX = "qexcli: ";

void CollectMessage(const char *id, char severity, const char *text, void *context) {
  static_cast<HostReport *>(context)->Collect(id, severity, text);
}

void CollectTableRows(const char *const *headings, int columns, const char *const *cells,
                      int rows, void *context) {
  static_cast<HostReport *>(context)->CollectTable(headings, columns, cells, rows);
}

}  // namespace

HostReport::~HostReport() {
  if (collecting()) QEXH_SetMessageSink(nullptr, nullptr);
  if (format_ == OutputFormat::JSON) QEXH_SetTableSink(nullptr, nullptr);
}

void HostReport::SetFormat(OutputFormat format, bool collectText) {
  format_ = format;
  collectText_ = collectText;
  QEXH_SetMessageSink(collecting() ? CollectMessage : nullptr, this);
  QEXH_SetTableSink(format == OutputFormat::JSON ? CollectTableRows : nullptr, this);
}

void HostReport::Host(char severity, const std::string &text) {
  std::fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, text.c_str());
  std::fflush(stderr);
  if (collecting()) messages_.push_back(ShownMessage{"", severity, text});
}

void HostReport::Result(const std::string &text) {
  if (collecting()) {
    messages_.push_back(ShownMessage{"", 'I', text});
    return;
  }
  std::fflush(stderr);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void HostReport::Collect(const char *id, char severity, const char *text) {
  messages_.push_back(ShownMessage{id != nullptr ? id : "", severity, text != nullptr ? text : ""});
}

void HostReport::CollectTable(const char *const *headings, int columns, const char *const *cells,
                              int rows) {
  tableShown_ = true;
  table_.clear();
  for (int r = 0; r < rows; r++) {
    std::vector<std::pair<std::string, std::string>> row;
    for (int c = 0; c < columns; c++) {
      const char *cell = cells[r * columns + c];
      row.emplace_back(headings[c] != nullptr ? headings[c] : "", cell != nullptr ? cell : "");
    }
    table_.push_back(row);
  }
}

HostReport &Report() {
  static HostReport report;
  return report;
}

}  // namespace qexcliapp
