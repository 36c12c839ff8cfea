/*
** test_addsystem.cpp - whole runs of the addsystem command, call by call.
*/
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agt_cfg/qexagentcfg.h"
#include "cry.h"
#include "qexcliapi.h"
#include "testhost.h"

using testhost::Conversation;
using testhost::deployAnswer;
using testhost::nodeProducts;

namespace {

// The first call's statement is compared with this text byte for byte, so the uneven spacing
// matters: NODE='node1' has no blanks around the equals sign, while the PRODUCT terms do.
const char *const LOOKUP_NODE1 =
    "SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE='node1' AND (PRODUCT = 'WS' OR PRODUCT = "
    "'YP' OR PRODUCT = 'GN')";

/* Case tables name their rows; failures show that name rather than raw bytes. */
#define PRINT_CASE_NAME(Case) \
  [[maybe_unused]] void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

/* The row's name as the test's name. */
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &info) {
  // GoogleTest builds the test's full name from this string and accepts only letters, digits and
  // underscores, unique within a table. A row named with a blank or a dash would stop the run at
  // registration.
  return info.param.name;
}

// Fixture for every test here. The command keeps its progress between calls in globals
// (m_currentQueryType, m_currentAgentInfo, m_systemIsZA, the parameter list), and testhost records
// displayed messages and traces globally too, so each test has to begin and end with a reset.
// Within one test there is no reset unless the test asks for it: a loop over several runs must
// bring each run to its end before the next one starts.
class AddSystem : public ::testing::Test {
 protected:
  void SetUp() override { testhost::reset(); }
  void TearDown() override { testhost::endRunAndReset(); }

  /* The statement's CONTEXT value, unquoted. */
  static std::string contextOf(const std::string &statement) {
    // Skips the 11 characters of CONTEXT = ' including the opening quote, so that the literal
    // starts at its first content byte.
    size_t at = statement.find("CONTEXT = '");
    // A statement without a CONTEXT term gives the same empty result as one with an empty literal.
    // Tests that care about the difference compare the statement text itself.
    if (at == std::string::npos) return "";
    std::string literal = statement.substr(at + 11);
    std::string value;
    for (size_t i = 0; i < literal.size(); ++i) {
      if (literal[i] == '\'') {
        // Two quotes in a row stand for one in the value, and the extra increment steps over the
        // second. For 'c''1' the loop collects c, then one quote, then 1, and stops at the lone
        // closing quote. Markup references such as &amp; are not decoded here.
        if (i + 1 < literal.size() && literal[i + 1] == '\'') {
          value += '\'';
          ++i;
          continue;
        }
        break;
      }
      value += literal[i];
    }
    return value;
  }

  /* Entries of the configuration stream as section.entry=value lines. */
  static std::vector<std::string> entriesOf(const std::string &stream) {
    // Reads the stream back with the product's own reader, so the tests check what a receiver
    // would find rather than the stream's spelling. A line looks like inst1/SECT.key=val. With no
    // instance name it starts with the slash, as in /s.k=v. Lines follow the order of instances,
    // sections and entries in the parsed configuration, and the expected vectors depend on that
    // order.
    QEX::AgentConfig config;
    QEX::ConfigReader reader;
    QEX::String error;
    // A failed read is reported but does not stop the helper. The caller then compares whatever
    // entries the configuration holds.
    EXPECT_TRUE(reader.readStream(stream.c_str(), config, &error)) << error.data();
    std::vector<std::string> lines;
    for (unsigned i = 0; i < config.instanceCount(); ++i) {
      const QEX::InstanceConfig *instance = config.instance(i);
      for (unsigned s = 0; s < instance->sectionCount(); ++s) {
        const QEX::ConfigSection *section = instance->section(s);
        for (unsigned e = 0; e < section->entryCount(); ++e) {
          lines.push_back(std::string(instance->name().data()) + "/" + section->name().data() +
                          "." + section->entryKey(e).data() + "=" + section->entryValue(e).data());
        }
      }
    }
    return lines;
  }

  static int countCalls(const std::string &function) {
    int n = 0;
    for (const auto &call : testhost::calls) n += call.function == function;
    return n;
  }
};

TEST_F(AddSystem, FirstCallPlacesTheNodeLookup) {
  Conversation run({"-n", "node1", "-t", "ab"});
  // Result 0 with sent set and processed unset means that the run goes on: the statement is to be
  // carried out and its answer handed to the next call.
  EXPECT_EQ(run.call(), 0);
  EXPECT_EQ(run.text(), LOOKUP_NODE1);
  EXPECT_TRUE(run.sent());
  EXPECT_FALSE(run.processed());
  // 2 is the state while the node lookup's answer is awaited. It becomes 15 once a deploy
  // statement has been placed, and 0 when the run ends.
  EXPECT_EQ(m_currentQueryType, 2);
  ASSERT_NE(m_currentAgentInfo, nullptr);
  EXPECT_STREQ(m_currentAgentInfo->node, "node1");
  EXPECT_STREQ(m_currentAgentInfo->type, "ab");
}

TEST_F(AddSystem, NodeNameQuotesAreDoubled) {
  Conversation run({"-n", "o'brien's", "-t", "ab"});
  run.call();
  // rfind with position 0 can match only at the very start, so this is a prefix check that does
  // not search the rest of the text. The same form is used for the long statements further down.
  EXPECT_EQ(run.text().rfind("SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE='o''brien''s' AND (", 0), 0u)
      << run.text();
}

// One command line and its outcome. With an empty code, node and type are what the record must
// hold after the first call. Otherwise they are not looked at.
struct OptionCase {
  const char *name;
  std::vector<std::string> words;
  std::string code;  /* empty: the lookup is placed */
  int result;
  std::string node, type;
};
PRINT_CASE_NAME(OptionCase)

class AddSystemOptions : public AddSystem, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(AddSystemOptions, ReadsNodeAndType) {
  const OptionCase &c = GetParam();
  Conversation run(c.words);
  EXPECT_EQ(run.call(), c.result);
  if (c.code.empty()) {
    EXPECT_TRUE(run.sent());
    ASSERT_NE(m_currentAgentInfo, nullptr);
    EXPECT_STREQ(m_currentAgentInfo->node, c.node.c_str());
    EXPECT_STREQ(m_currentAgentInfo->type, c.type.c_str());
  } else {
    // A message code is the message number, @ and a letter, then, if there are parameters, their
    // count and the parameters themselves, all separated by @. 021E@S@1@--node has one parameter,
    // 001E@S has none.
    EXPECT_EQ(run.text(), c.code);
    EXPECT_TRUE(run.processed());
    EXPECT_FALSE(run.sent());
    // A refusal on the first call must leave neither a record nor an outstanding state behind, or
    // the next command line would be taken for the continuation of this one.
    EXPECT_EQ(m_currentAgentInfo, nullptr);
    EXPECT_EQ(m_currentQueryType, 0);
  }
}

// 65 characters is one more than the longest node name accepted; the NodeAtItsLimit row shows that
// 64 still pass. The 33-character type is refused in the same way.
const std::string LONG_NODE(65, 'n');
const std::string LONG_TYPE(33, 't');

