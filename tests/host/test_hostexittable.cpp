/*
** test_hostexittable.cpp - the exit code table against the places that
** describe it to people: --help, the manual page and docs/command-line.md.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostexit.h"
#include "hostexittable.h"

namespace {

using Rows = std::vector<std::pair<int, std::string>>;

// A file that cannot be opened yields an empty string and no error, which is why the callers
// assert that the text is not empty before comparing it.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/* The table as the documents must say it: each meaning a sentence. */
Rows Expected() {
  Rows rows;
  for (const auto &row : qexcliapp::ExitCodeTable()) {
    rows.emplace_back(row.code, std::string(row.meaning) + ".");
  }
  return rows;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at every position and
// the loop would not end.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

/* ".TP", ".B CODE", then the text up to the next request, lines joined. */
Rows ManRows(const std::string &page) {
  Rows rows;
  const size_t from = page.find(".SH EXIT STATUS\n");
  if (from == std::string::npos) return rows;
  // Without a later section this is npos, and the section then runs to the end of the page.
  const size_t to = page.find("\n.SH ", from + 1);
  std::istringstream section(page.substr(from, to == std::string::npos ? to : to - from));
  std::string line;
  // Set by .TP and cleared by the .B that gives the code, so a further .B line inside the row's
  // text is skipped instead of starting a new row.
  bool inRow = false;
  while (std::getline(section, line)) {
    if (line == ".TP") {
      inRow = true;
    } else if (inRow && line.rfind(".B ", 0) == 0) {
      rows.emplace_back(std::stoi(line.substr(3)), "");
      inRow = false;
    } else if (!rows.empty() && !line.empty() && line[0] != '.') {
      // Lines are joined with one space and the escaped hyphen becomes a plain one, so neither
      // wrapping nor troff spelling counts as a difference.
      std::string &text = rows.back().second;
      text += (text.empty() ? "" : " ") + Replaced(line, "\\-", "-");
    }
  }
  return rows;
}

/* "| CODE | text |" rows of the section "## Exit codes", backticks dropped. */
Rows MarkdownRows(const std::string &doc) {
  Rows rows;
  const size_t from = doc.find("\n## Exit codes\n");
  if (from == std::string::npos) return rows;
  // The match at from begins with a line break and "## " itself, so the search has to start one
  // character on, or it would find the same heading and leave the section empty.
  const size_t to = doc.find("\n## ", from + 1);
  std::istringstream section(doc.substr(from, to == std::string::npos ? to : to - from));
  // A line whose first cell is not a number, such as a column heading, does not match and is
  // passed over.
  const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
  std::string line;
  std::smatch m;
  while (std::getline(section, line)) {
    if (std::regex_match(line, m, row)) rows.emplace_back(std::stoi(m[1]), Replaced(m[2], "`", ""));
  }
  return rows;
}

std::string Shown(const Rows &rows) {
  std::string text;
  for (const auto &r : rows) text += std::to_string(r.first) + "  " + r.second + "\n";
  return text;
}

TEST(ExitCodeTable, HoldsEveryCodeOnceInRisingOrder) {
  using namespace qexcliapp;
  std::vector<int> codes;
  for (const auto &row : ExitCodeTable()) codes.push_back(row.code);
  // Strictly less, so a code listed twice fails here as well as one out of order.
  for (size_t i = 1; i < codes.size(); ++i) EXPECT_LT(codes[i - 1], codes[i]) << codes[i];
  for (int code : {EXIT_DONE, EXIT_OPTION_MISSING, EXIT_NOT_AUTHORISED, EXIT_ITEMS_REFUSED,
                   EXIT_DEPLOY_REFUSED, EXIT_COMMAND_FAILURE, EXIT_NAMED_REFUSAL, EXIT_USAGE,
                   EXIT_NODE_LIST, EXIT_LIBRARY, EXIT_PROTOCOL, EXIT_SERVER, EXIT_SESSION,
                   EXIT_KEY_STORE, EXIT_BUSY, EXIT_UNREACHABLE, EXIT_NO_TARGET}) {
    // Catches a code that the table lacks, which the order check cannot see.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 1) << code;
  }
}

TEST(ExitCodeTable, NamesTheCodeOfEachSharedCause) {
  using namespace qexcliapp;
  const std::pair<const char *, int> causes[] = {
      {CAUSE_UNKNOWN_NODE, EXIT_NAMED_REFUSAL}, {CAUSE_UNKNOWN_TYPE, EXIT_NAMED_REFUSAL},
      {CAUSE_NO_RIGHT, EXIT_NOT_AUTHORISED},    {CAUSE_SERVER_BUSY, EXIT_BUSY},
      {CAUSE_UNREACHABLE, EXIT_UNREACHABLE},    {CAUSE_SESSION_EXPIRED, EXIT_SESSION},
      {CAUSE_NO_TARGET, EXIT_NO_TARGET},
  };
  for (const auto &c : causes) EXPECT_EQ(ExitCodeOf(c.first), c.second) << c.first;
  EXPECT_EQ(ExitCodeOf("no such cause"), -1);
}

TEST(ExitCodeTable, HelpWrapsEachRowUnderItsMeaning) {
  const std::string help = qexcliapp::ExitCodeHelp(40);
  std::istringstream lines(help);
  std::string line, joined;
  Rows rows;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 40u) << line;
    // Undoes the wrapping: six leading spaces continue the row above; otherwise the first three
    // columns hold the code and the meaning starts at the seventh. The help must begin with a row,
    // since rows.back() needs one.
    if (line.rfind("      ", 0) == 0) {
      rows.back().second += " " + line.substr(6);
    } else {
      rows.emplace_back(std::stoi(line.substr(0, 3)), line.substr(6));
    }
  }
  Rows expected;
  // No full stop is added here, unlike in Expected: the help gives the meaning as the table holds
  // it.
  for (const auto &row : qexcliapp::ExitCodeTable()) expected.emplace_back(row.code, row.meaning);
  EXPECT_EQ(rows, expected) << help;
}

TEST(ExitCodeTable, TheManualPageSaysTheSame) {
  const std::string page = ReadFile(QEX_TEST_SOURCE_DIR "/man/qexcli.1");
  ASSERT_FALSE(page.empty());
  const Rows shown = ManRows(page);
  EXPECT_EQ(shown, Expected()) << "man/qexcli.1 EXIT STATUS says:\n"
                               << Shown(shown) << "the table says:\n"
                               << Shown(Expected());
}

TEST(ExitCodeTable, TheCommandLineGuideSaysTheSame) {
  const std::string doc = ReadFile(QEX_TEST_SOURCE_DIR "/docs/command-line.md");
  ASSERT_FALSE(doc.empty());
  const Rows shown = MarkdownRows(doc);
  EXPECT_EQ(shown, Expected()) << "docs/command-line.md says:\n"
                               << Shown(shown) << "the table says:\n"
                               << Shown(Expected());
}

}  // namespace
