/*
** test_child.cpp - the lookup of a child element inside a result column.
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

// An rc of QEXH_OK with no value means that the response was read but held no such child, which is
// not an error.
struct ChildCase {
  const char *name;
  std::string response;
  int rc;
  std::optional<std::string> value;
};

// The first element of the given name decides, even when it has no such child: with a plain
// HOSTADDR in row one and <NM>second</NM> in row two, the result is nothing. Rows without the
// element are passed over, so "later" is found in the second row. Markup written as &lt;NM&gt; is
// text and not a child. An entity declared in a document type is refused as malformed rather than
// expanded to "alpha".
std::vector<ChildCase> childCases() {
  return {
      {"child of the first element",
       envelope(result("1", "2",
                       row("<PRODUCT>WS</PRODUCT><HOSTADDR>tcp:10.0.0.1:7757<NM>alpha</NM>"
                           "</HOSTADDR>"))),
       QEXH_OK, "alpha"},
      {"entities in the child",
       envelope(result("1", "1", row("<HOSTADDR><NM>a&amp;b &lt;c&gt;</NM></HOSTADDR>"))),
       QEXH_OK, "a&b <c>"},
      {"first child of several",
       envelope(result("1", "1", row("<HOSTADDR><X>x</X><NM>one</NM><NM>two</NM></HOSTADDR>"))),
       QEXH_OK, "one"},
      {"column with an odd name",
       envelope(result("1", "1",
                       row("<qex:Column name=\"HOSTADDR\"><NM>odd</NM></qex:Column>"))),
       QEXH_OK, "odd"},
      {"element found in a later row",
       envelope(result("2", "1",
                       row("<OTHER>x</OTHER>") + row("<HOSTADDR>h<NM>later</NM></HOSTADDR>"))),
       QEXH_OK, "later"},
      {"address written as text",
       envelope(result(
           "1", "1", row("<HOSTADDR>tcp:10.0.0.1:7757&lt;NM&gt;alpha&lt;/NM&gt;</HOSTADDR>"))),
       QEXH_OK, std::nullopt},
      {"only the first element counts",
       envelope(result("2", "1",
                       row("<HOSTADDR>plain</HOSTADDR>") +
                           row("<HOSTADDR><NM>second</NM></HOSTADDR>"))),
       QEXH_OK, std::nullopt},
      {"no such element", envelope(result("1", "1", row("<PRODUCT>WS</PRODUCT>"))), QEXH_OK,
       std::nullopt},
      {"null child",
       envelope(result("1", "1", row("<HOSTADDR><NM qex:null=\"true\"/></HOSTADDR>"))), QEXH_OK,
       std::nullopt},
      {"empty body", envelope(""), QEXH_OK, std::nullopt},
      {"fault", envelope("<soap:Fault><faultstring>bad</faultstring></soap:Fault>"),
       QEXH_ERR_FAULT, std::nullopt},
      {"malformed", "<soap:Envelope", QEXH_ERR_MALFORMED, std::nullopt},
      {"document type declaration",
       "<!DOCTYPE e [<!ENTITY x \"alpha\">]>" +
           envelope(result("1", "1", row("<HOSTADDR><NM>&x;</NM></HOSTADDR>"))),
       QEXH_ERR_MALFORMED, std::nullopt},
  };
}

// The test framework finds this overload through the namespace of ChildCase and prints the case
// name on a failure instead of the raw bytes of the struct.
void PrintTo(const ChildCase &c, std::ostream *os) { *os << c.name; }

class ChildTable : public testing::TestWithParam<ChildCase> {};

// The output pointer must be null whenever there is no value, on a fault or malformed text as well
// as on success. This differs from parseSoapResponseIntoArray, which leaves its outputs untouched
// on failure.
TEST_P(ChildTable, FindsTheFirstChildOrNothing) {
  const ChildCase &c = GetParam();
  // The address of a local gives value a non-null start, so a call that forgets to clear the
  // pointer is noticed.
  char stale = 0;
  char *value = &stale;  /* must not survive the call */
  int rc = parseChildValueFromSoapResponse("HOSTADDR", "NM", c.response.c_str(), &value);
  ASSERT_EQ(rc, c.rc);
  if (c.value.has_value()) {
    ASSERT_NE(value, nullptr);
    // One side is a std::string, so this compares the characters and not the addresses.
    EXPECT_EQ(value, *c.value);
    // The value is allocated for the caller, who has to release it with free().
    free(value);
  } else {
    EXPECT_EQ(value, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Responses, ChildTable, testing::ValuesIn(childCases()),
                         [](const testing::TestParamInfo<ChildCase> &info) {
                           // Test names may hold only letters, digits and underscores. The case
                           // names above consist of letters and blanks, so replacing the blanks is
                           // enough; a new name with other punctuation would need more, as the
                           // table parser's tests do.
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; p++) {
                             name += (*p == ' ') ? '_' : *p;
                           }
                           return name;
                         });

TEST(ChildArguments, RefusesMissingOrEmptyNames) {
  // A valid response that does contain the child, so each refusal below can come only from the one
  // bad argument.
  const std::string ok = envelope(result("1", "1", row("<HOSTADDR><NM>a</NM></HOSTADDR>")));
  char *value = nullptr;
  EXPECT_EQ(parseChildValueFromSoapResponse(nullptr, "NM", ok.c_str(), &value), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(parseChildValueFromSoapResponse("HOSTADDR", nullptr, ok.c_str(), &value),
            QEXH_ERR_ARGUMENT);
  EXPECT_EQ(parseChildValueFromSoapResponse("", "NM", ok.c_str(), &value), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(parseChildValueFromSoapResponse("HOSTADDR", "NM", nullptr, &value),
            QEXH_ERR_ARGUMENT);
  EXPECT_EQ(parseChildValueFromSoapResponse("HOSTADDR", "NM", ok.c_str(), nullptr),
            QEXH_ERR_ARGUMENT);
  // None of the refused calls may have stored a pointer.
  EXPECT_EQ(value, nullptr);
}

TEST(ChildNames, LooksUpTheGivenElementAndChild) {
  // The child names overlap on purpose: X exists under both A and B with different values, and Y
  // only under A. Looking up B and Y must therefore give nothing rather than "ay" from the
  // neighbouring column.
  const std::string response =
      envelope(result("1", "2", row("<A><X>ax</X><Y>ay</Y></A><B><X>bx</X></B>")));
  struct Lookup {
    const char *element;
    const char *child;
    const char *expected;
  };
  const Lookup lookups[] = {
      {"A", "X", "ax"}, {"A", "Y", "ay"}, {"B", "X", "bx"}, {"B", "Y", nullptr}};
  for (const Lookup &l : lookups) {
    char *value = nullptr;
    ASSERT_EQ(parseChildValueFromSoapResponse(l.element, l.child, response.c_str(), &value),
              QEXH_OK);
    if (l.expected == nullptr) {
      EXPECT_EQ(value, nullptr) << l.element << "/" << l.child;
    } else {
      ASSERT_NE(value, nullptr) << l.element << "/" << l.child;
      EXPECT_STREQ(value, l.expected);
    }
    // Also reached when nothing was found, as free() accepts a null pointer.
    free(value);
  }
}

}  // namespace
