/*
** test_msq.cpp - the managed-system queries offered to sibling commands:
** their request texts, the reading of the server's answers into the request
** record, and the yes/no confirmation prompt.
*/
#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qexcliapi.h"
#include "qexclihost.h"
#include "testhost.h"
#include "trc1.h"

namespace {

using Cells = std::vector<std::vector<std::optional<std::string>>>;

// Tail of the expected node-hostname and OS-agent statements. It begins with a space because it is
// joined directly to the closing quote of the condition before it.
const char *const OS_RESTRICTION = " AND (PRODUCT = 'WS' OR PRODUCT = 'YP' OR PRODUCT = 'GN')";

// Fills a fixed-size record field. The size is deduced from the array type, so a plain pointer
// does not compile here.
template <size_t N>
void put(char (&field)[N], const std::string &value) {
  // Strictly less, because the terminator needs a byte too. ASSERT returns from put() only: the
  // test is marked failed but carries on with the field unchanged.
  ASSERT_LT(value.size(), N) << "test value does not fit its field";
  // The extra byte copies the terminator, so the text left from an earlier value cannot show
  // through.
  memcpy(field, value.c_str(), value.size() + 1);
}

// Wraps a hand-written body for answers that need exact control of the markup, such as a child
// element inside a cell or a body with no table at all.
std::string envelope(const std::string &body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

/* A one-row table whose HOSTADDR carries the host name as an NM child
** element, the way a real server writes it; other cells come before and
** after it in select-list order. */
std::string hostaddrChildAnswer(const std::string &childName,
                                const std::vector<std::string> &before = {},
                                const std::vector<std::string> &after = {}) {
  std::vector<std::string> names = {"PRODUCT"};
  std::string row;
  int columns = 0;
  // Cells are named by position. With before {"ud"} and three values after, the row holds C0,
  // HOSTADDR, C2, C3 and C4, and the result declares 5 columns.
  for (const std::string &v : before) {
    row += "<C" + std::to_string(columns) + ">" + v + "</C" + std::to_string(columns) + ">";
    ++columns;
  }
  row += "<HOSTADDR>tcp:10.0.0.1:7757<NM>" + childName + "</NM></HOSTADDR>";
  // HOSTADDR counts as a column as well; without this the declared count would be one short and
  // the later names would shift.
  ++columns;
  for (const std::string &v : after) {
    row += "<C" + std::to_string(columns) + ">" + v + "</C" + std::to_string(columns) + ">";
    ++columns;
  }
  return envelope("<qex:Result columns=\"" + std::to_string(columns) + "\" rows=\"1\"><qex:Row>" +
                  row + "</qex:Row></qex:Result>");
}

// Drives the branches where the answer cannot be parsed at all, as opposed to a readable answer
// with no rows or no table.
const std::string MALFORMED = "this is not an envelope";

/* Case tables name their rows; failures show that name rather than raw bytes. */
#define PRINT_CASE_NAME(Case) \
  [[maybe_unused]] void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Shared fixture. The functions under test find the record through a global, so the fixture owns
// the record and points the global at it for the length of one test. Both flags start as 'N', so a
// 'Y' found afterwards was set by the call under test.
class Msq : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::reset();
    // Must precede initAgentInfoStruct(), which is given no argument and works on the current
    // record.
    m_currentAgentInfo = &info;
    initAgentInfoStruct();
    m_currentQueryType = QEX_REQUEST_NONE;
  }
  void TearDown() override {
    // The record is a member of this fixture; clearing the global keeps it from pointing at a
    // destroyed object once the test ends.
    m_currentAgentInfo = nullptr;
    m_currentQueryType = QEX_REQUEST_NONE;
  }

  // Plain substring search over the collected trace text. Tests that look for traces raise the
  // trace level before making the call.
  bool traced(const std::string &text) const {
    return testhost::traceText().find(text) != std::string::npos;
  }

  AgentInfo info;
  testhost::RequestBuffer request;
  char sendSoapReq = 'N';
  char processed = 'N';
};

/* ---- builders ---- */

struct BuilderCase {
  // Doubles as the test name suffix, so it must be unique in the table and made of letters, digits
  // and underscores, as GoogleTest requires.
  const char *name;
  // Runs on a freshly initialised record, so fields it does not set keep their initial values.
  std::function<void(AgentInfo &)> fill;
  // Common shape for builders with different parameter lists. The lambdas drop the arguments a
  // builder does not take and check the status where there is one.
  std::function<void(char **, char *, char *)> build;
  // The complete expected text, compared for equality, so spacing and the order of conditions
  // matter.
  std::string statement;
  int queryType; /* -1: left as it was */
};
PRINT_CASE_NAME(BuilderCase)

class MsqBuilders : public Msq, public ::testing::WithParamInterface<BuilderCase> {};

TEST_P(MsqBuilders, WriteTheStatementOverTheOldText) {
  const BuilderCase &c = GetParam();
  c.fill(info);
  // Copied before the build because the statement may carry the type in upper case while the
  // stored field must stay as it was.
  const std::string typeBefore = info.type;
  // Earlier text in the buffer must be replaced, not appended to or left behind the new statement.
  strcpy(request.text, "OLD TEXT THAT MUST GO");
  // A value no case expects from a builder, so a builder that leaves the type alone is told apart
  // from one that sets it.
  m_currentQueryType = 99;
  c.build(request.pointer(), &sendSoapReq, &processed);
  EXPECT_EQ(request.str(), c.statement);
  EXPECT_EQ(m_currentQueryType, c.queryType < 0 ? 99 : c.queryType);
  // The cases marked -1 call createDeployTableQuery, which is not given the send flag, so the flag
  // has to stay 'N' for them.
  EXPECT_EQ(sendSoapReq, c.queryType < 0 ? 'N' : 'Y');
  EXPECT_EQ(processed, 'N');
  EXPECT_EQ(typeBefore, info.type) << "the record keeps the type as stored";
}