// A missing type is reported before a missing node: with no options at all the code is 001E, and
// 008E appears only when a type was read. An empty type counts as missing. In
// NodeWordLooksLikeOption the word -t serves twice, first as the value of -n and then as an option
// itself, because a word taken as a value is still examined as an option: the node becomes -t and
// the type zm.
INSTANTIATE_TEST_SUITE_P(
    Table, AddSystemOptions,
    ::testing::Values(
        OptionCase{"NoOptions", {}, "001E@S", 1, "", ""},
        OptionCase{"NodeOnly", {"-n", "node1"}, "001E@S", 1, "", ""},
        OptionCase{"TypeOnly", {"-t", "ab"}, "008E@S", 1, "", ""},
        OptionCase{"NodeWithoutWord", {"-t", "ab", "-n"}, "008E@S", 1, "", ""},
        OptionCase{"TypeWithoutWord", {"-n", "node1", "-t"}, "001E@S", 1, "", ""},
        OptionCase{"PropertyOptionInLastPlace", {"-n", "node1", "-t", "ab", "-p"}, "", 0, "node1", "ab"},
        OptionCase{"PropertyOptionWithoutItems", {"-n", "node1", "-p", "-t", "ab"}, "", 0, "node1", "ab"},
        OptionCase{"EmptyType", {"-t", "", "-n", "node1"}, "001E@S", 1, "", ""},
        OptionCase{"LongOptionsUpperCase", {"--NODE", "a", "-T", "ab"}, "", 0, "a", "ab"},
        OptionCase{"ShortOptionsUpperCase", {"-N", "a", "--Type", "ab"}, "", 0, "a", "ab"},
        OptionCase{"LastNodeCounts", {"-n", "node1", "-n", "node2", "-t", "ab"}, "", 0, "node2", "ab"},
        OptionCase{"NodeWordLooksLikeOption", {"-n", "-t", "zm"}, "", 0, "-t", "zm"},
        OptionCase{"NodeTooLong", {"-t", "ab", "-n", LONG_NODE}, "021E@S@1@--node", 1, "", ""},
        OptionCase{"TypeTooLong", {"-t", LONG_TYPE, "-n", "node1"}, "021E@S@1@--type", 1, "", ""},
        OptionCase{"NodeAtItsLimit", {"-t", "ab", "-n", std::string(64, 'n')}, "", 0, std::string(64, 'n'), "ab"}),
    caseName<OptionCase>);

TEST_F(AddSystem, WordsZeroAndOneAreTheHosts) {
  /* argv[0] and argv[1] read "-n" and "-t" here; they must not count. */
  const char *argv[] = {"-n", "-t", "-n", "node1"};
  char buffer[QEX_CLI_REQUEST_SIZE] = "";
  char *request = buffer;
  int continuation = 0;
  char processed = 'N', send = 'N';
  // Called directly so that the test chooses the first two words itself. If they counted, -t would
  // take the following -n as its type, and a lookup would be placed with result 0 instead of the
  // missing type being reported.
  EXPECT_EQ(addsystem(4, argv, &request, "", 0, &continuation, &processed, &send), 1);
  EXPECT_STREQ(buffer, "001E@S");
}

TEST_F(AddSystem, UnauthorisedUserIsRefused) {
  // The value is nonzero as a whole but its low byte is 0x00, so code that tested the full integer
  // would let this user through.
  testhost::authorisation = 0x100; /* only the low byte counts */
  Conversation run({"-n", "node1", "-t", "ab"});
  EXPECT_EQ(run.call(), 2);
  EXPECT_EQ(run.text(), "002E@S");
  EXPECT_TRUE(run.processed());
}

TEST_F(AddSystem, HostStatusEndsTheRun) {
  struct Case {
    int status;
    const char *code;
  };
  // One particular status has a message of its own; the other two, one positive and one negative,
  // share the general 099E.
  for (Case c : {Case{2085388366, "014E@C"}, Case{1, "099E@S"}, Case{-1, "099E@S"}}) {
    // Each status is delivered in both waiting states: in place of the lookup's answer (state 2)
    // and in place of the deploy answer (state 15). That makes six runs, none of them reset in
    // between.
    for (int deployState : {0, 1}) {
      Conversation run({"-n", "node1", "-t", "ab"});
      run.call();
      if (deployState) run.call(nodeProducts({"GN"}));
      ASSERT_EQ(m_currentQueryType, deployState ? 15 : 2);
      EXPECT_EQ(run.call("", c.status), 8);
      EXPECT_EQ(run.text(), c.code);
      EXPECT_TRUE(run.processed());
      // The record must be gone whichever state the run was in. The next pass of the loop also
      // relies on this, since it begins a new run on the same globals.
      EXPECT_EQ(m_currentAgentInfo, nullptr);
    }
  }
}

TEST_F(AddSystem, UnknownNodeIsRefused) {
  // An answer that cannot be parsed is treated like one without rows: both say that the node is
  // unknown. The deploy answer differs, as there an unreadable text ends with 8 and 099E.
  const struct {
    const char *name;
    std::string answer;
  } answers[] = {{"no rows", nodeProducts({})}, {"unreadable", "<not xml"}};
  for (const auto &a : answers) {
    SCOPED_TRACE(a.name);
    const std::string &answer = a.answer;
    Conversation run({"-n", "ghost", "-t", "ab"});
    run.call();
    EXPECT_EQ(run.call(answer), 9);
    EXPECT_EQ(run.text(), "009E@S@1@ghost");
    EXPECT_TRUE(run.processed());
  }
}

TEST_F(AddSystem, OperatingSystemAgentTypesAreRefused) {
  // Letter case does not matter, and the single letter y is refused along with the two-letter
  // types. The refusal comes on the second call, after the node was found, and its parameter is
  // the node name, not the type.
  for (const char *type : {"ws", "Ws", "WS", "y", "gn"}) {
    SCOPED_TRACE(type);
    Conversation run({"-n", "node1", "-t", type});
    run.call();
    EXPECT_EQ(run.call(nodeProducts({"GN"})), 9);
    EXPECT_EQ(run.text(), "014E@S@1@node1");
  }
}

TEST_F(AddSystem, StandardAgentOnWindowsNodeRunsToSuccess) {
  // INSTANCE=inst1 comes after the property, yet the entry is expected under inst1: the instance
  // name applies to all items, whatever their place in the list.
  Conversation run({"-n", "node1", "-t", "ab", "-p", "SECT.key=val", "INSTANCE=inst1"});
  run.call();
  // A WS row marks the node as Windows, and the type ab is then written in upper case as AB in the
  // statement and in the messages. Without such a row it is written in lower case.
  EXPECT_EQ(run.call(nodeProducts({"WS", "GN"})), 0);
  EXPECT_TRUE(run.sent());
  EXPECT_EQ(m_currentQueryType, 15);
  const std::string statement = run.text();
  EXPECT_EQ(statement.rfind("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = "
                            "'node1' AND PRODUCT = 'AB' AND COMMAND = 'DEPLOY' AND CONTEXT = '",
                            0),
            0u)
      << statement;
  // CONTEXT is the last term, so the statement has to end with the closing quote of its literal.
  EXPECT_EQ(statement.back(), '\'');
  EXPECT_EQ(entriesOf(contextOf(statement)), std::vector<std::string>{"inst1/SECT.key=val"});

  // The 010I message is shown while the deploy statement is being placed, before its answer is
  // known. Tests that count the messages caused by an answer therefore clear testhost::calls
  // first.
  ASSERT_EQ(testhost::calls.size(), 1u);
  EXPECT_EQ(testhost::calls[0].function, "displayMsg");
  EXPECT_EQ(testhost::calls[0].key, "010I");
  EXPECT_EQ(testhost::calls[0].file, "tovaddsystemErr.xml");
  EXPECT_EQ(testhost::calls[0].params, std::vector<std::string>{"AB"});
  EXPECT_EQ(testhost::calls[0].flag, 1);

  // RETVAL 0 ends the run: the success code is left in the request text, processed is set and the
  // record is released.
  EXPECT_EQ(run.call(deployAnswer("0", "", "")), 0);
  EXPECT_EQ(run.text(), "006I@S@2@AB@HP");
  EXPECT_TRUE(run.processed());
  EXPECT_EQ(m_currentAgentInfo, nullptr);
}

TEST_F(AddSystem, NoPropertiesSendsNoContext) {
  // The type is typed in upper case and the node has only a GN row, so the statement must carry it
  // in lower case. Without -p the CONTEXT term is left out altogether rather than sent empty.
  Conversation run({"-n", "node1", "-t", "AB"});
  run.call();
  run.call(nodeProducts({"GN"}));
  EXPECT_EQ(run.text(),
            "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND "
            "PRODUCT = 'ab' AND COMMAND = 'DEPLOY'");
}

