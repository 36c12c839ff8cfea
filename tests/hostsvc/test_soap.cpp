/*
** test_soap.cpp - the result table parser: shapes, values, refusals and
** the limits that protect the host from hostile responses.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "hostsvc_support.h"
#include "qexhost.h"

namespace {

using hostsvc_test::envelope;
using hostsvc_test::result;
using hostsvc_test::row;
using Value = std::optional<std::string>;

// The columns member is the width the caller asks for, which may differ from the columns attribute
// inside the response.
struct ParseCase {
  const char *name;
  std::string response;
  int columns;
  int rc;
  // A missing value stands for a null cell and an empty string for an empty one; the two must not
  // be mixed up.
  std::vector<Value> values;  /* row by row; row count = size / columns */
};

// Wraps "x" in the given number of elements: nested(2) gives <d><d>x</d></d>. The column around it
// adds its own level, which the limit cases have to count.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; i++) {
    open += "<d>";
    close += "</d>";
  }
  return open + "x" + close;
}

// Drops characters from the end. dropped must not exceed the length: the unsigned subtraction
// would wrap around and substr would return the whole text, so the case would no longer be cut.
std::string cutShort(const std::string &text, size_t dropped) {
  return text.substr(0, text.size() - dropped);
}

/* The same document under another XML version. */
std::string withVersion(const std::string &version, const std::string &document) {
  std::string out = document;
  const std::string declared = "version=\"1.0\"";
  // Only the first match is replaced. The document must contain version="1.0" in exactly this
  // spelling, or find returns npos and replace throws.
  out.replace(out.find(declared), declared.size(), "version=\"" + version + "\"");
  return out;
}