// The rows cover three treatments of values placed in a statement: quotes are doubled, markup
// characters become entities, and in the agent query the product is put in upper case. The Markup
// rows use values that already contain entities, which must be escaped once more so that they
// arrive as the literal text stored in the record.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqBuilders,
    ::testing::Values(
        BuilderCase{"NodeHostname", [](AgentInfo &i) { put(i.node, "alpha"); },
                    [](char **r, char *s, char *p) { EXPECT_EQ(setupGetNodeHostnameQuery(r, s, p), 0); },
                    std::string("SELECT HOSTADDR FROM Q7SRV.INODESTS WHERE NODE='alpha'") +
                        OS_RESTRICTION,
                    QEX_REQUEST_GET_NODE_HOSTNAME},
        BuilderCase{"NodeHostnameQuoted", [](AgentInfo &i) { put(i.node, "o'brien's"); },
                    [](char **r, char *s, char *p) { EXPECT_EQ(setupGetNodeHostnameQuery(r, s, p), 0); },
                    std::string("SELECT HOSTADDR FROM Q7SRV.INODESTS WHERE NODE='o''brien''s'") +
                        OS_RESTRICTION,
                    QEX_REQUEST_GET_NODE_HOSTNAME},
        BuilderCase{"ManagedSystemInfo",
                    [](AgentInfo &i) {
                      put(i.msn, "ms'1");
                      // A decoy: the condition reads NODE= but its value comes from msn, so this
                      // text must not appear in the statement.
                      put(i.node, "unused");
                    },
                    [](char **r, char *s, char *p) {
                      EXPECT_EQ(setupGetManagedSystemInfoQuery(r, s, p), 0);
                    },
                    "SELECT PRODUCT, HOSTADDR, Q7ONLINE, VERSION, RESERVED FROM Q7SRV.INODESTS "
                    "WHERE NODE='ms''1'",
                    QEX_REQUEST_GET_MANAGED_SYSTEM_INFO},
        BuilderCase{"AgentManagedSystemInfo",
                    [](AgentInfo &i) {
                      // The name is placed between NM markers written as entities, since the
                      // statement itself travels inside XML. The quote is doubled, giving h''x.
                      put(i.hostname, "h'x");
                      // Expected as 'A''B': upper case and a doubled quote, both in the statement
                      // only.
                      put(i.type, "a'b");
                    },
                    [](char **r, char *s, char *) { setupGetAgentManagedSystemInfoQuery(r, s); },
                    "SELECT NODE, Q7ONLINE, VERSION FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE "
                    "'*&lt;NM&gt;h''x&lt;/NM&gt;*' AND PRODUCT = 'A''B'",
                    QEX_REQUEST_GET_AGENT_MANAGED_SYSTEM_INFO},
        BuilderCase{"AgentManagedSystemInfoEmptyHost", [](AgentInfo &i) { put(i.type, "ud"); },
                    [](char **r, char *s, char *) { setupGetAgentManagedSystemInfoQuery(r, s); },
                    "SELECT NODE, Q7ONLINE, VERSION FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE "
                    "'*&lt;NM&gt;&lt;/NM&gt;*' AND PRODUCT = 'UD'",
                    QEX_REQUEST_GET_AGENT_MANAGED_SYSTEM_INFO},
        BuilderCase{"SystemsManagedByAgent", [](AgentInfo &) {},
                    [](char **r, char *s, char *) { setupGetSystemsManagedByAgent(r, s, "ag'1:UD"); },
                    "SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='ag''1:UD'",
                    QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT},
        BuilderCase{"NodeHostnameMarkup", [](AgentInfo &i) { put(i.node, "a&b<c>&amp;"); },
                    [](char **r, char *s, char *p) { EXPECT_EQ(setupGetNodeHostnameQuery(r, s, p), 0); },
                    std::string("SELECT HOSTADDR FROM Q7SRV.INODESTS WHERE "
                                "NODE='a&amp;b&lt;c&gt;&amp;amp;'") +
                        OS_RESTRICTION,
                    QEX_REQUEST_GET_NODE_HOSTNAME},
        BuilderCase{"AgentManagedSystemInfoMarkup",
                    [](AgentInfo &i) {
                      // Looks like an escaped closing marker. Its ampersands are escaped again, so
                      // &lt; becomes &amp;lt; and the name cannot close the NM pattern early. The
                      // asterisk passes through as it is.
                      put(i.hostname, "h&lt;/NM&gt;*");
                      // Expected as A&lt;B. The upper-casing has to come before the escaping, or
                      // the entity itself would turn into &LT;.
                      put(i.type, "a<b");
                    },
                    [](char **r, char *s, char *) { setupGetAgentManagedSystemInfoQuery(r, s); },
                    "SELECT NODE, Q7ONLINE, VERSION FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE "
                    "'*&lt;NM&gt;h&amp;lt;/NM&amp;gt;*&lt;/NM&gt;*' AND PRODUCT = 'A&lt;B'",
                    QEX_REQUEST_GET_AGENT_MANAGED_SYSTEM_INFO},
        BuilderCase{"SystemsManagedByAgentMarkup", [](AgentInfo &) {},
                    [](char **r, char *s, char *) { setupGetSystemsManagedByAgent(r, s, "x&apos;\r"); },
                    "SELECT NODE FROM Q7SRV.INODESTS WHERE THRUNODE='x&amp;apos;&#13;'",
                    QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT},
        BuilderCase{"DeployTableMarkup",
                    [](AgentInfo &i) {
                      put(i.msn, "m>1");
                      put(i.node, "n&1");
                      // Unlike in the agent query, the product keeps its lower case in the deploy
                      // statement.
                      put(i.type, "<ab>");
                    },
                    [](char **r, char *, char *) { createDeployTableQuery(r, "'DEPLOY'"); },
                    "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE TARGETMSN = "
                    "'m&gt;1' AND NODEID = 'n&amp;1' AND PRODUCT = '&lt;ab&gt;' AND COMMAND = "
                    "'DEPLOY'",
                    -1},
        BuilderCase{"DeployTable",
                    [](AgentInfo &i) {
                      // The quotes in msn and node are each doubled in the statement, while the
                      // command, passed with its own quotes, is inserted as given.
                      put(i.msn, "m'1");
                      put(i.node, "n'1");
                      put(i.type, "ab");
                    },
                    [](char **r, char *, char *) { createDeployTableQuery(r, "'DEPLOY'"); },
                    "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE TARGETMSN = 'm''1' "
                    "AND NODEID = 'n''1' AND PRODUCT = 'ab' AND COMMAND = 'DEPLOY'",
                    -1}),
    [](const ::testing::TestParamInfo<BuilderCase> &p) { return std::string(p.param.name); });

struct AuthCase {
  const char *name;
  // Value put into testhost::authorisation before the call. The cases use 0 and non-zero values
  // whose low byte is zero.
  int authorisation;
  // Both guarded builders already have this signature, so they are stored without a lambda.
  std::function<int(char **, char *, char *)> build;
};
PRINT_CASE_NAME(AuthCase)

class MsqRefusal : public Msq, public ::testing::WithParamInterface<AuthCase> {};

// A refused user gets a message code in place of the statement, and the run is marked finished
// with nothing to send.
TEST_P(MsqRefusal, UnauthorisedUserEndsTheRunAndSendsNothing) {
  const AuthCase &c = GetParam();
  put(info.node, "alpha");
  put(info.msn, "ms1");
  testhost::authorisation = c.authorisation;
  testhost::setTraceLevel(0xC1);
  // Longer than the six characters of the code, so a tail of the old statement would show up in
  // the equality check below.
  strcpy(request.text, "SELECT SOMETHING LONGER THAN THE CODE");
  // The refusal must come before the request type is changed; 42 has to survive the call.
  m_currentQueryType = 42;
  EXPECT_EQ(c.build(request.pointer(), &sendSoapReq, &processed), QEX_RC_NOT_AUTHORISED);
  EXPECT_EQ(request.str(), "001E@S");
  EXPECT_EQ(processed, 'Y');
  EXPECT_EQ(sendSoapReq, 'N');
  EXPECT_EQ(m_currentQueryType, 42);
}

// The HighBitsOnly rows expect refusal for 0x100 and 0x7F00. Both are non-zero, yet their low byte
// is 0, so a plain test for non-zero would wrongly let them through.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqRefusal,
    ::testing::Values(AuthCase{"NodeHostname", 0, setupGetNodeHostnameQuery},
                      AuthCase{"NodeHostnameHighBitsOnly", 0x100, setupGetNodeHostnameQuery},
                      AuthCase{"ManagedSystemInfo", 0, setupGetManagedSystemInfoQuery},
                      AuthCase{"ManagedSystemInfoHighBitsOnly", 0x7F00,
                               setupGetManagedSystemInfoQuery}),
    [](const ::testing::TestParamInfo<AuthCase> &p) { return std::string(p.param.name); });

TEST_F(Msq, BuildersTraceTheirRequests) {
  testhost::setTraceLevel(0xC1);
  put(info.node, "alpha");
  put(info.hostname, "hx");
  put(info.type, "ud");
  ASSERT_EQ(setupGetNodeHostnameQuery(request.pointer(), &sendSoapReq, &processed), 0);
  // Built from the buffer itself, so the traced text must match the request exactly, including its
  // escapes.
  EXPECT_TRUE(traced("setupGetNodeHostnameQuery: GET_NODE_HOSTNAME QUERY = [" + request.str() + "]"));
  setupGetAgentManagedSystemInfoQuery(request.pointer(), &sendSoapReq);
  EXPECT_TRUE(traced("setupGetAgentManagedSystemInfoQuery: GET_AGENT_MANAGED_SYSTEM_INFO QUERY = [" +
                     request.str() + "]"));

  testhost::authorisation = 0;
  // Drops the lines of the authorised calls, so that the checks below can match only what the
  // refused call traced.
  testhost::traces.clear();
  setupGetNodeHostnameQuery(request.pointer(), &sendSoapReq, &processed);
  EXPECT_TRUE(traced("GET_NODE_HOSTNAME QUERY = [001E@S]"));
  bool exitWithTwo = false;
  // The exit status is a field of the trace line and not part of its text, so the lines are walked
  // instead of searched with traced().
  for (const testhost::TraceLine &line : testhost::traces) {
    if (line.point == "setupGetNodeHostnameQuery" && line.kind == TRC1_EVENT_EXIT_RESULT &&
        line.result == QEX_RC_NOT_AUTHORISED) {
      exitWithTwo = true;
    }
  }
  EXPECT_TRUE(exitWithTwo);
}

