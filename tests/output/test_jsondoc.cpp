/*
** test_jsondoc.cpp - the --output json writer: the keys it makes of table
** headings, and a document that survives text that is not UTF-8.
*/
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "qexjsondoc.h"

namespace {

// Characters other than letters and digits are dropped and start a new capital, except before the
// first word. A key may not begin with a digit or be empty, so "2ND" becomes "column2nd" and "-"
// becomes "column".
TEST(ItemKey, HeadingsBecomeCamelCase) {
  const struct {
    const char *heading;
    const char *key;
  } cases[] = {
      {"OS_AGENT", "osAgent"},
      {"NODE", "node"},
      {"MAY_ADD_SYSTEMS", "mayAddSystems"},
      {"os agent", "osAgent"},
      {"Retry-After", "retryAfter"},
      {"__LEADING__TRAILING__", "leadingTrailing"},
      {"already", "already"},
      {"2ND", "column2nd"},
      {"", "column"},
      {"-", "column"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(qexoutput::ItemKey(c.heading), c.key) << "heading \"" << c.heading << "\"";
  }
}

TEST(DocumentLine, HoldsEveryPartInOneLine) {
  qexoutput::Document d;
  d.program = "qexcli";
  d.command = "listsystems";
  d.fields = {{"node", "node1"}};
  d.action = "listed";
  d.exitCode = 0;
  d.messages = {{"QEXS001I", 'I', "two\nlines"}};
  d.counts = {{"statementsSent", 4}};
  d.itemsShown = true;
  d.items = {{{"OS_AGENT", "node1"}, {"NAME", "node1:AB"}}};
  const std::string line = qexoutput::DocumentLine(d);
  // The line feed inside the message must be escaped, since the document has to stay on one line;
  // parsing below gives it back.
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  const nlohmann::json doc = nlohmann::json::parse(line);
  EXPECT_EQ(doc.at("schemaVersion"), qexoutput::SCHEMA_VERSION);
  // Fields and counts become keys of the document itself, not of a nested object.
  EXPECT_EQ(doc.at("node"), "node1");
  EXPECT_EQ(doc.at("statementsSent"), 4);
  EXPECT_EQ(doc.at("messages")[0].at("severity"), "I");
  EXPECT_EQ(doc.at("messages")[0].at("text"), "two\nlines");
  // Item headings pass through the same conversion as ItemKey(), so OS_AGENT is read back as
  // osAgent.
  EXPECT_EQ(doc.at("items")[0], (nlohmann::json{{"osAgent", "node1"}, {"name", "node1:AB"}}));
  // The summary is left out because summaryShown was not set.
  EXPECT_EQ(doc.count("summary"), 0u);
}

TEST(DocumentLine, TextThatIsNotUtf8IsReplacedNotLost) {
  qexoutput::Document d;
  d.program = "qexsrv";
  d.action = "failed";
  d.exitCode = 1;
  d.messages = {{"", 'E', std::string("bad \xff byte")}};
  d.summaryShown = true;
  d.summary.nodes = 1;
  d.summary.actions = {{"failed", 1}};
  const nlohmann::json doc = nlohmann::json::parse(qexoutput::DocumentLine(d));
  // The single byte FF comes back as the three bytes of U+FFFD, with the text on both sides kept.
  EXPECT_EQ(doc.at("messages")[0].at("text"), "bad \xef\xbf\xbd byte");
  EXPECT_EQ(doc.at("summary").at("actions").at("failed"), 1);
  EXPECT_EQ(doc.count("items"), 0u) << "no table shown, no items";
}

}  // namespace