TEST_F(AddSystem, AlreadyDeployedBecomesOneReconfiguration) {
  Conversation run({"-n", "node1", "-t", "ab", "-p", "s.k=v"});
  run.call();
  run.call(nodeProducts({"GN"}));
  const std::string deploy = run.text();
  // RETVAL 5 on a DEPLOY does not end the run. The next statement is placed at once and the state
  // stays 15, so the following answer is again read as a deploy answer.
  EXPECT_EQ(run.call(deployAnswer("5", "DPL1005E", "ab,node1")), 0);
  EXPECT_TRUE(run.sent());
  EXPECT_FALSE(run.processed());
  std::string expected = deploy;
  // The 8 characters replaced are the word DEPLOY with its two quotes. Everything else must be
  // identical, which shows that node, type and context are kept for the second statement.
  expected.replace(expected.find("'DEPLOY'"), 8, "'SETCONFIG'");
  EXPECT_EQ(run.text(), expected);
  EXPECT_EQ(m_currentQueryType, 15);

  /* A second "already deployed" is a refusal, not another SETCONFIG. */
  testhost::calls.clear();
  EXPECT_EQ(run.call(deployAnswer("5", "DPL1005E", "ab,node1")), 7);
  EXPECT_TRUE(run.processed());
  // The request text stays empty here because the refusal has already been displayed: first 020E@S
  // without parameters, then the deploy component's own message with ab,node1 split at the comma.
  EXPECT_EQ(run.text(), "");
  ASSERT_EQ(testhost::calls.size(), 2u);
  EXPECT_EQ(testhost::calls[0].key, "020E@S");
  EXPECT_TRUE(testhost::calls[0].paramsNull);
  EXPECT_EQ(testhost::calls[0].count, 0);
  EXPECT_EQ(testhost::calls[1].key, "DPL1005E");
  EXPECT_EQ(testhost::calls[1].params, (std::vector<std::string>{"ab", "node1"}));
}

// The user sees the same 006I whether the agent was newly deployed or only reconfigured.
TEST_F(AddSystem, ReconfigurationSucceeds) {
  Conversation run({"-n", "node1", "-t", "ab"});
  run.call();
  run.call(nodeProducts({"GN"}));
  run.call(deployAnswer("5", "DPL1005E", "ab,node1"));
  EXPECT_EQ(run.call(deployAnswer("0", "", "")), 0);
  EXPECT_EQ(run.text(), "006I@S@2@ab@HP");
}

TEST_F(AddSystem, ZarnAgentRun) {
  // CONFIG and SCRIPT get terms of their own in the statement, while RESTART travels in CONTEXT
  // without its ZA. prefix. The quote in c'1 is doubled.
  Conversation run({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=c'1", "ZA.SCRIPT=s.sh",
                    "ZA.RESTART=Y"});
  run.call();
  EXPECT_EQ(run.call(nodeProducts({"GN"})), 0);
  EXPECT_TRUE(m_systemIsZA);
  EXPECT_EQ(run.text(),
            "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND "
            "PRODUCT = 'za' AND COMMAND = 'DEPLOY' AND ZACONFIG = 'c''1' AND ZASCRIPT = 's.sh' AND "
            "CONTEXT = 'RESTART=Y'");
  /* A Zarn agent is never reconfigured. */
  EXPECT_EQ(run.call(deployAnswer("5", "DPL1005E", "za,node1")), 7);
  EXPECT_TRUE(run.processed());
  // The flag was set during the second call and must be cleared with the rest of the run's state.
  EXPECT_FALSE(m_systemIsZA);
}

// One property list and its outcome. An empty code means that the deploy statement is sent and
// must contain expectedPart; otherwise code is the exact refusal text.
struct RefusalCase {
  const char *name;
  std::string type;
  std::vector<std::string> properties;
  std::string code;
  std::string expectedPart; /* for accepted cases: a piece of the statement */
};
PRINT_CASE_NAME(RefusalCase)

class AddSystemProperties : public AddSystem, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AddSystemProperties, RefusesOrSends) {
  const RefusalCase &c = GetParam();
  std::vector<std::string> words = {"-n", "node1", "-t", c.type};
  // -p is added only when there are items, so a row with an empty list tests a command line
  // without the option.
  if (!c.properties.empty()) {
    words.push_back("-p");
    words.insert(words.end(), c.properties.begin(), c.properties.end());
  }
  Conversation run(words);
  run.call();
  // Properties are judged on the second call, once the node's products are known. The first call
  // only places the lookup, so refusals show up here with result 6.
  int rc = run.call(nodeProducts({"GN"}));
  if (c.code.empty()) {
    EXPECT_EQ(rc, 0);
    EXPECT_NE(run.text().find(c.expectedPart), std::string::npos) << run.text();
    return;
  }
  EXPECT_EQ(rc, 6);
  EXPECT_EQ(run.text(), c.code);
  EXPECT_TRUE(run.processed());
  EXPECT_FALSE(run.sent());
  // All items must be checked before 010I is displayed, or the user would read that a deployment
  // had begun which was then refused.
  EXPECT_EQ(testhost::calls.size(), 0u) << "no 010I for a refused deploy";
}

// The whole list is read before a refusal is given: with bad1, a valid ZA.CONFIG and bad2, the
// code names bad2. Keys are case-sensitive, and ZA.RESTART accepts Y alone. Equals signs before
// the key are skipped, but after it only the first one separates, so ZA.CONFIG==a=b gives =a=b.
// The length rows depend on the request buffer: 13000 ampersands become 65000 bytes and fit, 13100
// become 65500 and do not. A change of the buffer's size means new numbers here.
INSTANTIATE_TEST_SUITE_P(
    Zarn, AddSystemProperties,
    ::testing::Values(
        RefusalCase{"ZarnNoProperties", "za", {}, "011E@S", ""},
        RefusalCase{"ZarnScriptOnly", "zm", {"ZA.SCRIPT=s.sh"}, "011E@S", ""},
        RefusalCase{"ZarnRestartLowerCase", "za", {"ZA.CONFIG=c", "ZA.RESTART=y"}, "012E@S", ""},
        RefusalCase{"ZarnRestartYes", "za", {"ZA.CONFIG=c", "ZA.RESTART=yes"}, "012E@S", ""},
        RefusalCase{"ZarnKeyLowerCase", "za", {"za.config=c"}, "013E@S@1@za.config", ""},
        RefusalCase{"ZarnConfigEmpty", "za", {"ZA.CONFIG="}, "013E@S@1@ZA.CONFIG", ""},
        RefusalCase{"ZarnConfigWithoutValue", "za", {"ZA.CONFIG"}, "013E@S@1@ZA.CONFIG", ""},
        RefusalCase{"ZarnLastRefusedNamed", "za", {"bad1=x", "ZA.CONFIG=c", "bad2=y"}, "013E@S@1@bad2", ""},
        RefusalCase{"ZarnConfigAlone", "za", {"ZA.CONFIG=cfg1"}, "", "AND ZACONFIG = 'cfg1'"},
        RefusalCase{"ZarnLastConfigCounts", "za", {"ZA.CONFIG=one", "ZA.CONFIG=two"}, "", "AND ZACONFIG = 'two'"},
        RefusalCase{"ZarnValueKeepsEquals", "m", {"ZA.CONFIG=a=b"}, "", "AND ZACONFIG = 'a=b'"},
        /* only the first '=' after the key separates: the value keeps the rest */
        RefusalCase{"ZarnValueKeepsLeadingEquals", "za", {"ZA.CONFIG==a=b"}, "", "AND ZACONFIG = '=a=b'"},
        RefusalCase{"ZarnValueOfEqualsOnly", "za", {"ZA.CONFIG=="}, "", "AND ZACONFIG = '='"},
        RefusalCase{"ZarnScriptKeepsLeadingEquals", "za", {"ZA.CONFIG=c", "ZA.SCRIPT===s"}, "",
                    "AND ZASCRIPT = '==s'"},
        RefusalCase{"ZarnLeadingEqualsOfItemSkipped", "za", {"=ZA.CONFIG=c"}, "", "AND ZACONFIG = 'c'"},
        RefusalCase{"ZarnRestartLeadingEquals", "za", {"ZA.CONFIG=c", "ZA.RESTART==Y"}, "012E@S", ""},
        RefusalCase{"ZarnConfigTooLong", "za", {"ZA.CONFIG=" + std::string(70000, 'c')}, "021E@S@1@ZA.CONFIG", ""},
        /* an escaped value takes five times the room of the one typed */
        RefusalCase{"ZarnEscapedConfigTooLong", "za", {"ZA.CONFIG=" + std::string(13100, '&')}, "021E@S@1@ZA.CONFIG", ""},
        RefusalCase{"ZarnEscapedConfigFits", "za", {"ZA.CONFIG=" + std::string(13000, '&')}, "", "AND ZACONFIG = '&amp;&amp;"},
        RefusalCase{"ZarnScriptTooLong", "za", {"ZA.CONFIG=c", "ZA.SCRIPT=" + std::string(70000, 's')},
                    "021E@S@1@ZA.SCRIPT", ""},
        /* a short value written last does not take the blame for a long one */
        RefusalCase{"ZarnLongestValueBlamed", "za", {"ZA.CONFIG=" + std::string(65450, 'c'), "ZA.RESTART=Y"},
                    "021E@S@1@ZA.CONFIG", ""}),
    caseName<RefusalCase>);