TEST_F(Msq, DeployTableQueryWithAnOversizeCommandWritesNoCutStatement) {
  put(info.msn, "m1");
  // With its two quotes the command is QEX_CLI_REQUEST_SIZE + 2 characters long, more than the
  // buffer could hold even without the rest of the statement.
  std::string command = "'" + std::string(QEX_CLI_REQUEST_SIZE, 'x') + "'";
  createDeployTableQuery(request.pointer(), command.c_str());
  // Checks the start of the text only: whatever is left there, it must not be a statement cut off
  // in the middle. The message is limited to 80 characters to keep a failure readable.
  EXPECT_EQ(request.str().rfind("SELECT", 0), std::string::npos) << request.str().substr(0, 80);
  // Strictly less, which leaves room for the terminator inside the buffer.
  EXPECT_LT(request.str().size(), static_cast<size_t>(QEX_CLI_REQUEST_SIZE));
}

/* ---- host names ---- */

struct HostaddrCase {
  const char *name;
  std::string hostaddr;
  // No value means that no name is found, and then neither the out pointer nor the record may
  // change.
  std::optional<std::string> hostname;
};
PRINT_CASE_NAME(HostaddrCase)

class MsqHostaddr : public Msq, public ::testing::WithParamInterface<HostaddrCase> {};

// Success and "no name" both return 0, so a caller can tell them apart only by whether the out
// pointer was set.
TEST_P(MsqHostaddr, CutsTheNameBetweenTheFirstMarkers) {
  const HostaddrCase &c = GetParam();
  put(info.hostname, "previous");
  // A non-null marker that is compared but never dereferenced. It shows even a write of nullptr,
  // which a pointer starting as null would hide.
  char *sentinel = reinterpret_cast<char *>(0x1);
  char *hostname = c.hostname ? nullptr : sentinel;
  EXPECT_EQ(getHostnameFromHostaddrResponse(c.hostaddr.c_str(), &hostname), 0);
  if (c.hostname) {
    // Has to stop the test here, since building a std::string from a null pointer is undefined.
    ASSERT_NE(hostname, nullptr);
    EXPECT_EQ(std::string(hostname), *c.hostname);
    // The name goes to two places, the returned string and the record's hostname field.
    EXPECT_EQ(std::string(info.hostname), *c.hostname);
    // The returned string is the caller's to release with free().
    free(hostname);
  } else {
    EXPECT_EQ(hostname, sentinel) << "out pointer untouched";
    EXPECT_STREQ(info.hostname, "previous");
  }
}

// The two long rows sit on either side of the limit: SIZE - 1 characters leave room for the
// terminator, while SIZE characters are refused rather than shortened. In ReversedBeforeAPair the
// first closing marker stands at offset 0 and the first opening one at 6, so the result is "no
// name" even though a good pair follows. An empty name between markers still counts as found.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqHostaddr,
    ::testing::Values(
        HostaddrCase{"NameAtTheEnd", "tcp:10.0.0.1:7757<NM>alpha</NM>", "alpha"},
        HostaddrCase{"EmptyNameCounts", "tcp:10.0.0.1:7757<NM></NM>", ""},
        HostaddrCase{"TwoNamesTakeTheFirst", "<NM>first</NM><NM>second</NM>", "first"},
        HostaddrCase{"NoOpenMarker", "tcp:10.0.0.1:7757 alpha</NM>", std::nullopt},
        HostaddrCase{"NoCloseMarker", "tcp:10.0.0.1:7757<NM>alpha", std::nullopt},
        HostaddrCase{"ReversedBeforeAPair", "</NM>x<NM>alpha</NM>", std::nullopt},
        HostaddrCase{"Empty", "", std::nullopt},
        HostaddrCase{"LongestThatFits", "<NM>" + std::string(AGENTINFO_HOSTNAME_SIZE - 1, 'h') + "</NM>",
                     std::string(AGENTINFO_HOSTNAME_SIZE - 1, 'h')},
        HostaddrCase{"OneTooLongIsRefused", "<NM>" + std::string(AGENTINFO_HOSTNAME_SIZE, 'h') + "</NM>",
                     std::nullopt}),
    [](const ::testing::TestParamInfo<HostaddrCase> &p) { return std::string(p.param.name); });

TEST_F(Msq, HostaddrCutTracesValueAndName) {
  testhost::setTraceLevel(0xC1);
  char *hostname = nullptr;
  // A null address is accepted: the call returns 0 and leaves the out pointer as it was.
  EXPECT_EQ(getHostnameFromHostaddrResponse(nullptr, &hostname), 0);
  EXPECT_EQ(hostname, nullptr);
  EXPECT_EQ(getHostnameFromHostaddrResponse("a<NM>beta</NM>", &hostname), 0);
  // Only the second call produced a string; it is released before the traces are checked.
  free(hostname);
  EXPECT_TRUE(traced("hostaddr string = [a<NM>beta</NM>]"));
  EXPECT_TRUE(traced("Hostname = [beta]"));
}

/* ---- processGetNodeHostnameQuery ---- */

TEST_F(Msq, NodeHostnameFromTheAddressText) {
  put(info.node, "alpha");
  testhost::setTraceLevel(0xC1);
  // Two rows with different hosts, so the check on host1 shows that the first one is used.
  std::string answer = testhost::table({"HOSTADDR"}, {{"tcp:10.0.0.1:7757<NM>host1</NM>"},
                                                      {"tcp:10.0.0.2:7757<NM>second</NM>"}});
  EXPECT_EQ(processGetNodeHostnameQuery(answer.c_str(), request.pointer(), &sendSoapReq, &processed,
                                        "005E"),
            0);
  EXPECT_STREQ(info.hostname, "host1");
  // On success both flags stay 'N': the run is not finished, and this step has prepared no request
  // of its own.
  EXPECT_EQ(processed, 'N');
  EXPECT_EQ(sendSoapReq, 'N');
  EXPECT_TRUE(traced("GET_NODE_HOSTNAME QUERY RESPONSE = ["));
}

// The name can come from an NM child element of the HOSTADDR cell as well as from markers inside
// its text.
TEST_F(Msq, NodeHostnamePrefersTheChildElement) {
  put(info.node, "alpha");
  /* The address text itself carries no markers, so only the child can name the host. */
  std::string answer = hostaddrChildAnswer("childhost");
  EXPECT_EQ(processGetNodeHostnameQuery(answer.c_str(), request.pointer(), &sendSoapReq, &processed,
                                        "005E"),
            0);
  EXPECT_STREQ(info.hostname, "childhost");
}

struct NodeHostnameFailure {
  const char *name;
  // Handed over as the server's answer. Each row breaks a different step on the way from answer to
  // host name.
  std::string response;
  int result;
  // The user sees the same message for every row, so the trace text is what shows which step
  // failed.
  std::string trace;
};
PRINT_CASE_NAME(NodeHostnameFailure)

class MsqNodeHostnameFailures : public Msq,
                                public ::testing::WithParamInterface<NodeHostnameFailure> {};