// Where several things are wrong, the code shows which check wins. Asked for 2 columns, a row of 1
// cell gives SHAPE, but a row of 2 cells under columns="1" gives MALFORMED, as the width is right
// and the response contradicts itself. The first element in the body decides between a result and
// a fault: a fault after a result is MALFORMED, a result after a fault is still FAULT. Zero rows
// is OK, while an empty body is NO_DATA.
std::vector<ParseCase> parseCases() {
  const std::string hostaddr = "<HOSTADDR>tcp:10.0.0.1:7757&lt;NM&gt;alpha&lt;/NM&gt;</HOSTADDR>";
  std::string q = "\"";
  // With five levels taken, nested(27) reaches 32 and is read, while nested(28) reaches 33 and is
  // refused. The limit on cells applies to the stated size: 1000001 rows of 1 column give LIMIT
  // although only one row follows, so the row count mismatch is not what gets reported. 9999999999
  // times 9999999999 is about 10^20, more than 64 bits hold, and must not wrap to a small number.
  // A document type is refused even when it declares nothing, which covers the entity cases too.
  return {
      {"one row", envelope(result("1", "2", row("<PRODUCT>WS</PRODUCT>" + hostaddr))), 2,
       QEXH_OK, {"WS", "tcp:10.0.0.1:7757<NM>alpha</NM>"}},
      {"many rows",
       envelope(result("3", "1", row("<N>a</N>") + "\n  " + row("<N>b</N>") + row("<N>c</N>"))),
       1, QEXH_OK, {"a", "b", "c"}},
      {"nulls and empty values",
       envelope(result("2", "2",
                       row("<A qex:null=\"true\"/><B></B>") +
                           row("<A qex:null=\"false\">x</A><B qex:null=\"true\">ignored</B>"))),
       2, QEXH_OK, {std::nullopt, "", "x", std::nullopt}},
      {"entities, CDATA and non-ASCII",
       envelope(result("1", "2",
                       row("<A>a&amp;b &lt;c&gt; &quot;q&quot; &apos;s&apos; &#233;&#x4E2D;</A>"
                           "<B><![CDATA[<raw & text>]]> \xC3\xBC</B>"))),
       2, QEXH_OK, {"a&b <c> \"q\" 's' \xC3\xA9\xE4\xB8\xAD", "<raw & text> \xC3\xBC"}},
      {"child elements give the whole text",
       envelope(result("1", "1", row("<HOSTADDR>tcp:10.0.0.1:7757<NM>alpha</NM>-end</HOSTADDR>"))),
       1,
       QEXH_OK, {"tcp:10.0.0.1:7757alpha-end"}},
      {"column with an odd name",
       envelope(result("1", "1", row("<qex:Column name=\"COUNT(*)\">7</qex:Column>"))), 1,
       QEXH_OK, {"7"}},
      {"other prefixes, header and comments",
       std::string("<e:Envelope xmlns:e=" + q + hostsvc_test::kSoapNs + q + " xmlns:m=" + q +
                   hostsvc_test::kQexNs + q + "><e:Header><m:Session>t</m:Session></e:Header>"
                   "<!-- c --><e:Body><m:Result rows=\"1\" columns=\"1\"><m:Row><V>v</V></m:Row>"
                   "</m:Result></e:Body></e:Envelope>"),
       1, QEXH_OK, {"v"}},
      {"zero rows", envelope(result("0", "3", "")), 3, QEXH_OK, {}},
      {"empty body", envelope("  \n "), 2, QEXH_NO_DATA, {}},
      {"fault",
       envelope("<soap:Fault><faultcode>soap:Client</faultcode>"
                "<faultstring>no such table: Q7SRV.NODES</faultstring></soap:Fault>"),
       3, QEXH_ERR_FAULT, {}},
      {"row narrower than asked", envelope(result("1", "2", row("<A>1</A>"))), 2, QEXH_ERR_SHAPE,
       {}},
      {"table wider than asked", envelope(result("1", "3", row("<A>1</A><B>2</B><C>3</C>"))), 2,
       QEXH_ERR_SHAPE, {}},
      {"empty table of another width", envelope(result("0", "3", "")), 2, QEXH_ERR_SHAPE, {}},
      {"rows attribute too high", envelope(result("2", "1", row("<A>1</A>"))), 1,
       QEXH_ERR_MALFORMED, {}},
      {"rows attribute too low", envelope(result("1", "1", row("<A>1</A>") + row("<A>2</A>"))), 1,
       QEXH_ERR_MALFORMED, {}},
      {"columns attribute disagrees with rows", envelope(result("1", "1", row("<A>1</A><B>2</B>"))),
       2, QEXH_ERR_MALFORMED, {}},
      {"rows attribute missing",
       envelope("<qex:Result columns=\"1\">" + row("<A>1</A>") + "</qex:Result>"), 1,
       QEXH_ERR_MALFORMED, {}},
      {"rows attribute signed", envelope(result("-1", "1", "")), 1, QEXH_ERR_MALFORMED, {}},
      {"rows attribute not a number", envelope(result("1x", "1", row("<A>1</A>"))), 1,
       QEXH_ERR_MALFORMED, {}},
      {"columns attribute zero", envelope(result("0", "0", "")), 1, QEXH_ERR_MALFORMED, {}},
      {"text between rows", envelope(result("1", "1", row("<A>1</A>") + "stray")), 1,
       QEXH_ERR_MALFORMED, {}},
      {"text inside a row", envelope(result("1", "1", "<qex:Row>x<A>1</A></qex:Row>")), 1,
       QEXH_ERR_MALFORMED, {}},
      {"foreign element among rows", envelope(result("1", "1", row("<A>1</A>") + "<qex:Other/>")),
       1, QEXH_ERR_MALFORMED, {}},
      {"second element after the result",
       envelope(result("0", "1", "") + "<qex:Result columns=\"1\" rows=\"0\"/>"), 1,
       QEXH_ERR_MALFORMED, {}},
      /* The first row that fails decides, and a row's width is counted
      ** only to one past the width asked for. */
      {"foreign element beyond the width of a wide row",
       envelope(result("1", "1", row("<A>1</A><B>2</B><qex:Other/>"))), 1, QEXH_ERR_SHAPE, {}},
      {"foreign element within the width",
       envelope(result("1", "1", row("<A>1</A><qex:Other/><B>2</B>"))), 1, QEXH_ERR_MALFORMED,
       {}},
      {"foreign row after a wide row",
       envelope(result("2", "1", row("<A>1</A><B>2</B>") + "<qex:Other/>")), 1, QEXH_ERR_SHAPE,
       {}},
      {"text among rows outweighs a wide row",
       envelope(result("2", "1", row("<A>1</A><B>2</B>") + "stray")), 1, QEXH_ERR_MALFORMED, {}},
      {"fault after the result", envelope(result("1", "1", row("<A>1</A>")) + "<soap:Fault/>"), 1,
       QEXH_ERR_MALFORMED, {}},
      {"result after the fault", envelope("<soap:Fault/>" + result("1", "1", row("<A>1</A>"))), 1,
       QEXH_ERR_FAULT, {}},
      {"text in the body", envelope("hello"), 1, QEXH_ERR_MALFORMED, {}},
      {"wrong envelope namespace",
       "<soap:Envelope xmlns:soap=\"urn:other\"><soap:Body/></soap:Envelope>", 1,
       QEXH_ERR_MALFORMED, {}},
      {"no body", std::string("<soap:Envelope xmlns:soap=\"") + hostsvc_test::kSoapNs + "\"/>", 1,
       QEXH_ERR_MALFORMED, {}},
      {"not XML", "SELECT * FROM x", 1, QEXH_ERR_MALFORMED, {}},
      {"empty text", "", 1, QEXH_ERR_MALFORMED, {}},
      {"truncated inside a row", cutShort(envelope(result("1", "1", row("<A>1</A>"))), 48), 1,
       QEXH_ERR_MALFORMED, {}},
      {"truncated after the root opens", cutShort(envelope(""), 30), 1, QEXH_ERR_MALFORMED, {}},
      {"undefined entity", envelope(result("1", "1", row("<A>&foo;</A>"))), 1,
       QEXH_ERR_MALFORMED, {}},
      {"document type declaration", "<!DOCTYPE x>" + envelope(""), 1, QEXH_ERR_MALFORMED, {}},
      {"a cell whose prefix nothing declares is a plain one",
       envelope(result("1", "1", row("<u:A>1</u:A>"))), 1, QEXH_OK, {"1"}},
      {"a null mark in another namespace marks nothing",
       envelope(result("1", "1", row("<A xmlns:qex=\"urn:other\" qex:null=\"true\">v</A>"))), 1,
       QEXH_OK, {"v"}},
      {"version 1.1 reads as 1.0", withVersion("1.1", envelope(result("1", "1", row("<A>1</A>")))),
       1, QEXH_OK, {"1"}},
      {"version 2.0", withVersion("2.0", envelope(result("1", "1", row("<A>1</A>")))), 1,
       QEXH_ERR_MALFORMED, {}},
      {"entity bomb",
       "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
       "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
       "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
       "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">]>" +
           envelope(result("1", "1", row("<A>&lol4;</A>"))),
       1, QEXH_ERR_MALFORMED, {}},
      {"external entity",
       "<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
           envelope(result("1", "1", row("<A>&x;</A>"))),
       1, QEXH_ERR_MALFORMED, {}},
      /* Envelope, Body, Result, Row and the column take five levels. */
      {"nesting at the limit", envelope(result("1", "1", row("<A>" + nested(27) + "</A>"))), 1,
       QEXH_OK, {"x"}},
      {"nesting one beyond the limit",
       envelope(result("1", "1", row("<A>" + nested(28) + "</A>"))), 1, QEXH_ERR_LIMIT, {}},
      {"very deep nesting", envelope(result("1", "1", row("<A>" + nested(5000) + "</A>"))), 1,
       QEXH_ERR_LIMIT, {}},
      {"too many cells stated", envelope(result("1000001", "1", row("<A>1</A>"))), 1,
       QEXH_ERR_LIMIT, {}},
      {"stated cells overflow", envelope(result("9999999999", "9999999999", "")), 1,
       QEXH_ERR_LIMIT, {}},
  };
}

