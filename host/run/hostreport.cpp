/*
** hostreport.cpp - the host's output: console lines, or messages collected.
*/
#include "run/hostreport.h"

#include <cstdio>

#include "qexhost.h"

namespace qexcliapp {
namespace {

// Routes the host's own lines and the messages and tables from the QEXH layer to the console or
// into lists kept in HostReport. SetFormat and HoldBack change the settings and then reinstall the
// sinks, which are plain functions that get the report back through their context pointer. A
// message arriving there is dropped if its id is held back, stored while collecting, and otherwise
// printed. Report() hands out one instance shared by the whole process.
constexpr const char *PROGRAM_PREFIX = "qexcli: ";

// The context is the report that InstallSinks registered, so the cast must name that same type.
void CollectMessage(const char *id, char severity, const char *text, void *context) {
  static_cast<HostReport *>(context)->Received(id, severity, text);
}

void CollectTableRows(const char *const *headings, int columns, const char *const *cells,
                      int rows, void *context) {
  static_cast<HostReport *>(context)->CollectTable(headings, columns, cells, rows);
}

}  // namespace

// The sinks hold a pointer to this report, so they are removed before it goes. The conditions
// mirror InstallSinks, so a report that needs no sink does not clear one set by others.
HostReport::~HostReport() {
  if (collecting() || !heldBack_.empty()) QEXH_SetMessageSink(nullptr, nullptr);
  if (format_ == OutputFormat::JSON) QEXH_SetTableSink(nullptr, nullptr);
}

void HostReport::SetFormat(OutputFormat format, bool collectText) {
  format_ = format;
  collectText_ = collectText;
  InstallSinks();
}

// Must run after each change of format or held-back ids, since both decide which sinks are needed;
// a null function is set where none is.
void HostReport::InstallSinks() {
  const bool sink = collecting() || !heldBack_.empty();
  QEXH_SetMessageSink(sink ? CollectMessage : nullptr, this);
  QEXH_SetTableSink(format_ == OutputFormat::JSON ? CollectTableRows : nullptr, this);
}

void HostReport::HoldBack(std::vector<std::string> ids) {
  heldBack_ = std::move(ids);
  InstallSinks();
}

bool HostReport::HeldBack(const char *id) const {
  // A message without an id can never be held back, even if the list holds an empty string.
  if (id == nullptr || id[0] == '\0') return false;
  for (const std::string &held : heldBack_) {
    if (held == id) return true;
  }
  return false;
}

void HostReport::Show(const std::string &text) {
  // Flushing stderr first keeps the two streams in order when both go to one terminal.
  std::fflush(stderr);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void HostReport::Host(char severity, const std::string &text) {
  std::fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, text.c_str());
  std::fflush(stderr);
  // Collected in addition to the line on stderr, unlike Result, which stores its text instead of
  // printing it.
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

void HostReport::Received(const char *id, char severity, const char *text) {
  // Comes before the collecting branch, so a held-back message reaches neither the list nor the
  // console.
  if (HeldBack(id)) return;
  if (collecting()) {
    Collect(id, severity, text);
    return;
  }
  const std::string shownId = id != nullptr ? id : "";
  const std::string shownText = text != nullptr ? text : "";
  /* Only held-back ids bring the sink in text mode: the rest is shown as
  ** the console would, with its id. */
  FILE *stream = severity == 'I' ? stdout : stderr;
  std::string line = shownId.empty() ? shownText : shownId + " " + shownText;
  for (char &c : line) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Tab and newline become a space and other control characters '?', so a message stays on one
    // line and cannot steer the terminal. The unsigned value lets bytes from 0x80 up, such as
    // UTF-8 text, pass unchanged.
    if (u < 0x20 || u == 0x7F) c = u == '\t' || u == '\n' ? ' ' : '?';
  }
  std::fprintf(stream, "%s\n", line.c_str());
  std::fflush(stream);
}

void HostReport::CollectTable(const char *const *headings, int columns, const char *const *cells,
                              int rows) {
  tableShown_ = true;
  // Only the latest table is kept; one with no rows still sets tableShown_ and leaves an empty
  // list.
  table_.clear();
  for (int r = 0; r < rows; r++) {
    std::vector<std::pair<std::string, std::string>> row;
    for (int c = 0; c < columns; c++) {
      // Cells lie row after row in one array: with 3 columns, row 1 and column 2 are at index 5.
      const char *cell = cells[r * columns + c];
      row.emplace_back(headings[c] != nullptr ? headings[c] : "", cell != nullptr ? cell : "");
    }
    table_.push_back(row);
  }
}

HostReport &Report() {
  // Built on the first call and destroyed at normal exit, when its destructor takes the sinks out.
  static HostReport report;
  return report;
}

}  // namespace qexcliapp