// Whatever goes wrong, the caller's own message code is written with the node as its parameter,
// and the record's host name is left alone.
TEST_P(MsqNodeHostnameFailures, EndTheRunNamingTheNode) {
  const NodeHostnameFailure &c = GetParam();
  // The quote is expected back undoubled in the message, because this text is not part of a
  // statement.
  put(info.node, "no'de1");
  put(info.hostname, "previous");
  testhost::setTraceLevel(0xC1);
  // The code is an argument, so the test passes 123E where the other tests use 005E, proving that
  // it is not fixed inside the function.
  EXPECT_EQ(processGetNodeHostnameQuery(c.response.c_str(), request.pointer(), &sendSoapReq,
                                        &processed, "123E"),
            c.result);
  EXPECT_EQ(request.str(), "123E@S@2@no'de1@HP");
  EXPECT_EQ(processed, 'Y');
  EXPECT_EQ(sendSoapReq, 'N');
  // A failed lookup must not clear or partly overwrite a host name stored earlier.
  EXPECT_STREQ(info.hostname, "previous");
  EXPECT_TRUE(traced(c.trace)) << testhost::traceText();
}

// ChildLookupFails is the one row with QEX_RC_REFUSED_NAMED; the rest return QEX_RC_FAILURE
// although the message is the same. The two TooLong rows use a name of AGENTINFO_HOSTNAME_SIZE
// characters, one more than fits, first through the address text and then through the child
// element.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqNodeHostnameFailures,
    ::testing::Values(
        NodeHostnameFailure{"ChildLookupFails", MALFORMED, QEX_RC_REFUSED_NAMED,
                            "parseChildValueFromSoapResponse failed, rc="},
        NodeHostnameFailure{"ZeroRows", testhost::table({"HOSTADDR"}, {}), QEX_RC_FAILURE,
                            "parseSoapResponseIntoArray returned 0 rows"},
        NodeHostnameFailure{"TableShapeWrong",
                            testhost::table({"HOSTADDR", "EXTRA"}, {{"<NM>a</NM>", "x"}}),
                            QEX_RC_FAILURE, "parseSoapResponseIntoArray failed, retCode = ["},
        NodeHostnameFailure{"NoMarkers", testhost::table({"HOSTADDR"}, {{"tcp:10.0.0.1:7757"}}),
                            QEX_RC_FAILURE, "parsed host name returned NULL"},
        NodeHostnameFailure{"NullAddress", testhost::table({"HOSTADDR"}, {{std::nullopt}}),
                            QEX_RC_FAILURE, "hostname returned NULL"},
        NodeHostnameFailure{"TextNameTooLong",
                            testhost::table({"HOSTADDR"},
                                            {{"<NM>" + std::string(AGENTINFO_HOSTNAME_SIZE, 'h') +
                                              "</NM>"}}),
                            QEX_RC_FAILURE, "hostname returned NULL"},
        NodeHostnameFailure{"ChildNameTooLong",
                            hostaddrChildAnswer(std::string(AGENTINFO_HOSTNAME_SIZE, 'c')),
                            QEX_RC_FAILURE, "hostname returned NULL"}),
    [](const ::testing::TestParamInfo<NodeHostnameFailure> &p) { return std::string(p.param.name); });

/* ---- processGetManagedSystemInfoQuery ---- */

const std::vector<std::string> MSI_COLUMNS = {"PRODUCT", "HOSTADDR", "Q7ONLINE", "VERSION",
                                              "RESERVED"};

// This processor chains two requests. It stores what the answer says about the managed system,
// then uses the host name just read to write the next statement, which asks for the OS agent on
// that host.
TEST_F(Msq, ManagedSystemInfoStoresTheFirstRowAndAsksForTheOsAgent) {
  put(info.msn, "ms1");
  testhost::setTraceLevel(0xC1);
  // The second row differs in each value that gets stored, so a mix-up of rows would show in any
  // of the checks.
  std::string answer =
      testhost::table(MSI_COLUMNS, {{"ud", "tcp:10.0.0.1:7757<NM>h'1</NM>", "Y", "1.0.0", "r"},
                                    {"xx", "<NM>other</NM>", "N", "01", "r"}});
  // Set to what the matching builder would have left, so the change to the next type is visible
  // afterwards.
  m_currentQueryType = QEX_REQUEST_GET_MANAGED_SYSTEM_INFO;
  EXPECT_EQ(processGetManagedSystemInfoQuery(answer.c_str(), request.pointer(), &sendSoapReq,
                                             &processed),
            0);
  EXPECT_STREQ(info.type, "ud");
  EXPECT_EQ(info.online, 'Y');
  EXPECT_STREQ(info.version, "1.0.0");
  EXPECT_STREQ(info.hostname, "h'1");
  // The host h'1 from the answer is stored as it is but written here as h''1, and the markers are
  // entities again.
  EXPECT_EQ(request.str(), std::string("SELECT NODE FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE "
                                       "'*&lt;NM&gt;h''1&lt;/NM&gt;*'") +
                               OS_RESTRICTION);
  EXPECT_EQ(m_currentQueryType, QEX_REQUEST_GET_MANAGED_OS_INFO);
  // Send 'Y' with processed 'N' means that the buffer holds a new request and the run goes on.
  EXPECT_EQ(sendSoapReq, 'Y');
  EXPECT_EQ(processed, 'N');
  EXPECT_TRUE(traced("GET_MANAGED_OS_INFO QUERY = [" + request.str() + "]"));
}

TEST_F(Msq, ManagedSystemInfoTakesTheChildNameAndCutsALongVersion) {
  put(info.msn, "ms1");
  // Gives the row ud, HOSTADDR, N, version, r, the same order as the select list. The version has
  // 16 characters.
  std::string answer = hostaddrChildAnswer("kid", {"ud"}, {"N", "0123456789ABCDEF", "r"});
  EXPECT_EQ(processGetManagedSystemInfoQuery(answer.c_str(), request.pointer(), &sendSoapReq,
                                             &processed),
            0);
  EXPECT_STREQ(info.hostname, "kid");
  EXPECT_EQ(info.online, 'N');
  // The first 12 of the 16 characters are kept. A long version is shortened, whereas a product
  // that is too long ends the run.
  EXPECT_STREQ(info.version, "0123456789AB");
}

struct MsiFailure {
  const char *name;
  std::string response;
  int result;
  // The whole expected buffer. 005E carries the managed system as its parameter; 099E has none.
  std::string code;
  std::string type; /* the record's type afterwards */
};
PRINT_CASE_NAME(MsiFailure)

class MsqManagedSystemInfoFailures : public Msq,
                                     public ::testing::WithParamInterface<MsiFailure> {};

// Checks both the message and how much of the answer had already reached the record when the run
// ended.
TEST_P(MsqManagedSystemInfoFailures, EndTheRun) {
  const MsiFailure &c = GetParam();
  put(info.msn, "m's1");
  // Shows whether the product was stored before the failure: "before" means it was not, "ud" means
  // it was.
  put(info.type, "before");
  m_currentQueryType = QEX_REQUEST_GET_MANAGED_SYSTEM_INFO;
  EXPECT_EQ(processGetManagedSystemInfoQuery(c.response.c_str(), request.pointer(), &sendSoapReq,
                                             &processed),
            c.result);
  EXPECT_EQ(request.str(), c.code);
  EXPECT_EQ(processed, 'Y');
  EXPECT_EQ(sendSoapReq, 'N');
  // No follow-up statement was written, so the type must not move on to the OS query.
  EXPECT_EQ(m_currentQueryType, QEX_REQUEST_GET_MANAGED_SYSTEM_INFO);
  EXPECT_EQ(std::string(info.type), c.type);
}