// Prints the case name in failure messages; without it the test framework would dump the struct's
// bytes.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class ParseTable : public testing::TestWithParam<ParseCase> {};

// Checks both halves of the contract: on failure neither output is written, and on success or
// QEXH_NO_DATA both are.
TEST_P(ParseTable, GivesTheExpectedTableOrCode) {
  const ParseCase &c = GetParam();
  // No table can have -7 rows, so finding the number unchanged proves that the parser did not
  // write it.
  int rows = -7;
  char *marker[1] = {nullptr};
  // The address of a local array serves as a recognisable start value that no allocation can
  // return. Comparing with it later shows whether the parser stored a table.
  char **sentinel = marker;
  char **values = sentinel;
  int rc = parseSoapResponseIntoArray(c.response.c_str(), &rows, c.columns, &values);
  ASSERT_EQ(rc, c.rc);
  // QEXH_NO_DATA goes on to the checks below: it has to deliver zero rows and a table pointer like
  // a successful call.
  if (rc != QEXH_OK && rc != QEXH_NO_DATA) {
    EXPECT_EQ(rows, -7) << "row count written on failure";
    EXPECT_EQ(values, sentinel) << "table written on failure";
    // Leaves before the free() calls, as values still points to the local array and not to
    // allocated memory.
    return;
  }
  // Holds for tables without rows too, so a caller can free the pointer without looking at the row
  // count first.
  ASSERT_NE(values, nullptr);
  ASSERT_NE(values, sentinel);
  // The row count is checked through the number of cells: 3 rows of 1 column match 3 values. The
  // casts avoid comparing signed with unsigned numbers.
  ASSERT_EQ(static_cast<size_t>(rows) * static_cast<size_t>(c.columns), c.values.size());
  for (size_t i = 0; i < c.values.size(); i++) {
    // The cells lie row by row in one flat array, in the same order as the expected values. A null
    // cell is a null pointer, an empty one a pointer to "".
    if (c.values[i].has_value()) {
      ASSERT_NE(values[i], nullptr) << "cell " << i;
      EXPECT_EQ(values[i], *c.values[i]) << "cell " << i;
    } else {
      EXPECT_EQ(values[i], nullptr) << "cell " << i;
    }
  }
  // Each cell is a separate allocation and goes before the array that holds the pointers. Null
  // cells need no test, since free() ignores them.
  for (size_t i = 0; i < c.values.size(); i++) free(values[i]);
  free(values);
}