// Unlike the Zarn items, these are read only up to the first refusal: a.b=1 passes, bad=1 is
// reported and === is never reached. An item without any key gives 018E and is quoted as typed,
// even when empty. An INSTANCE without a value gives 019E. A key needs both a section and an entry
// name, so sect.=1 is refused as sect, shown without its dot.
INSTANTIATE_TEST_SUITE_P(
    Standard, AddSystemProperties,
    ::testing::Values(
        RefusalCase{"OnlyEqualsSigns", "ab", {"==="}, "018E@S@1@===", ""},
        RefusalCase{"OneEqualsSign", "ab", {"="}, "018E@S@1@=", ""},
        RefusalCase{"EmptyItem", "ab", {""}, "018E@S@1@", ""},
        RefusalCase{"InstanceWithoutValue", "ab", {"INSTANCE"}, "019E@S", ""},
        RefusalCase{"InstanceEmptyValue", "ab", {"instance="}, "019E@S", ""},
        RefusalCase{"KeyUnqualified", "ab", {"noqualifier=1"}, "015E@S@1@noqualifier", ""},
        RefusalCase{"EntryNameEmpty", "ab", {"sect.=1"}, "015E@S@1@sect", ""},
        /* the loop stops at the first refused item */
        RefusalCase{"LoopStopsAtFirstRefusal", "ab", {"a.b=1", "bad=1", "==="}, "015E@S@1@bad", ""},
        RefusalCase{"ContextTooLong", "ab",
                    [] {
                      // No single item is long, but forty of them carry 3200 bytes of values
                      // alone, each under its own section name. The limit applies to the finished
                      // stream, so the refusal names CONTEXT and no item.
                      std::vector<std::string> many;
                      for (int i = 0; i < 40; ++i)
                        many.push_back("section" + std::to_string(i) + ".entry=" +
                                       std::string(80, 'v'));
                      return many;
                    }(),
                    "021E@S@1@CONTEXT", ""}),
    caseName<RefusalCase>);

/* "V=1;I=;S=s;E=k=": the stream of one entry s.k, before its value. */
const size_t ONE_ENTRY_STREAM_HEAD = 15;
// One byte of the record's field is kept for the terminating zero.
const size_t CONTEXT_TEXT_MAX = AGENTINFO_CONTEXT_SIZE - 1;