// The first three rows fail before anything is stored, so the type stays "before" and the message
// names the system. The last two have a good product but no host name: the type is already "ud"
// when the missing name ends the run with 099E. ProductTooLong uses AGENTINFO_TYPE_SIZE
// characters, which leaves no byte for the terminator.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqManagedSystemInfoFailures,
    ::testing::Values(
        MsiFailure{"Unreadable", MALFORMED, QEX_RC_REFUSED_NAMED, "005E@S@2@m's1@HP", "before"},
        MsiFailure{"ZeroRows", testhost::table(MSI_COLUMNS, {}), QEX_RC_REFUSED_NAMED,
                   "005E@S@2@m's1@HP", "before"},
        MsiFailure{"ProductTooLong",
                   testhost::table(MSI_COLUMNS, {{std::string(AGENTINFO_TYPE_SIZE, 't'),
                                                  "<NM>h</NM>", "Y", "1", "r"}}),
                   QEX_RC_REFUSED_NAMED, "005E@S@2@m's1@HP", "before"},
        /* What was read stays in the record even though the run ends. */
        MsiFailure{"NoHostname",
                   testhost::table(MSI_COLUMNS, {{"ud", "tcp:10.0.0.1:7757", "Y", "1", "r"}}),
                   QEX_RC_FAILURE, "099E@S", "ud"},
        MsiFailure{"NullAddress",
                   testhost::table(MSI_COLUMNS, {{"ud", std::nullopt, "Y", "1", std::nullopt}}),
                   QEX_RC_FAILURE, "099E@S", "ud"}),
    [](const ::testing::TestParamInfo<MsiFailure> &p) { return std::string(p.param.name); });

/* ---- isManagedSystemOnline ---- */

struct OnlineCase {
  const char *name;
  std::string response;
  // The number of columns the caller says the answer has; the table cases include 0 and -2.
  int columnCount;
  // Counted from zero, so with two columns the valid values are 0 and 1.
  int onlineColumn;
  int online;
  int result;
};
PRINT_CASE_NAME(OnlineCase)

class MsqOnline : public Msq, public ::testing::WithParamInterface<OnlineCase> {};

TEST_P(MsqOnline, ReadsTheCallersColumnOfTheFirstRow) {
  const OnlineCase &c = GetParam();
  // Neither 0 nor 1, so the checks prove that the function writes the result on failure too.
  int online = 7;
  EXPECT_EQ(isManagedSystemOnline(c.response.c_str(), &online, c.columnCount, c.onlineColumn),
            c.result);
  EXPECT_EQ(online, c.online);
  EXPECT_EQ(request.str(), "") << "writes no message code";
}

// Two rows with chosen flags. The second is mostly the opposite of the first, which exposes a read
// from the wrong row.
std::string onlineTable(const std::optional<std::string> &first,
                        const std::optional<std::string> &second) {
  return testhost::table({"NODE", "Q7ONLINE"}, {{"n1", first}, {"n2", second}});
}

// "Y" and "YES" both count as online and "y" does not, so the comparison looks at the start of the
// value and is case-sensitive. A null cell is a valid "no" with status 0. Zero rows, no table, an
// unreadable answer and impossible column numbers give status 8, with online set to 0. Column 2 of
// 2 is the first index past the end.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqOnline,
    ::testing::Values(OnlineCase{"UpperY", onlineTable("Y", "N"), 2, 1, 1, 0},
                      OnlineCase{"Yes", onlineTable("YES", "N"), 2, 1, 1, 0},
                      OnlineCase{"LowerY", onlineTable("y", "Y"), 2, 1, 0, 0},
                      OnlineCase{"N", onlineTable("N", "Y"), 2, 1, 0, 0},
                      OnlineCase{"Null", onlineTable(std::nullopt, "Y"), 2, 1, 0, 0},
                      OnlineCase{"FirstColumn", onlineTable("N", "N"), 2, 0, 0, 0},
                      OnlineCase{"ZeroRows", testhost::table({"Q7ONLINE"}, {}), 1, 0, 0, 8},
                      OnlineCase{"Unreadable", MALFORMED, 1, 0, 0, 8},
                      OnlineCase{"AnswerWithoutTable", envelope(""), 1, 0, 0, 8},
                      OnlineCase{"NoColumns", onlineTable("Y", "Y"), 0, 0, 0, 8},
                      OnlineCase{"NegativeColumns", onlineTable("Y", "Y"), -2, 0, 0, 8},
                      OnlineCase{"ColumnPastTheEnd", onlineTable("Y", "Y"), 2, 2, 0, 8},
                      OnlineCase{"NegativeColumn", onlineTable("Y", "Y"), 2, -1, 0, 8}),
    [](const ::testing::TestParamInfo<OnlineCase> &p) { return std::string(p.param.name); });

/* ---- processGetManagedOSInfoQuery ---- */

struct OsInfoCase {
  const char *name;
  std::string response;
  int result;
  // On failure this is "before", the value the test puts there.
  std::string node; /* the record's node afterwards */
  std::string code; /* "" when the run goes on */
};
PRINT_CASE_NAME(OsInfoCase)

class MsqOsInfo : public Msq, public ::testing::WithParamInterface<OsInfoCase> {};

// Reads one name into the record's node field. An answer with no agent gets the message code
// passed by the caller, while other failures get the general 099E.
TEST_P(MsqOsInfo, StoresTheOsAgentsNode) {
  const OsInfoCase &c = GetParam();
  put(info.node, "before");
  EXPECT_EQ(processGetManagedOSInfoQuery(c.response.c_str(), request.pointer(), &sendSoapReq,
                                         &processed, "077E"),
            c.result);
  EXPECT_EQ(std::string(info.node), c.node);
  EXPECT_EQ(request.str(), c.code);
  // Follows from the code: an empty buffer means that the run continues, and any message ends it.
  EXPECT_EQ(processed, c.code.empty() ? 'N' : 'Y');
  EXPECT_EQ(sendSoapReq, 'N');
}

// Zero rows and a body without a table both mean that the host has no OS agent, and both give
// 077E. An unreadable answer and a node that does not fit are failures of another kind and give
// 099E. SIZE - 1 characters is the longest node accepted; one more is refused and the old value
// kept.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqOsInfo,
    ::testing::Values(
        OsInfoCase{"OneRow", testhost::table({"NODE"}, {{"node1"}, {"other"}}), 0,
                   "node1", ""},
        OsInfoCase{"LongestNode",
                   testhost::table({"NODE"}, {{std::string(AGENTINFO_NODE_SIZE - 1, 'n')}}), 0,
                   std::string(AGENTINFO_NODE_SIZE - 1, 'n'), ""},
        OsInfoCase{"NoOsAgent", testhost::table({"NODE"}, {}), QEX_RC_REFUSED_ITEMS, "before",
                   "077E@S"},
        OsInfoCase{"AnswerWithoutTable", envelope(""), QEX_RC_REFUSED_ITEMS, "before", "077E@S"},
        OsInfoCase{"Unreadable", MALFORMED, QEX_RC_FAILURE, "before", "099E@S"},
        OsInfoCase{"NodeTooLong",
                   testhost::table({"NODE"}, {{std::string(AGENTINFO_NODE_SIZE, 'n')}}),
                   QEX_RC_FAILURE, "before", "099E@S"}),
    [](const ::testing::TestParamInfo<OsInfoCase> &p) { return std::string(p.param.name); });

/* ---- processGetAgentManagedSystemInfoQuery ---- */

const std::vector<std::string> AGENT_COLUMNS = {"NODE", "Q7ONLINE", "VERSION"};