INSTANTIATE_TEST_SUITE_P(Responses, ParseTable, testing::ValuesIn(parseCases()),
                         [](const testing::TestParamInfo<ParseCase> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; p++) {
                             // Keeps ASCII letters and digits and turns everything else into an
                             // underscore, so "entities, CDATA and non-ASCII" becomes
                             // entities__CDATA_and_non_ASCII. Two case names must not become equal
                             // this way, because test names have to be unique.
                             bool alnum = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                                          (*p >= '0' && *p <= '9');
                             name += alnum ? *p : '_';
                           }
                           return name;
                         });

TEST(ParseArguments, RefusesMissingPointersAndColumnCount) {
  // The response itself is valid for one column, so the refusals below come from the arguments
  // alone.
  const std::string ok = envelope(result("1", "1", row("<A>1</A>")));
  int rows = 0;
  char **values = nullptr;
  EXPECT_EQ(parseSoapResponseIntoArray(nullptr, &rows, 1, &values), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(parseSoapResponseIntoArray(ok.c_str(), nullptr, 1, &values), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(parseSoapResponseIntoArray(ok.c_str(), &rows, 1, nullptr), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(parseSoapResponseIntoArray(ok.c_str(), &rows, 0, &values), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(parseSoapResponseIntoArray(ok.c_str(), &rows, -3, &values), QEXH_ERR_ARGUMENT);
  // values was null before the calls, so this shows that no refused call stored a table.
  EXPECT_EQ(values, nullptr);
}

TEST(ParseLimits, RefusesResponsesOverSixteenMebibytes) {
  // 16777216 bytes. A response of exactly this length is still read, and one more byte is refused.
  const size_t limit = 16u * 1024u * 1024u;
  std::string base = envelope(result("1", "1", row("<A>1</A>")));
  /* Blank padding after the root keeps the document well formed. */
  std::string atLimit = base + std::string(limit - base.size(), ' ');
  // The added blank changes nothing but the length, so the different result can come only from the
  // limit.
  std::string overLimit = atLimit + " ";
  int rows = 0;
  char **values = nullptr;
  ASSERT_EQ(parseSoapResponseIntoArray(atLimit.c_str(), &rows, 1, &values), QEXH_OK);
  EXPECT_EQ(rows, 1);
  free(values[0]);
  free(values);
  // Clears the pointer that was just freed; otherwise the last check would compare the old address
  // and fail even when the refused call wrote nothing.
  values = nullptr;
  EXPECT_EQ(parseSoapResponseIntoArray(overLimit.c_str(), &rows, 1, &values), QEXH_ERR_LIMIT);
  EXPECT_EQ(values, nullptr);
}

// 20000 rows of 2 columns make 40000 cells, well within the limit on cells. The numbered values
// show lost, repeated or swapped rows, which a check of the row count alone would miss.
TEST(ParseLimits, ReadsALargeTableCompletely) {
  const int rowCount = 20000;
  std::string rowsXml;
  for (int i = 0; i < rowCount; i++) {
    // The second column is null in every row, so a parser that skipped null cells would shift the
    // values after it.
    rowsXml += row("<N>n" + std::to_string(i) + "</N><V qex:null=\"true\"/>");
  }
  std::string response = envelope(result(std::to_string(rowCount), "2", rowsXml));
  int rows = 0;
  char **values = nullptr;
  ASSERT_EQ(parseSoapResponseIntoArray(response.c_str(), &rows, 2, &values), QEXH_OK);
  ASSERT_EQ(rows, rowCount);
  for (int i = 0; i < rowCount; i++) {
    // Row i starts at index 2 * i: row 3 has "n3" at index 6 and its null cell at index 7.
    ASSERT_NE(values[2 * i], nullptr);
    EXPECT_EQ(values[2 * i], "n" + std::to_string(i));
    EXPECT_EQ(values[2 * i + 1], nullptr);
    // Only the first cell of a row holds an allocation; the second is null and needs no free().
    free(values[2 * i]);
  }
  free(values);
}

}  // namespace