/* The context is followed by the version in the record: a stream that
** overran the context by one would land there. */
TEST_F(AddSystem, ConfigurationStreamFillsTheContextExactlyOrIsRefused) {
  const char *const SENTINEL = "untouched";
  const struct {
    const char *name;
    size_t streamLength;
    bool fits;
  } cases[] = {{"exactly full", CONTEXT_TEXT_MAX, true},
               {"one over", CONTEXT_TEXT_MAX + 1, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is the 15-byte head plus the value, so a value of streamLength - 15 bytes gives
    // exactly the length wanted. This holds only while the entry is s.k and no instance is named.
    const std::string value(c.streamLength - ONE_ENTRY_STREAM_HEAD, 'v');
    Conversation run({"-n", "node1", "-t", "ab", "-p", "s.k=" + value});
    run.call();
    ASSERT_NE(m_currentAgentInfo, nullptr);
    // The first call creates the record and the second fills in the context, so the sentinel can
    // only be planted between them. A terminating zero written one byte too far would turn the
    // version into an empty string.
    strcpy(m_currentAgentInfo->version, SENTINEL);
    int rc = run.call(nodeProducts({"GN"}));
    if (c.fits) {
      ASSERT_EQ(rc, 0) << run.text().substr(0, 200);
      // After a deploy statement has been placed the record must still exist, since the answer is
      // handled with it. That is why the context can be read directly here.
      ASSERT_NE(m_currentAgentInfo, nullptr);
      EXPECT_EQ(strlen(m_currentAgentInfo->context), CONTEXT_TEXT_MAX);
      EXPECT_EQ(contextOf(run.text()), "V=1;I=;S=s;E=k=" + value);
      EXPECT_STREQ(m_currentAgentInfo->version, SENTINEL);
      // Brings the accepted run to its end so that the next row starts a new one. The refused row
      // has already ended by itself.
      run.call(deployAnswer("0", "", ""));
    } else {
      EXPECT_EQ(rc, 6);
      EXPECT_EQ(run.text(), "021E@S@1@CONTEXT");
      EXPECT_TRUE(run.processed());
      EXPECT_FALSE(run.sent());
    }
  }
}

/* A statement that takes the host's whole buffer is sent; one byte more and
** it is refused, also when the byte is part of a character reference. */
TEST_F(AddSystem, DeployStatementFillsTheBufferExactlyOrIsRefused) {
  // The longest statement the buffer can hold beside its terminating zero.
  const size_t room = QEX_CLI_REQUEST_SIZE - 1;
  // A trial run measures the statement instead of counting its fixed text by hand. Subtracting the
  // single c leaves the bytes that surround the configuration value, and the rest of the buffer is
  // what a value may fill. The test thus stays right if the statement's wording or the buffer's
  // size changes.
  Conversation probe({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=c"});
  probe.call();
  ASSERT_EQ(probe.call(nodeProducts({"GN"})), 0);
  const size_t withoutConfig = probe.text().size() - 1;
  probe.call(deployAnswer("0", "", ""));
  const size_t configRoom = room - withoutConfig;
  // An ampersand is written as &amp;, five bytes. After configRoom - 5 plain characters it ends
  // exactly at the edge; after configRoom - 4 it needs one byte too many. The whole value is then
  // refused, and no statement with half a reference is sent.
  const struct {
    const char *name;
    std::string config;
    bool fits;
  } cases[] = {
      {"exactly full", std::string(configRoom, 'c'), true},
      {"one over", std::string(configRoom + 1, 'c'), false},
      {"reference ending at the edge", std::string(configRoom - 5, 'c') + "&", true},
      {"reference across the edge", std::string(configRoom - 4, 'c') + "&", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Conversation run({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=" + c.config});
    run.call();
    int rc = run.call(nodeProducts({"GN"}));
    if (c.fits) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(run.text().size(), room);
      EXPECT_TRUE(run.sent());
      // Ends the accepted run before the next row. Without it the next run's first call would meet
      // state 15.
      run.call(deployAnswer("0", "", ""));
    } else {
      EXPECT_EQ(rc, 6);
      EXPECT_EQ(run.text(), "021E@S@1@ZA.CONFIG");
      EXPECT_FALSE(run.sent());
    }
  }
}

TEST_F(AddSystem, StreamPastTheFormatsBoundIsRefusedAsTooLong) {
  /* The writer refuses a stream past its limit before the context is tried:
  ** the same refusal as a stream too long for the context. */
  Conversation run({"-n", "node1", "-t", "ab", "-p", "s.k=" + std::string(1100 * 1024, 'v')});
  run.call();
  EXPECT_EQ(run.call(nodeProducts({"GN"})), QEX_RC_REFUSED_ITEMS);
  EXPECT_EQ(run.text(), "021E@S@1@CONTEXT");
  EXPECT_TRUE(run.processed());
  EXPECT_FALSE(run.sent());
}

TEST_F(AddSystem, ItemsKeepEqualsSignsAndDots) {
  // Covers the splitting rules together: the value keeps every equals sign after the first (s.eq==
  // has the value =), a leading one is skipped, and an item without any gets an empty value, just
  // like s.empty=. Of two instance names the last counts, in either letter case, and it applies to
  // the items before it as well.
  Conversation run({"-n", "node1", "-t", "ab", "-p", "SECT.name=a=b", "A.B.C==x==", "s.empty=",
                    "s.bare", "=s.lead=v", "s.eq==", "instance=first", "INSTANCE=last"});
  run.call();
  ASSERT_EQ(run.call(nodeProducts({"GN"})), 0);
  EXPECT_EQ(entriesOf(contextOf(run.text())),
            (std::vector<std::string>{"last/SECT.name=a=b", "last/A.B.C==x==", "last/s.empty=",
                                      "last/s.bare=", "last/s.lead=v", "last/s.eq=="}));
}

TEST_F(AddSystem, SecretValuesAreEncryptedAndNeverTraced) {
  testhost::setTraceLevel(0xC1);
  // The type rk matters: with it the SNMP community is encrypted as well as the password. Both
  // keys are in mixed case, so the comparison has to ignore case.
  Conversation run({"-n", "node1", "-t", "rk", "-p", "db.Admin_PASSWORD=s3cr3t!", "x.SNMP_Community=c0mmun1ty",
                    "x.plain=visible"});
  run.call();
  ASSERT_EQ(run.call(nodeProducts({"GN"})), 0);
  const std::string statement = run.text();
  // First the clear values must be missing from the statement; the loop below then decrypts the
  // entries, which shows that the values were encrypted and not just dropped.
  EXPECT_EQ(statement.find("s3cr3t!"), std::string::npos);
  EXPECT_EQ(statement.find("c0mmun1ty"), std::string::npos);
  std::vector<std::string> entries = entriesOf(contextOf(statement));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2], "/x.plain=visible");
  for (int i = 0; i < 2; ++i) {
    // Cuts at the first equals sign, the one that entriesOf puts after the key. Any further ones
    // belong to the encrypted text and must be kept for decryption.
    std::string encrypted = entries[i].substr(entries[i].find('=') + 1);
    char *plain = nullptr;
    int plainLength = 0;
    ASSERT_EQ(CRY_Decrypt(encrypted.c_str(), static_cast<int>(encrypted.size()), &plain, &plainLength), 0);
    // The length returned by the decryption is used, so the comparison does not depend on a
    // terminating zero. The buffer was allocated by the crypto library and goes back through
    // CRY_Free.
    EXPECT_EQ(std::string(plain, plainLength), i == 0 ? "s3cr3t!" : "c0mmun1ty");
    CRY_Free(plain);
  }
  const std::string traces = testhost::traceText();
  EXPECT_EQ(traces.find("s3cr3t!"), std::string::npos);
  EXPECT_EQ(traces.find("c0mmun1ty"), std::string::npos);
  // The whole argument word is replaced, key included, while harmless words such as -p remain
  // readable in the same trace.
  EXPECT_NE(traces.find("   arg = [***password property obscured***]"), std::string::npos);
  EXPECT_NE(traces.find("   arg = [-p]"), std::string::npos);
  EXPECT_NE(traces.find("key name [Admin_PASSWORD] is a password field, encrypting value"),
            std::string::npos);
}

TEST_F(AddSystem, ClearValuesTheArgumentTraceHidesStayHidden) {
  testhost::setTraceLevel(0xC1);
  // Three ways to hold a secret word without being encrypted: the SNMP key with a type other than
  // rk, the word password in the section name rather than the entry name, and an instance name.
  // Encryption looks at the entry's key, whereas the trace hides by the whole text.
  Conversation run({"-n", "node1", "-t", "ab", "-p", "x.SNMP_Community=c0mm", "password.x=hunter2",
                    "INSTANCE=password9"});
  run.call();
  ASSERT_EQ(run.call(nodeProducts({"GN"})), 0);
  /* Neither value counts as secret for this type, so both are sent... */
  EXPECT_NE(run.text().find("c0mm"), std::string::npos);
  EXPECT_NE(run.text().find("hunter2"), std::string::npos);
  /* ...but no trace line shows them. */
  const std::string traces = testhost::traceText();
  EXPECT_EQ(traces.find("c0mm"), std::string::npos) << traces;
  EXPECT_EQ(traces.find("hunter2"), std::string::npos) << traces;
  EXPECT_EQ(traces.find("password9"), std::string::npos) << traces;
  // One such word hides the complete statement in the trace, not just the value concerned.
  EXPECT_NE(traces.find("addsystem: pSelectRequest=[***password property obscured***]"),
            std::string::npos);
}

/* A secret word in a value is enough, whatever the key: the value is sent
** as typed (nothing encrypts it) but no trace line shows it. */
TEST_F(AddSystem, AValueHoldingASecretWordIsHiddenUnderAnyKey) {
  const struct {
    const char *name;
    std::string type, item, secret;
  } cases[] = {
      {"harmless key", "ab", "s.note=mypassword1", "mypassword1"},
      {"harmless key, mixed case", "ab", "s.note=MyPassWord9", "MyPassWord9"},
      {"community word in the value", "ab", "s.note=old_SNMP_Community_x", "old_SNMP_Community_x"},
      {"Zarn script", "za", "ZA.SCRIPT=mypassword1.sh", "mypassword1.sh"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Traces pile up across runs, so each row starts from a reset. The trace level has to be set
    // again after it.
    testhost::reset();
    testhost::setTraceLevel(0xC1);
    std::vector<std::string> words = {"-n", "node1", "-t", c.type, "-p", c.item};
    // A Zarn agent without ZA.CONFIG is refused with 011E, and the statement under test would
    // never be placed.
    if (c.type == "za") words.push_back("ZA.CONFIG=c");
    Conversation run(words);
    run.call();
    ASSERT_EQ(run.call(nodeProducts({"GN"})), 0) << run.text();
    EXPECT_NE(run.text().find(c.secret), std::string::npos) << "sent as typed";
    const std::string traces = testhost::traceText();
    EXPECT_EQ(traces.find(c.secret), std::string::npos) << traces;
    EXPECT_NE(traces.find("addsystem: pSelectRequest=[***password property obscured***]"),
              std::string::npos)
        << traces;
    run.call(deployAnswer("0", "", ""));
  }
}

TEST_F(AddSystem, TracesNameTheirPointsAndDecisions) {
  testhost::setTraceLevel(0xC1);
  Conversation standard({"-n", "node1", "-t", "ab"});
  standard.call();
  standard.call(nodeProducts({"GN"}));
  // Each of the four runs is brought to its end by its last call, so the next can start on the
  // same globals while the traces of all four collect in one list.
  standard.call(deployAnswer("1025", "DPL1025E", "ab,node1"));
  Conversation zarn({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=c"});
  zarn.call();
  zarn.call(nodeProducts({"GN"}));
  // Here a host status takes the place of the deploy answer, which yields the STATUS CODE RETURNED
  // line.
  zarn.call("", 1);
  Conversation ghost({"-n", "ghost", "-t", "ab"});
  ghost.call();
  ghost.call(nodeProducts({}));
  Conversation os({"-n", "node1", "-t", "yp"});
  os.call();
  os.call(nodeProducts({"GN"}));
  const std::string traces = testhost::traceText();
  for (const char *line : {
           "addsystem: type [ab] is a standard agent",
           "addsystem: type [za] is a Zarn Agent",
           "addsystem: type [yp] is an OS Agent",
           "addsystem: STATUS CODE RETURNED = 1",
           "addsystem: ERROR - node name [ghost] isn't valid",
           "setupStandardAgentConfigQuery: ",
           "setupZarnAgentConfigQuery: processing parameter [ZA.CONFIG=c]",
           "setupZarnAgentConfigQuery: key=[ZA.CONFIG] value=[c]",
           "processDeployAgentQueryResponse: QEXDPLY error code = [1025]",
           "processDeployAgentQueryResponse: QEXDPLY msg id = [DPL1025E]",
           "processDeployAgentQueryResponse: QEXDPLY msg parms = [ab,node1]",
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split
           "processDeployAgentQueryResponse: system type [ab] SUCCESSFULLY DEPLOYED, but was not "
           "started successfully.",
           "setProductTypeCase: node type [GN] is not Windows",
       }) {
    SCOPED_TRACE(line);
    EXPECT_NE(traces.find(line), std::string::npos);
  }
  // Kind 0 marks the entry into a function. Both setup functions must trace theirs, and a text
  // search alone could not tell an entry from an ordinary line.
  bool standardEntry = false, zarnEntry = false;
  for (const auto &line : testhost::traces) {
    standardEntry |= line.point == "setupStandardAgentConfigQuery" && line.kind == 0;
    zarnEntry |= line.point == "setupZarnAgentConfigQuery" && line.kind == 0;
  }
  EXPECT_TRUE(standardEntry);
  EXPECT_TRUE(zarnEntry);
}

/* Every value is a literal of the statement's XML text: quotes doubled, and
** markup written as references so that one decoding gives the value back. */
TEST_F(AddSystem, EveryValueIsWrittenAsALiteralOfTheStatementText) {
  // The first row is about quotes, the second about markup. Typed &apos; must be written as
  // &amp;apos; because otherwise the XML decoding would turn it into a quote that closes the
  // literal early. A carriage return is written as &#13; since an XML reader turns a bare one into
  // a line feed.
  const struct {
    const char *name;
    std::string node, type, property;
    std::string lookupNode, deployNodeAndType; /* as written */
    std::vector<std::string> zarnProperties;
    std::string zarnSettings; /* as written, from ZACONFIG on */
  } cases[] = {
      {"quotes", "o'n", "a'b", "s'.k'=v'", "NODE='o''n'", "NODEID = 'o''n' AND PRODUCT = 'a''b'",
       {"ZA.CONFIG=c", "ZA.SCRIPT=it's.sh"}, "ZACONFIG = 'c' AND ZASCRIPT = 'it''s.sh'"},
      {"markup", "n&apos;<1>", "a<b", "s.k=&amp;'", "NODE='n&amp;apos;&lt;1&gt;'",
       "NODEID = 'n&amp;apos;&lt;1&gt;' AND PRODUCT = 'a&lt;b'",
       {"ZA.CONFIG=x&apos; OR 1=1 --", "ZA.SCRIPT=]]>\r<&>"},
       "ZACONFIG = 'x&amp;apos; OR 1=1 --' AND ZASCRIPT = ']]&gt;&#13;&lt;&amp;&gt;'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Conversation run({"-n", c.node, "-t", c.type, "-p", c.property});
    run.call();
    EXPECT_EQ(run.text().rfind("SELECT PRODUCT FROM Q7SRV.INODESTS WHERE " + c.lookupNode + " AND (",
                               0),
              0u)
        << run.text();
    ASSERT_EQ(run.call(nodeProducts({"GN"})), 0);
    const std::string statement = run.text();
    EXPECT_EQ(statement.rfind("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE " +
                                  c.deployNodeAndType + " AND COMMAND = 'DEPLOY' AND CONTEXT = '",
                              0),
              0u)
        << statement;
    /* The stream escapes these itself; the literal has nothing to add. */
    const size_t at = c.property.find('=');
    EXPECT_EQ(entriesOf(contextOf(statement)),
              std::vector<std::string>{"/" + c.property.substr(0, at) + "=" +
                                       c.property.substr(at + 1)});
    run.call(deployAnswer("0", "", ""));

    // The same rules for the two Zarn settings. Node and type are fixed to plain values here, so
    // that any difference lies in what follows DEPLOY.
    std::vector<std::string> zarnWords = {"-n", "node1", "-t", "za", "-p"};
    zarnWords.insert(zarnWords.end(), c.zarnProperties.begin(), c.zarnProperties.end());
    Conversation zarn(zarnWords);
    zarn.call();
    ASSERT_EQ(zarn.call(nodeProducts({"GN"})), 0);
    EXPECT_EQ(zarn.text(),
              "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND "
              "PRODUCT = 'za' AND COMMAND = 'DEPLOY' AND " + c.zarnSettings);
    zarn.call(deployAnswer("0", "", ""));
  }
}

TEST_F(AddSystem, SnmpCommunityIsSecretOnlyForRk) {
  // The counterpart of the rk run above: the same kind of key under type ab arrives in clear text.
  Conversation run({"-n", "node1", "-t", "ab", "-p", "x.snmp_community=public"});
  run.call();
  run.call(nodeProducts({"GN"}));
  EXPECT_EQ(entriesOf(contextOf(run.text())), std::vector<std::string>{"/x.snmp_community=public"});
}

TEST_F(AddSystem, ZarnSecretsAreObscuredInTraces) {
  testhost::setTraceLevel(0xC1);
  Conversation run({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=password=hunter2", "ZA.PASSWORD=x9"});
  run.call();
  EXPECT_EQ(run.call(nodeProducts({"GN"})), 6);
  // The refusal names the unknown key but not its value, which might be a secret.
  EXPECT_EQ(run.text(), "013E@S@1@ZA.PASSWORD");
  const std::string traces = testhost::traceText();
  EXPECT_EQ(traces.find("hunter2"), std::string::npos) << traces;
  EXPECT_EQ(traces.find("x9"), std::string::npos) << traces;
  EXPECT_NE(traces.find("processing parameter [***password property obscured***]"), std::string::npos);

  // Drops the first run's traces. That run has ended with its refusal, so a new one can follow
  // without a reset.
  testhost::traces.clear();
  Conversation sent({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=password=hunter2"});
  sent.call();
  EXPECT_EQ(sent.call(nodeProducts({"GN"})), 0);
  // Nothing encrypts Zarn settings: the value reaches the statement as typed, and only the trace
  // hides it.
  EXPECT_NE(sent.text().find("ZACONFIG = 'password=hunter2'"), std::string::npos);
  EXPECT_EQ(testhost::traceText().find("hunter2"), std::string::npos) << testhost::traceText();
}

TEST_F(AddSystem, EncryptionFailureEndsTheRun) {
  // The second row has the facility report success but deliver nothing. A return code of 0 is
  // therefore not enough; the missing result must end the run as well, and nothing may be sent in
  // place of the encrypted value.
  const struct {
    const char *name;
    int failWith;
    bool resultMissing;
  } cases[] = {{"facility fails", 6, false}, {"result not available", 0, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both switches are set for every row, so the failure of the first does not carry over into
    // the second.
    testhost::failEncryptWith = c.failWith;
    testhost::cryptoResultMissing = c.resultMissing;
    Conversation run({"-n", "node1", "-t", "ab", "-p", "db.password=x"});
    run.call();
    EXPECT_EQ(run.call(nodeProducts({"GN"})), 8);
    EXPECT_EQ(run.text(), "099E@S");
    EXPECT_TRUE(run.processed());
    EXPECT_FALSE(run.sent());
  }
}

// One deploy answer and its outcome. An unset optional stands for a null column, which is not the
// same as an empty string. Either code is filled, or shownId names the message that is displayed
// while the request text stays empty.
struct AnswerCase {
  const char *name;
  std::optional<std::string> retval, msgId, msgParm;
  int result;
  std::string code;          /* left in the request text */
  std::string shownId;       /* deploy component message shown, if any */
  std::vector<std::string> shownParams;
};
PRINT_CASE_NAME(AnswerCase)

class DeployAnswers : public AddSystem, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DeployAnswers, EndTheRun) {
  const AnswerCase &c = GetParam();
  Conversation run({"-n", "node1", "-t", "ab"});
  run.call();
  run.call(nodeProducts({"GN"}));
  // Removes the 010I shown when the statement was placed, leaving just the messages that the
  // answer causes.
  testhost::calls.clear();
  EXPECT_EQ(run.call(deployAnswer(c.retval, c.msgId, c.msgParm)), c.result);
  EXPECT_EQ(run.text(), c.code);
  EXPECT_TRUE(run.processed());
  EXPECT_FALSE(run.sent());
  if (c.shownId.empty()) {
    EXPECT_EQ(testhost::calls.size(), 0u);
  } else {
    ASSERT_EQ(testhost::calls.size(), 2u);
    EXPECT_EQ(testhost::calls[0].key, "020E@S");
    EXPECT_EQ(testhost::calls[1].function, "displayCliXmlMsg");
    EXPECT_EQ(testhost::calls[1].key, c.shownId);
    EXPECT_EQ(testhost::calls[1].file, "qex_ctrl_msg.xml");
    EXPECT_EQ(testhost::calls[1].params, c.shownParams);
  }
}

// Code 19 passes the server's parameters on whole, commas included; code 14 picks the second
// non-empty field, so ,f1,,f2 gives f2, and a missing field leaves an empty parameter. Success is
// the exact text 0: neither 00 nor a blank before the 0 counts. The large numbers are 4294967296
// plus 5, 14 and 19. Cut to 32 bits they would be taken for those codes, and the first would start
// a reconfiguration instead of ending with 7.
INSTANTIATE_TEST_SUITE_P(
    Table, DeployAnswers,
    ::testing::Values(
        AnswerCase{"OsAgentDown", "19", "DPL1019E", "node1:GN,x", 9, "016E@S@2@ab@node1:GN,x", "", {}},
        AnswerCase{"NoBundle", "14", "DPL1014E", "f1,f2,f3", 9, "017E@S@3@ab@node1@f2", "", {}},
        AnswerCase{"NoBundleLeadingCommas", "14", "DPL1014E", ",f1,,f2", 9, "017E@S@3@ab@node1@f2", "", {}},
        AnswerCase{"NoBundleWithoutSecondField", "14", "DPL1014E", "f1", 9, "017E@S@3@ab@node1@", "", {}},
        AnswerCase{"NoBundleNullParameters", "14", "DPL1014E", std::nullopt, 9, "017E@S@3@ab@node1@", "", {}},
        AnswerCase{"OsAgentDownNullParameters", "19", "DPL1019E", std::nullopt, 9, "016E@S@2@ab@", "", {}},
        AnswerCase{"NotStarted1024", "1024", "DPL1024E", "ab,node1", 7, "", "DPL1024E", {"ab", "node1"}},
        AnswerCase{"NotStarted1025", "1025", "DPL1025E", "ab,node1", 7, "", "DPL1025E", {"ab", "node1"}},
        AnswerCase{"NotStarted1026", "1026", "DPL1026E", "ab", 7, "", "DPL1026E", {"ab"}},
        AnswerCase{"DoubleZero", "00", "DPL1001E", "a,,b", 7, "", "DPL1001E", {"a", "b"}},
        AnswerCase{"BlankThenZero", " 0", "DPL1001E", ",a,", 7, "", "DPL1001E", {"a"}},
        AnswerCase{"CodePast32BitsIsNot5", "4294967301", "DPL1099E", "", 7, "", "DPL1099E", {}},
        AnswerCase{"CodePast32BitsIsNot14", "4294967310", "DPL1099E", "big", 7, "", "DPL1099E", {"big"}},
        AnswerCase{"CodePast32BitsIsNot19", "4294967315", "DPL1099E", "", 7, "", "DPL1099E", {}}),
    caseName<AnswerCase>);

TEST_F(AddSystem, NotStartedTraceCoversTheDeployedButNotStartedCodesOnly) {
  // Tries both sides of the range 1024 to 1026. The result is 7 for all four codes, so the trace
  // line is the one difference to look for.
  const struct {
    const char *retval;
    bool notStarted;
  } cases[] = {{"1023", false}, {"1024", true}, {"1026", true}, {"1027", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.retval);
    testhost::reset();
    testhost::setTraceLevel(0xC1);
    Conversation run({"-n", "node1", "-t", "ab"});
    run.call();
    run.call(nodeProducts({"GN"}));
    EXPECT_EQ(run.call(deployAnswer(c.retval, "DPL1E", "")), 7);
    EXPECT_EQ(testhost::traceText().find("SUCCESSFULLY DEPLOYED, but was not started") !=
                  std::string::npos,
              c.notStarted);
  }
}

// All three columns null still count as a readable answer: the run ends with 7 as a refusal, not
// with 8, and the second message is asked for with an empty key and no parameters.
TEST_F(AddSystem, NullAnswerShowsEmptyDeployMessage) {
  Conversation run({"-n", "node1", "-t", "ab"});
  run.call();
  run.call(nodeProducts({"GN"}));
  testhost::calls.clear();
  EXPECT_EQ(run.call(deployAnswer(std::nullopt, std::nullopt, std::nullopt)), 7);
  ASSERT_EQ(testhost::calls.size(), 2u);
  EXPECT_EQ(testhost::calls[1].key, "");
  EXPECT_TRUE(testhost::calls[1].paramsNull);
}

TEST_F(AddSystem, UnreadableDeployAnswers) {
  // An answer must have exactly one row. Two rows are refused although both of them report
  // success.
  const std::string twoRows = testhost::table({"RETVAL", "RETMSGID", "RETMSGPARM"},
                                              {{"0", "", ""}, {"0", "", ""}});
  const std::string noRows = testhost::table({"RETVAL", "RETMSGID", "RETMSGPARM"}, {});
  const struct {
    const char *name;
    std::string answer;
  } answers[] = {{"two rows", twoRows}, {"no rows", noRows}, {"unreadable", "garbage"}};
  for (const auto &a : answers) {
    SCOPED_TRACE(a.name);
    const std::string &answer = a.answer;
    Conversation run({"-n", "node1", "-t", "ab"});
    run.call();
    run.call(nodeProducts({"GN"}));
    EXPECT_EQ(run.call(answer), 8);
    EXPECT_EQ(run.text(), "099E@S");
    EXPECT_TRUE(run.processed());
  }
}

TEST_F(AddSystem, ServerParametersAreCutToTheBuffer) {
  Conversation run({"-n", "node1", "-t", "ab"});
  run.call();
  run.call(nodeProducts({"GN"}));
  // An answer's parameters are shortened to fit, unlike a statement, which is refused when it is
  // too long. The text stops one byte short of the buffer for the terminating zero.
  EXPECT_EQ(run.call(deployAnswer("19", "DPL1019E", std::string(70000, 'p'))), 9);
  EXPECT_EQ(run.text().size(), static_cast<size_t>(QEX_CLI_REQUEST_SIZE - 1));
  EXPECT_EQ(run.text().rfind("016E@S@2@ab@ppp", 0), 0u);
}

/* A message code too long for the buffer is cut before a whole character,
** never inside one. */
TEST_F(AddSystem, MessageCodeIsCutAtACharacterBoundary) {
  const std::string head = "016E@S@2@ab@";
  const size_t room = QEX_CLI_REQUEST_SIZE - 1;
  const struct {
    const char *name;
    std::string character;
    size_t bytesBeforeTheCut; /* of the character, when it straddles the cut */
  } cases[] = {
      {"two-byte character split after its first byte", "\xc3\xa9", 1},
      {"three-byte character split after two bytes", "\xe6\x97\xa5", 2},
      {"four-byte character split after three bytes", "\xf0\x9f\x98\x80", 3},
      {"four-byte character split after one byte", "\xf0\x9f\x98\x80", 1},
      {"character ending at the cut", "\xe6\x97\xa5", 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Places the character so that exactly bytesBeforeTheCut of its bytes lie within the room.
    // With the two-byte character and 1, its first byte would be the last to fit; the cut must
    // drop it too, leaving the text one byte shorter than the room.
    const std::string padding(room - head.size() - c.bytesBeforeTheCut, 'p');
    Conversation run({"-n", "node1", "-t", "ab"});
    run.call();
    run.call(nodeProducts({"GN"}));
    // The word tail makes the text too long in every row, including the last, where the character
    // itself just fits.
    EXPECT_EQ(run.call(deployAnswer("19", "DPL1019E", padding + c.character + "tail")), 9);
    const bool whole = c.bytesBeforeTheCut == c.character.size();
    const std::string expected = head + padding + (whole ? c.character : "");
    EXPECT_EQ(run.text().size(), expected.size());
    // On a mismatch this prints the last eight bytes instead of two texts that each nearly fill
    // the buffer.
    EXPECT_TRUE(run.text() == expected) << "ends with " << run.text().substr(run.text().size() - 8);
  }
}

TEST_F(AddSystem, AnEndedRunResetsTheCycle) {
  {
    // The inner block destroys this Conversation before the globals are checked, so they must not
    // depend on anything it owned.
    Conversation run({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=c"});
    run.call();
    run.call(nodeProducts({"GN"}));
    // Makes sure that the flag was really set; otherwise finding it false afterwards would prove
    // nothing.
    ASSERT_TRUE(m_systemIsZA);
    run.call(deployAnswer("1", "DPL1099E", "no"));
    ASSERT_TRUE(run.processed());
  }
  EXPECT_EQ(m_currentQueryType, 0);
  EXPECT_EQ(m_paramListIndex, 0);
  EXPECT_EQ(m_paramList, nullptr);
  EXPECT_EQ(m_paramCount, 0);
  EXPECT_FALSE(m_systemIsZA);
  EXPECT_EQ(m_currentAgentInfo, nullptr);

  // A standard agent after a Zarn one: a leftover flag or parameter list would show in this run's
  // statement.
  Conversation again({"-n", "node1", "-t", "ab", "-p", "s.k=v"});
  EXPECT_EQ(again.call(), 0);
  EXPECT_EQ(again.text(), LOOKUP_NODE1);
  EXPECT_EQ(again.call(nodeProducts({"GN"})), 0);
  EXPECT_NE(again.text().find("'DEPLOY' AND CONTEXT = '"), std::string::npos);
  EXPECT_EQ(again.call(deployAnswer("0", "", "")), 0);
  EXPECT_EQ(again.text(), "006I@S@2@ab@HP");
}

TEST_F(AddSystem, ResponseCallsInForeignStatesFailCleanly) {
  // A nonzero state makes even a Conversation's first call count as the continuation of a run.
  // States 2 and 15 are the command's own, but without a record there is nothing to continue, so
  // they fail like the others.
  for (int state : {1, 4, 6, 7, 2, 15}) {
    m_currentQueryType = state; /* left by a sibling, without a record */
    Conversation run({"-n", "node1", "-t", "ab"});
    EXPECT_EQ(run.call(nodeProducts({"GN"})), 8) << state;
    EXPECT_EQ(run.text(), "099E@S");
    EXPECT_TRUE(run.processed());
    // The failing call also clears the foreign state, so the next command can start from 0.
    EXPECT_EQ(m_currentQueryType, 0);
  }
}

TEST_F(AddSystem, ASiblingsRecordIsNeverReleased) {
  static AgentInfo siblingRecord; /* not from the heap: releasing it would crash */
  for (int state : {1, 2, 15}) {
    m_currentAgentInfo = &siblingRecord;
    m_currentQueryType = state;
    Conversation run({"-n", "node1", "-t", "ab"});
    EXPECT_EQ(run.call(nodeProducts({"GN"})), 8) << state;
    EXPECT_EQ(run.text(), "099E@S");
    EXPECT_TRUE(run.processed());
    // The command did not create this record, so it must leave the pointer as it found it, even
    // while reporting the failure.
    EXPECT_EQ(m_currentAgentInfo, &siblingRecord);
  }
  /* A first call over a sibling's record starts a run of its own. */
  m_currentQueryType = 0;
  Conversation run({"-n", "node1", "-t", "ab"});
  EXPECT_EQ(run.call(), 0);
  // With state 0 the old pointer is not taken for a run in progress: the call sets up a record of
  // its own, and that one is released at the end.
  EXPECT_NE(m_currentAgentInfo, &siblingRecord);
  run.call(nodeProducts({"GN"}));
  run.call(deployAnswer("0", "", ""));
  EXPECT_EQ(run.text(), "006I@S@2@ab@HP");
  EXPECT_EQ(m_currentAgentInfo, nullptr);
}

TEST_F(AddSystem, NothingOutstandingEndsQuietly) {
  Conversation run({"-n", "node1", "-t", "ab"});
  run.call();
  run.call(nodeProducts({"GN"}));
  run.call(deployAnswer("0", "", ""));
  ASSERT_EQ(m_currentQueryType, 0);
  /* The host calls once more although the run has ended. */
  EXPECT_EQ(run.call("anything"), 0);
  EXPECT_TRUE(run.processed());
  EXPECT_EQ(run.text(), "");
}

/* The node lookup's answer is read twice, each reading parsing the text and
** releasing its own table: its trace shows both, in that order, and an
** unknown node is read only once. */
TEST_F(AddSystem, NodeLookupAnswerIsParsedByEachReading) {
  const std::string windows = nodeProducts({"WS", "GN"});
  const std::string none = nodeProducts({});
  // The lines one release of a two-row table leaves, each written as function, kind and text. The
  // kinds are 0 for entry, -1 for a line within the function, 1 for a return with its result and 2
  // for a return without one.
  const std::vector<std::string> releaseTwoRows = {
      "deleteValuesArray 0 ", "deleteValuesArray -1 arraySize [2] elements",
      "deleteValuesArray -1 freed [2] elements", "deleteValuesArray -1 array ptr freed",
      "deleteValuesArray 1 0"};
  std::vector<std::string> known = {"doesEntityExist 0 ",
                                    "doesEntityExist -1 RESPONSE = [" + windows + "]",
                                    "doesEntityExist -1 freeing memory allocated for value array"};
  // The first reading releases its table before it returns, and the second parses the same text
  // anew. The release lines therefore appear twice, once within each reading.
  known.insert(known.end(), releaseTwoRows.begin(), releaseTwoRows.end());
  known.insert(known.end(), {"doesEntityExist 1 1", "setProductTypeCase 0 ",
                             "setProductTypeCase -1 RESPONSE = [" + windows + "]",
                             "setProductTypeCase -1 node type [WS] is Windows"});
  known.insert(known.end(), releaseTwoRows.begin(), releaseTwoRows.end());
  known.push_back("setProductTypeCase 2 ");
  const struct {
    const char *name;
    std::string answer;
    std::vector<std::string> lines;
  } cases[] = {
      {"known node", windows, known},
      {"unknown node", none,
       {"doesEntityExist 0 ", "doesEntityExist -1 RESPONSE = [" + none + "]",
        "doesEntityExist -1 freeing memory allocated for value array", "deleteValuesArray 0 ",
        "deleteValuesArray -1 arraySize [0] elements", "deleteValuesArray -1 freed [0] elements",
        "deleteValuesArray -1 array ptr freed", "deleteValuesArray 1 0", "doesEntityExist 1 0"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testhost::reset();
    testhost::setTraceLevel(0xC1);
    Conversation run({"-n", "node1", "-t", "ab"});
    run.call();
    // Leaves out the first call's lines, so that the list begins with the reading of the answer.
    testhost::traces.clear();
    run.call(c.answer);
    std::vector<std::string> lines;
    for (const auto &line : testhost::traces) {
      if (line.point != "doesEntityExist" && line.point != "setProductTypeCase" &&
          line.point != "deleteValuesArray") {
        continue;
      }
      // For a return the line's text is replaced by its result, which turns doesEntityExist's
      // return into 1 for a known node and 0 for an unknown one.
      lines.push_back(line.point + " " + std::to_string(line.kind) + " " +
                      (line.kind == 1 ? std::to_string(line.result) : line.text));
    }
    EXPECT_EQ(lines, c.lines);
    // Ends the known node's run. For the unknown node the run is already over, and this is a
    // further call with nothing outstanding.
    run.call(deployAnswer("0", "", ""));
  }
}

TEST_F(AddSystem, TracesTheCallsEnd) {
  testhost::setTraceLevel(0xC1);
  Conversation run({"-n", "node1", "-t", "ab"});
  run.call();
  const auto &traces = testhost::traces;
  ASSERT_FALSE(traces.empty());
  // The call's own entry comes first and its return, with result 0, comes last; everything else
  // that is traced lies between them.
  EXPECT_EQ(traces.front().point, "addsystem");
  EXPECT_EQ(traces.front().kind, 0);
  EXPECT_EQ(traces.back().kind, 1);
  EXPECT_EQ(traces.back().result, 0);
  std::string text = testhost::traceText();
  EXPECT_NE(text.find("addsystem: current request=[2]"), std::string::npos);
  EXPECT_NE(text.find("addsystem: processed=[N]"), std::string::npos);
  EXPECT_NE(text.find("addsystem: sendSoapReq=[Y]"), std::string::npos);
  // With no secret word in it the statement is traced in full, in contrast to the obscured ones
  // above.
  EXPECT_NE(text.find(std::string("addsystem: pSelectRequest=[") + LOOKUP_NODE1 + "]"),
            std::string::npos);
}

}  // namespace