TEST_F(Msq, AgentManagedSystemInfoReadsTheFirstRow) {
  put(info.type, "ud");
  std::string answer = testhost::table(AGENT_COLUMNS, {{"node2:UD", "N", "0.9.0"},
                                                       {"second:UD", "Y", "07"}});
  EXPECT_EQ(processGetAgentManagedSystemInfoQuery(answer.c_str(), request.pointer(), &sendSoapReq,
                                                  &processed),
            0);
  EXPECT_STREQ(info.msn, "node2:UD");
  EXPECT_EQ(info.online, 'N');
  EXPECT_STREQ(info.version, "0.9.0");
  EXPECT_EQ(processed, 'N');

  // The same record is used again, so the values of the first answer must be overwritten. The
  // version is 40 characters long and is expected cut to the field size less the terminator.
  answer = testhost::table(AGENT_COLUMNS, {{"m2", "Y", std::string(40, '9')}});
  EXPECT_EQ(processGetAgentManagedSystemInfoQuery(answer.c_str(), request.pointer(), &sendSoapReq,
                                                  &processed),
            0);
  EXPECT_EQ(info.online, 'Y');
  EXPECT_EQ(std::string(info.version), std::string(AGENTINFO_VERSION_SIZE - 1, '9'));
}

struct AgentFailure {
  const char *name;
  std::string response;
  // The rows share one message for the user; the trace tells "no agent" from "name too long".
  std::string trace;
};
PRINT_CASE_NAME(AgentFailure)

class MsqAgentFailures : public Msq, public ::testing::WithParamInterface<AgentFailure> {};

// All three cases write 013E with the agent type as parameter and leave the managed system name
// untouched.
TEST_P(MsqAgentFailures, EndTheRunNamingTheType) {
  const AgentFailure &c = GetParam();
  // As with other message parameters, the quote is expected back single.
  put(info.type, "u'd");
  put(info.msn, "before");
  testhost::setTraceLevel(0xC1);
  EXPECT_EQ(processGetAgentManagedSystemInfoQuery(c.response.c_str(), request.pointer(),
                                                  &sendSoapReq, &processed),
            QEX_RC_REFUSED_NAMED);
  EXPECT_EQ(request.str(), "013E@S@2@u'd@HP");
  EXPECT_EQ(processed, 'Y');
  EXPECT_STREQ(info.msn, "before");
  // The NameTooLong row reports 'Y', so this also shows that the online flag is not taken from a
  // row whose name was refused.
  EXPECT_EQ(info.online, 'N');
  EXPECT_TRUE(traced(c.trace)) << testhost::traceText();
}

INSTANTIATE_TEST_SUITE_P(
    Table, MsqAgentFailures,
    ::testing::Values(
        AgentFailure{"Unreadable", MALFORMED, "NO AGENT RETURNED"},
        AgentFailure{"ZeroRows", testhost::table(AGENT_COLUMNS, {}), "NO AGENT RETURNED"},
        AgentFailure{"NameTooLong",
                     testhost::table(AGENT_COLUMNS, {{std::string(AGENTINFO_MSN_SIZE, 'm'), "Y",
                                                      "1"}}),
                     "longer than 64 characters"}),
    [](const ::testing::TestParamInfo<AgentFailure> &p) { return std::string(p.param.name); });

/* ---- processGetSystemsManagedByAgent ---- */

struct ListCase {
  const char *name;
  std::string response;
  // The expected list. It starts with the record's own managed system, even when the answer has no
  // rows.
  std::string list;
};
PRINT_CASE_NAME(ListCase)

class MsqSystemList : public Msq, public ::testing::WithParamInterface<ListCase> {};

// This step never ends the run: even an unreadable answer returns 0, writes no message, and leaves
// a list holding just the system itself.
TEST_P(MsqSystemList, StartsWithTheManagedSystemAndAddsEachRow) {
  const ListCase &c = GetParam();
  put(info.msn, "alpha");
  // Left over from an earlier request; the list must be started afresh and not appended to this.
  put(info.managedSystemList, "stale");
  // No message and no new statement may be written, so this text must still be there afterwards.
  strcpy(request.text, "unchanged");
  m_currentQueryType = QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT;
  EXPECT_EQ(processGetSystemsManagedByAgent(c.response.c_str(), request.pointer(), &sendSoapReq,
                                            &processed),
            0);
  EXPECT_EQ(std::string(info.managedSystemList), c.list);
  EXPECT_EQ(request.str(), "unchanged");
  EXPECT_EQ(processed, 'N');
  EXPECT_EQ(sendSoapReq, 'N');
  EXPECT_EQ(m_currentQueryType, QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT);
}

// Names are joined with a comma and a space. A null row adds its separator with an empty name,
// which gives "alpha, beta, ". OneOverTheField is one character longer than the row before it;
// then the name and its separator are both left out, so the list does not end in a dangling comma.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqSystemList,
    ::testing::Values(
        ListCase{"ZeroRows", testhost::table({"NODE"}, {}), "alpha"},
        ListCase{"OneRow", testhost::table({"NODE"}, {{"beta"}}), "alpha, beta"},
        ListCase{"ManyRows", testhost::table({"NODE"}, {{"beta"}, {"gamma"}, {"delta"}}),
                 "alpha, beta, gamma, delta"},
        ListCase{"NullRow", testhost::table({"NODE"}, {{"beta"}, {std::nullopt}}), "alpha, beta, "},
        ListCase{"Unreadable", MALFORMED, "alpha"},
        /* 5 + 2 + 6393 is exactly the field's room. */
        ListCase{"FillsTheField",
                 testhost::table({"NODE"}, {{std::string(AGENTINFO_MSLIST_SIZE - 1 - 7, 'b')}}),
                 "alpha, " + std::string(AGENTINFO_MSLIST_SIZE - 1 - 7, 'b')},
        ListCase{"OneOverTheField",
                 testhost::table({"NODE"}, {{std::string(AGENTINFO_MSLIST_SIZE - 7, 'b')}}),
                 "alpha"}),
    [](const ::testing::TestParamInfo<ListCase> &p) { return std::string(p.param.name); });

// The list must end on a whole name, and each name that did not get in must be traced, so that a
// shortened list can be noticed.
TEST_F(Msq, SystemListStopsBeforeOverflowAndNamesWhatWasLeftOut) {
  put(info.msn, "alpha");
  testhost::setTraceLevel(0xC1);
  Cells rows;
  std::vector<std::string> names;
  // Each name has 59 to 61 characters, or 61 to 63 with its separator. The full list would be 5 +
  // 10*61 + 90*62 + 100*63 = 12495 characters, nearly twice the field's room.
  for (int i = 0; i < 200; ++i) {
    std::string name = "system-" + std::to_string(i) + "-" + std::string(50, 'x');
    names.push_back(name);
    rows.push_back({name});
  }
  std::string answer = testhost::table({"NODE"}, rows);
  EXPECT_EQ(processGetSystemsManagedByAgent(answer.c_str(), request.pointer(), &sendSoapReq,
                                            &processed),
            0);
  std::string list = info.managedSystemList;
  ASSERT_LE(list.size(), static_cast<size_t>(AGENTINFO_MSLIST_SIZE - 1));
  std::string expected = "alpha";
  size_t kept = 0;
  // Rebuilds the list one whole name at a time for as long as it agrees with the start of the real
  // one. A name cut in the middle would fail the comparison, and the equality check below would
  // then report the leftover piece.
  while (kept < names.size() && list.compare(0, expected.size() + 2 + names[kept].size(),
                                              expected + ", " + names[kept]) == 0) {
    expected += ", " + names[kept];
    ++kept;
  }
  EXPECT_EQ(list, expected) << "the list ends on a whole name";
  // Needed before names[kept] is read: if each name had fitted, that index would be past the end.
  ASSERT_LT(kept, names.size());
  // Rules out stopping early: adding the next name and its separator must exceed the space
  // available.
  EXPECT_GT(expected.size() + 2 + names[kept].size(), static_cast<size_t>(AGENTINFO_MSLIST_SIZE - 1))
      << "stopped only when the next name did not fit";
  // The names after the first one that did not fit must be reported as well, not just that one.
  for (size_t i = kept; i < names.size(); ++i) {
    EXPECT_TRUE(traced("left out [" + names[i] + "]")) << names[i];
  }
  // The last name in the list must not also be reported as missing.
  EXPECT_FALSE(traced("left out [" + names[kept - 1] + "]"));
}

TEST_F(Msq, SystemListTraces) {
  put(info.msn, "alpha");
  testhost::setTraceLevel(0xC1);
  std::string answer = testhost::table({"NODE"}, {{"beta"}, {"gamma"}});
  processGetSystemsManagedByAgent(answer.c_str(), request.pointer(), &sendSoapReq, &processed);
  // The system's own name goes through the same append step as the rows, so it has a trace line of
  // its own.
  for (const char *line : {"msn = [alpha]", "appending managed system [alpha]",
                           "appending managed system [beta]", "appending managed system [gamma]",
                           "managed system list for [alpha] = [alpha, beta, gamma]"}) {
    EXPECT_TRUE(traced(line)) << line;
  }
  // Without this the lines of the first call would still be there to be searched.
  testhost::traces.clear();
  processGetSystemsManagedByAgent(MALFORMED.c_str(), request.pointer(), &sendSoapReq, &processed);
  EXPECT_TRUE(traced("No managed systems returned for [alpha]"));
  EXPECT_TRUE(traced("parseSoapResponseIntoArray failed, retCode = ["));
}

/* ---- release of answer tables ---- */

struct ReleaseCase {
  const char *name;
  // Builds its answer and makes the call itself, because the processors differ in their arguments
  // and isManagedSystemOnline takes neither a buffer nor flags.
  std::function<void(char **, char *, char *)> process;
  int elements; /* rows x columns of the answer */
};
PRINT_CASE_NAME(ReleaseCase)

class MsqRelease : public Msq, public ::testing::WithParamInterface<ReleaseCase> {};

// Watches the release through its trace line, which states how many elements were freed. A count
// lower than rows times columns would mean that cells were left behind.
TEST_P(MsqRelease, EveryParsedTableIsReleasedWhole) {
  const ReleaseCase &c = GetParam();
  put(info.msn, "ms1");
  put(info.type, "ud");
  testhost::setTraceLevel(0xC1);
  c.process(request.pointer(), &sendSoapReq, &processed);
  int releases = 0;
  for (const testhost::TraceLine &line : testhost::traces) {
    // Picks out the size line alone; other lines traced under the same point are ignored.
    if (line.point == "deleteValuesArray" && line.kind == -1 &&
        line.text.rfind("arraySize [", 0) == 0) {
      EXPECT_EQ(line.text, "arraySize [" + std::to_string(c.elements) + "] elements");
      ++releases;
    }
  }
  // Exactly one: none would be a leak, and two would free the same table twice.
  EXPECT_EQ(releases, 1);
}

// The element count is rows times columns, for example 2 rows of 5 columns give 10. Answers with
// no rows or no table still expect one release, of 0 elements. Failing calls are included because
// they leave by a different path from the successful ones.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqRelease,
    ::testing::Values(
        ReleaseCase{"NodeHostname",
                    [](char **r, char *s, char *p) {
                      // Three rows although only the first is used; the other two must be released
                      // as well.
                      std::string a = testhost::table({"HOSTADDR"}, {{"<NM>a</NM>"}, {"b"}, {"c"}});
                      processGetNodeHostnameQuery(a.c_str(), r, s, p, "005E");
                    },
                    3},
        ReleaseCase{"ManagedSystemInfo",
                    [](char **r, char *s, char *p) {
                      std::string a = testhost::table(MSI_COLUMNS, {{"ud", "<NM>h</NM>", "Y", "1", "r"},
                                                                    {"ux", "x", "N", "2", "r"}});
                      processGetManagedSystemInfoQuery(a.c_str(), r, s, p);
                    },
                    10},
        ReleaseCase{"ManagedSystemInfoWithoutHost",
                    [](char **r, char *s, char *p) {
                      // The address has no host name, so the processor fails after the table was
                      // parsed and must release it on the way out.
                      std::string a = testhost::table(MSI_COLUMNS, {{"ud", "x", "Y", "1", "r"}});
                      processGetManagedSystemInfoQuery(a.c_str(), r, s, p);
                    },
                    5},
        ReleaseCase{"OsInfoWithoutTable",
                    [](char **r, char *s, char *p) {
                      processGetManagedOSInfoQuery(envelope("").c_str(), r, s, p, "005E");
                    },
                    0},
        ReleaseCase{"OsInfoZeroRows",
                    [](char **r, char *s, char *p) {
                      processGetManagedOSInfoQuery(testhost::table({"NODE"}, {}).c_str(), r, s, p,
                                                   "005E");
                    },
                    0},
        ReleaseCase{"AgentInfo",
                    [](char **r, char *s, char *p) {
                      std::string a = testhost::table(AGENT_COLUMNS, {{"m", "Y", "1"}, {"n", "N", "2"}});
                      processGetAgentManagedSystemInfoQuery(a.c_str(), r, s, p);
                    },
                    6},
        ReleaseCase{"SystemsZeroRows",
                    [](char **r, char *s, char *p) {
                      processGetSystemsManagedByAgent(testhost::table({"NODE"}, {}).c_str(), r, s, p);
                    },
                    0},
        ReleaseCase{"Online",
                    [](char **, char *, char *) {
                      int online = 0;
                      std::string a = testhost::table({"NODE", "Q7ONLINE"}, {{"a", "Y"}, {"b", "N"}});
                      // Passes 2 as the column count and 1 as the online column, matching the
                      // table above; 2 rows of 2 columns make 4 elements.
                      isManagedSystemOnline(a.c_str(), &online, 2, 1);
                    },
                    4},
        ReleaseCase{"OnlineZeroRows",
                    [](char **, char *, char *) {
                      int online = 0;
                      isManagedSystemOnline(testhost::table({"Q7ONLINE"}, {}).c_str(), &online, 1, 0);
                    },
                    0}),
    [](const ::testing::TestParamInfo<ReleaseCase> &p) { return std::string(p.param.name); });

/* ---- without a request record ---- */

using Processor = std::function<int(const char *, char **, char *, char *)>;

TEST_F(Msq, ProcessorsWithoutARecordFailCleanly) {
  // Undoes the fixture's setup. The buffer and both flags remain valid, so the record is the one
  // thing missing.
  m_currentAgentInfo = nullptr;
  std::string answer = testhost::table({"NODE"}, {{"x"}});
  // The lambdas bring the functions to one signature: two processors need a message code added,
  // and the two builders ignore the answer.
  const std::vector<std::pair<const char *, Processor>> processors = {
      {"nodeHostname",
       [](const char *r, char **q, char *s, char *p) {
         return processGetNodeHostnameQuery(r, q, s, p, "005E");
       }},
      {"managedSystemInfo", processGetManagedSystemInfoQuery},
      {"osInfo",
       [](const char *r, char **q, char *s, char *p) {
         return processGetManagedOSInfoQuery(r, q, s, p, "005E");
       }},
      {"agentInfo", processGetAgentManagedSystemInfoQuery},
      {"systemList", processGetSystemsManagedByAgent},
      {"nodeHostnameBuilder",
       [](const char *, char **q, char *s, char *p) { return setupGetNodeHostnameQuery(q, s, p); }},
      {"managedSystemInfoBuilder", [](const char *, char **q, char *s, char *p) {
         return setupGetManagedSystemInfoQuery(q, s, p);
       }}};
  for (const auto &entry : processors) {
    SCOPED_TRACE(entry.first);
    testhost::RequestBuffer buffer;
    char send = 'N';
    char done = 'N';
    EXPECT_EQ(entry.second(answer.c_str(), buffer.pointer(), &send, &done), QEX_RC_FAILURE);
    // The general code is expected even where the caller passed 005E, since without a record there
    // is no name to report.
    EXPECT_EQ(buffer.str(), "099E@S");
    EXPECT_EQ(done, 'Y');
    EXPECT_EQ(send, 'N');
  }
}

/* ---- the confirmation prompt ---- */

/* Feeds text to standard input for the life of the object. */
class StdinFeed {
 public:
  // Puts the text in a temporary file and reopens stdin on it, so that code reading through the
  // stdin stream sees the test's input.
  explicit StdinFeed(const std::string &text) {
    // mkstemp() replaces the X characters in place, so this must be a writable array, and the path
    // is copied only after the call.
    char path[] = "/tmp/qexcli-msq-stdin-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    path_ = path;
    // Uses data() and size() rather than a C string, because some inputs contain NUL bytes that
    // must reach the file.
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Taken before freopen() closes the original descriptor; the destructor needs it to put stdin
    // back.
    saved_ = dup(STDIN_FILENO);
    fflush(stdin);
    // Throws away input still buffered in the stream, so that it cannot be read ahead of this
    // case's text.
    __fpurge(stdin);
    EXPECT_NE(freopen(path_.c_str(), "r", stdin), nullptr);
  }
  // Puts things back in order: unread test input is dropped, the saved descriptor returns to its
  // place, and the end-of-file mark is cleared, which would otherwise stick to the stream for
  // later readers.
  ~StdinFeed() {
    __fpurge(stdin);
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
    unlink(path_.c_str());
  }
  // A copy would restore and close the same saved descriptor a second time and remove the same
  // file, so copying is ruled out.
  StdinFeed(const StdinFeed &) = delete;
  StdinFeed &operator=(const StdinFeed &) = delete;

  /* What the prompt left unread. */
  static std::string rest() {
    std::string out;
    // An int, so that EOF stays distinct from a byte with the value 0xFF. Reads to the end of the
    // input, so it must be called while the feed is still alive.
    for (int c = getchar(); c != EOF; c = getchar()) out += static_cast<char>(c);
    return out;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

struct PromptCase {
  const char *name;
  std::string input;
  bool answer;
  // The length of this list is also the number of messages expected.
  std::vector<std::string> rejected; /* parameter of each message shown */
  // Shows exactly how far the prompt read: one character for an accepted answer, the whole line
  // for a rejected one.
  std::string rest;
};
PRINT_CASE_NAME(PromptCase)

class MsqPrompt : public Msq, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(MsqPrompt, ReadsOneAnswer) {
  const PromptCase &c = GetParam();
  // Starts as the opposite of what is expected, so the check passes only if the call's result was
  // stored.
  bool answer = !c.answer;
  std::string rest;
  {
    // The inner block ends the feed before the checks run, so stdin is restored even if an ASSERT
    // leaves the test early.
    StdinFeed feed(c.input);
    answer = confirmCommandExection("042E", "prompt.xml");
    rest = StdinFeed::rest();
  }
  EXPECT_EQ(answer, c.answer);
  // Guards the indexing below, which relies on both lists having the same length.
  ASSERT_EQ(testhost::calls.size(), c.rejected.size());
  for (size_t i = 0; i < c.rejected.size(); ++i) {
    const testhost::HostCall &call = testhost::calls[i];
    EXPECT_EQ(call.function, "displayMsg");
    EXPECT_EQ(call.key, "042E");
    EXPECT_EQ(call.file, "prompt.xml");
    ASSERT_EQ(call.params.size(), 1u);
    // The message parameter is the single character that was rejected, not the whole line typed.
    EXPECT_EQ(call.params[0], c.rejected[i]);
    EXPECT_EQ(call.flag, 0);
  }
  EXPECT_EQ(rest, c.rest);
}

// The first character of a line decides. "maybe" is rejected as "m", the rest of its line is
// skipped, and "y" on the next line is accepted, which leaves "\n" unread. " y" is rejected for
// its blank, so the answer comes from the "n" below it. Running out of input counts as no. The NUL
// rows pass an explicit length, since a string literal alone would end at the NUL; such a byte is
// shown as an empty parameter.
INSTANTIATE_TEST_SUITE_P(
    Table, MsqPrompt,
    ::testing::Values(PromptCase{"LowerY", "y\n", true, {}, "\n"},
                      PromptCase{"UpperY", "Y\n", true, {}, "\n"},
                      PromptCase{"Yes", "yes\nnext\n", true, {}, "es\nnext\n"},
                      PromptCase{"YesCapital", "Yes\n", true, {}, "es\n"},
                      PromptCase{"LowerN", "n\n", false, {}, "\n"},
                      PromptCase{"UpperN", "N\n", false, {}, "\n"},
                      PromptCase{"No", "no\n", false, {}, "o\n"},
                      PromptCase{"NoCapital", "No\n", false, {}, "o\n"},
                      PromptCase{"MaybeThenYes", "maybe\ny\n", true, {"m"}, "\n"},
                      PromptCase{"LeadingBlank", " y\nn\n", false, {" "}, "\n"},
                      /* The line end is itself the rejected character: the
                      ** next line's answer must not be thrown away. */
                      PromptCase{"EmptyLine", "\ny\n", true, {"\n"}, "\n"},
                      PromptCase{"TwoRejectedLines", "maybe\n\nno\n", false, {"m", "\n"}, "o\n"},
                      PromptCase{"EndOfInput", "", false, {}, ""},
                      PromptCase{"EndAfterRejected", "maybe", false, {"m"}, ""},
                      PromptCase{"EndAfterRejectedLine", "x\n", false, {"x"}, ""},
                      /* A NUL byte is no answer, though a C string search finds
                      ** it in any list of answers. */
                      PromptCase{"NulBeforeY", std::string("\0y\n", 3), false, {""}, ""},
                      PromptCase{"NulLineThenY", std::string("\0\ny\n", 4), true, {""}, "\n"}),
    [](const ::testing::TestParamInfo<PromptCase> &p) { return std::string(p.param.name); });

TEST_F(Msq, PromptTracesUnderItsOwnPoint) {
  testhost::setTraceLevel(0xC1);
  {
    StdinFeed feed("y\n");
    EXPECT_TRUE(confirmCommandExection("042E", "prompt.xml"));
  }
  // The trace point is spelled differently from the exported function's name; the two have to be
  // searched for and kept separately.
  EXPECT_TRUE(traced("confirmCommandExecution: Message key: [042E] Message File [prompt.xml]"));
  bool exitWithOne = false;
  for (const testhost::TraceLine &line : testhost::traces) {
    // The answer is also the traced exit result, and 1 stands for yes.
    if (line.point == "confirmCommandExecution" && line.kind == TRC1_EVENT_EXIT_RESULT &&
        line.result == 1) {
      exitWithOne = true;
    }
  }
  EXPECT_TRUE(exitWithOne);
}

// Repeats the prompt on input that cannot be repositioned, unlike the temporary file used by
// StdinFeed.
TEST_F(Msq, PromptReadsFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char input[] = "?\nN\n";
  // The - 1 leaves out the literal's terminator, so four bytes are written. They fit in the pipe's
  // buffer, so the write does not wait for a reader.
  ASSERT_EQ(write(fds[1], input, sizeof input - 1), static_cast<ssize_t>(sizeof input - 1));
  // With the write end closed, a prompt that reads past the input meets end of file instead of
  // blocking forever.
  close(fds[1]);
  int saved = dup(STDIN_FILENO);
  fflush(stdin);
  __fpurge(stdin);
  // Replaces descriptor 0 underneath the existing stream. The purge above and clearerr() below
  // keep old buffered data and an old end-of-file mark from affecting the read.
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  clearerr(stdin);
  // "?" is rejected and its line skipped, then "N" is read as the answer.
  bool answer = confirmCommandExection("042E", "prompt.xml");
  // Standard input is restored before the checks, so a failing ASSERT cannot leave the pipe in
  // place for later tests.
  __fpurge(stdin);
  dup2(saved, STDIN_FILENO);
  close(saved);
  clearerr(stdin);
  EXPECT_FALSE(answer);
  ASSERT_EQ(testhost::calls.size(), 1u);
  EXPECT_EQ(testhost::calls[0].params, std::vector<std::string>{"?"});
}

}  // namespace
