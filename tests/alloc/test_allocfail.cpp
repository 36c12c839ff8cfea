/*
** test_allocfail.cpp - whole conversations of the command library with one
** allocation failing, for every allocation the conversation makes.
**
** Each scenario runs once with no failure (the baseline, which also counts
** its allocations), then once for each n with the nth allocation failing.
** A run with a failure must end no better than the baseline: the same calls
** with the same results, or the same calls up to one that ends the run with
** an error.  A statement that differs from the baseline's, or a success
** that the baseline did not have, is a fault.  The process runs under
** AddressSanitizer, whose leak check at exit covers every run.
*/
#include <string.h>

#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agt_cfg/qexstring.h"
#include "allocfail.h"
#include "qexcliapi.h"
#include "qexclihost.h"
#include "qexhost.h"
#include "testhost.h"

namespace {

using testhost::Conversation;
using testhost::deployAnswer;
using testhost::nodeProducts;

/* What one call of the library left for the host. */
struct Step {
  int result = 0;
  std::string text;
  bool sent = false;
  bool processed = false;
  std::string record; /* the request record's texts, for the sibling processors */
  bool operator==(const Step &o) const {
    return result == o.result && text == o.text && sent == o.sent && processed == o.processed &&
           record == o.record;
  }
};

std::ostream &operator<<(std::ostream &os, const Step &s) {
  return os << "{result " << s.result << ", text [" << s.text << "], sent " << s.sent
            << ", processed " << s.processed << ", record [" << s.record << "]}";
}

/* An exception that left the library's C interface; never a valid result. */
constexpr int kEscapedException = -1000;

/* Encrypted values differ from run to run; their sealed part is masked. */
std::string maskSealed(const std::string &text) {
  static const std::regex sealed("(QXS1\\.[A-Za-z0-9_-]+\\.)[A-Za-z0-9_-]+");
  return std::regex_replace(text, sealed, "$1<sealed>");
}

/* One call into the library, paused for everything around it. */
template <typename Call>
int libraryCall(Call call) {
  allocfail::resume();
  int result = kEscapedException;
  try {
    result = call();
  } catch (...) {
    result = kEscapedException;
  }
  allocfail::pause();
  return result;
}

/* One scenario: runs the library and returns its steps. */
struct Scenario {
  const char *name;
  std::function<std::vector<Step>()> run;
  int traceLevel = 0;
  /* false for runs that need no memory at all: they are checked to stay so. */
  bool allocates = true;
  /* For a processor that reads an unreadable answer as one without rows: the
  ** same run on an answer the parser cannot read.  A parser that runs out of
  ** memory may leave exactly that, which is then no failure to report. */
  std::function<std::vector<Step>()> unreadableRun = nullptr;
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

/* What the host hands to a call after the first. */
struct Answer {
  Answer(std::string response, int statusCode = 0)
      : text(std::move(response)), status(statusCode) {}
  std::string text;
  int status;
};

/* A conversation of addsystem: the command words, then the answers handed to
** the calls after the first, until the library finishes the run. */
std::function<std::vector<Step>()> conversation(const std::vector<std::string> &words,
                                                std::vector<Answer> answers) {
  return [words, answers]() {
    std::vector<Step> steps;
    Conversation run(words);
    for (size_t i = 0; i <= answers.size(); ++i) {
      Step step;
      step.result = libraryCall([&] {
        return i == 0 ? run.call() : run.call(answers[i - 1].text, answers[i - 1].status);
      });
      step.text = maskSealed(run.text());
      step.sent = run.sent();
      step.processed = run.processed();
      steps.push_back(step);
      if (step.processed || !step.sent) break;
    }
    if (!steps.back().processed) {
      /* More statements than the baseline's answers: end the run as a host
      ** that lost its answer would, and keep the step that asked. */
      libraryCall([&] { return run.call("", 1); });
    }
    return steps;
  };
}

std::string recordText(const AgentInfo &info) {
  return std::string(info.msn) + "|" + info.node + "|" + info.hostname + "|" + info.version + "|" +
         info.managedSystemList + "|" + info.type + "|" +
         std::string(1, info.online ? info.online : '-');
}

/* One call of a sibling processor on a record filled by fill. */
using Processor = std::function<int(const char *, char **, char *, char *)>;
std::function<std::vector<Step>()> sibling(const std::function<void(AgentInfo &)> &fill,
                                           int queryType, std::string answer, Processor process) {
  return [fill, queryType, answer, process]() {
    static AgentInfo info;
    memset(&info, 0, sizeof info);
    fill(info);
    AgentInfo *before = m_currentAgentInfo;
    m_currentAgentInfo = &info;
    m_currentQueryType = queryType;
    testhost::RequestBuffer request;
    char sendSoapReq = 'N', processed = 'N';
    Step step;
    step.result = libraryCall(
        [&] { return process(answer.c_str(), request.pointer(), &sendSoapReq, &processed); });
    step.text = request.str();
    step.sent = sendSoapReq == QEX_CLI_FLAG_RAISED;
    step.processed = processed == QEX_CLI_FLAG_RAISED;
    step.record = recordText(info);
    m_currentAgentInfo = before;
    m_currentQueryType = QEX_REQUEST_NONE;
    return std::vector<Step>{step};
  };
}

/* A secret encrypted beforehand (not counted), then decrypted by the
** library as a sibling command would; long enough that its copy needs
** memory of its own rather than the string's inline room. */
std::vector<Step> decryptRun() {
  QEX::String sealed;
  testhost::RequestBuffer request;
  if (encryptString(QEX::String("a secret too long for a short string"), sealed,
                    request.pointer()) != QEX_RC_OK) {
    ADD_FAILURE() << "the secret could not be encrypted";
    return {};
  }
  QEX::String clear;
  Step step;
  step.result = libraryCall([&] { return decryptString(sealed, clear, request.pointer()); });
  step.text = request.str();
  step.record = clear.data();
  /* Without a finished flag of its own, the failure code is how it ends. */
  step.processed = step.text == "099E@S";
  return {step};
}

/* The host services' table reader on an answer with a null and markup: any
** result but the full table must be the memory failure. */
std::vector<Step> parseTableRun() {
  const std::string answer = testhost::table(
      {"NODE", "HOSTADDR", "NOTE"},
      {{"a", "tcp:10.0.0.1:7757<NM>h1</NM>", std::nullopt}, {"b&c", std::nullopt, "<x>"}});
  int rows = 0;
  char **cells = nullptr;
  Step step;
  step.result =
      libraryCall([&] { return parseSoapResponseIntoArray(answer.c_str(), &rows, 3, &cells); });
  for (int i = 0; cells && i < rows * 3; ++i) {
    step.record += cells[i] ? std::string("[") + cells[i] + "]" : std::string("null");
  }
  if (cells) deleteValuesArray(cells, rows * 3);
  step.processed = step.result == QEXH_ERR_MEMORY;
  return {step};
}

/* A builder without a result of its own ends a sibling's run when it leaves
** the failure code, as the sibling would. */
int endsOnFailureCode(char **request, char *processed) {
  if (strcmp(*request, "099E@S") != 0) return QEX_RC_OK;
  *processed = QEX_CLI_FLAG_RAISED;
  return QEX_RC_FAILURE;
}

void put(char *field, size_t size, const std::string &value) {
  snprintf(field, size, "%s", value.c_str());
}
#define PUT(field, value) put(field, sizeof(field), value)

const std::vector<std::string> MSI_COLUMNS = {"PRODUCT", "HOSTADDR", "Q7ONLINE", "VERSION",
                                              "RESERVED"};

std::vector<Scenario> scenarios() {
  const std::vector<std::string> deploy = {
      "-n", "node1", "-t", "ab", "-p", "sect.key=val", "inst1/s.password=pw1", "s.other=x"};
  const std::string ok = deployAnswer("0", "", "");
  const std::string gn = nodeProducts({"GN"});
  return {
      {"Deploy", conversation(deploy, {gn, ok})},
      {"DeployTraced", conversation(deploy, {gn, ok}), 0xC1},
      {"Reconfiguration",
       conversation(deploy, {gn, deployAnswer("5", "DPL1005E", "ab,node1"), ok})},
      {"SnmpCommunityOfRk",
       conversation({"-n", "node1", "-t", "rk", "-p", "s.snmp_community=public"}, {gn, ok}), 0xC1},
      {"ZarnDeploy",
       conversation(
           {"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=c'1", "ZA.SCRIPT=s.sh", "ZA.RESTART=Y"},
           {gn, ok}),
       0xC1},
      {"RefusedNoType", conversation({"-n", "node1"}, {})},
      {"RefusedNoNode", conversation({"-t", "ab"}, {})},
      {"RefusedNodeUnknown", conversation({"-n", "nowhere", "-t", "ab"}, {nodeProducts({})})},
      {"RefusedOsAgentType", conversation({"-n", "node1", "-t", "gn"}, {gn})},
      {"RefusedItem", conversation({"-n", "node1", "-t", "ab", "-p", "novalue"}, {gn})},
      {"RefusedZarnItem", conversation({"-n", "node1", "-t", "za", "-p", "bad=1"}, {gn})},
      {"RefusedByTheServer",
       conversation(deploy, {gn, deployAnswer("14", "DPL1014E", "ab,node1,linux")}), 0xC1},
      {"RefusedOsAgentDown", conversation(deploy, {gn, deployAnswer("19", "DPL1019E", "gn1")})},
      {"RefusedSession", conversation(deploy, {gn, Answer("", QEX_CLI_STATUS_SESSION_REFUSED)})},
      {"DecryptForASibling", decryptRun},
      {"ResponseTableReader", parseTableRun},
      {"DeployAnswerForASibling",
       sibling(
           [](AgentInfo &i) {
             PUT(i.node, "node1");
             PUT(i.type, "ab");
             PUT(i.context, "V=1;I=;S=s;E=k=v");
           },
           QEX_REQUEST_DEPLOY, deployAnswer("14", "DPL1014E", "ab,node1,linux"),
           [](const char *r, char **q, char *s, char *p) {
             return processDeployAgentQueryResponse(r, q, p, s);
           }),
       0xC1},
      {"NodeHostnameBuilder",
       sibling([](AgentInfo &i) { PUT(i.node, "alpha"); }, QEX_REQUEST_NONE, "",
               [](const char *, char **q, char *s, char *p) {
                 return setupGetNodeHostnameQuery(q, s, p);
               }),
       0, false},
      {"ManagedSystemInfoBuilder",
       sibling([](AgentInfo &i) { PUT(i.msn, "ms'1"); }, QEX_REQUEST_NONE, "",
               [](const char *, char **q, char *s, char *p) {
                 return setupGetManagedSystemInfoQuery(q, s, p);
               }), 0, false},
      {"AgentManagedSystemInfoBuilder", sibling(
                                            [](AgentInfo &i) {
                                              PUT(i.hostname, "h'x");
                                              PUT(i.type, "ud");
                                            },
                                            QEX_REQUEST_NONE, "",
                                            [](const char *, char **q, char *s, char *p) {
                                              setupGetAgentManagedSystemInfoQuery(q, s);
                                              return endsOnFailureCode(q, p);
                                            }), 0, false},
      {"SystemsManagedByAgentBuilder", sibling([](AgentInfo &) {}, QEX_REQUEST_NONE, "",
                                               [](const char *, char **q, char *s, char *p) {
                                                 setupGetSystemsManagedByAgent(q, s, "ag'1:UD");
                                                 return endsOnFailureCode(q, p);
                                               }), 0, false},
      {"DeployTableBuilder", sibling(
                                 [](AgentInfo &i) {
                                   PUT(i.msn, "m1");
                                   PUT(i.node, "n1");
                                   PUT(i.type, "ab");
                                 },
                                 QEX_REQUEST_NONE, "",
                                 [](const char *, char **q, char *, char *p) {
                                   createDeployTableQuery(q, "'DEPLOY'");
                                   return endsOnFailureCode(q, p);
                                 }), 0, false},
      {"NodeHostname",
       sibling([](AgentInfo &i) { PUT(i.node, "alpha"); }, QEX_REQUEST_GET_NODE_HOSTNAME,
               testhost::table({"HOSTADDR"}, {{"tcp:10.0.0.1:7757<NM>host1</NM>"}}),
               [](const char *r, char **q, char *s, char *p) {
                 return processGetNodeHostnameQuery(r, q, s, p, "005E");
               }),
       0xC1},
      {"ManagedSystemInfo",
       sibling(
           [](AgentInfo &i) { PUT(i.msn, "ms1"); }, QEX_REQUEST_GET_MANAGED_SYSTEM_INFO,
           testhost::table(MSI_COLUMNS,
                           {{"ud", "tcp:10.0.0.1:7757<NM>h'1</NM>", "Y", "1.0.0", "r"}}),
           processGetManagedSystemInfoQuery),
       0xC1},
      {"ManagedOsInfo",
       sibling([](AgentInfo &i) { PUT(i.msn, "ms1"); }, QEX_REQUEST_GET_MANAGED_OS_INFO,
               testhost::table({"NODE"}, {{"os1:GN"}}),
               [](const char *r, char **q, char *s, char *p) {
                 return processGetManagedOSInfoQuery(r, q, s, p, "005E");
               })},
      {"AgentManagedSystemInfo",
       sibling(
           [](AgentInfo &i) {
             PUT(i.hostname, "h1");
             PUT(i.type, "ud");
           },
           QEX_REQUEST_GET_AGENT_MANAGED_SYSTEM_INFO,
           testhost::table({"NODE", "Q7ONLINE", "VERSION"}, {{"ag1:UD", "Y", "1.0.0"}}),
           processGetAgentManagedSystemInfoQuery),
       0xC1},
      {"SystemsManagedByAgent",
       sibling([](AgentInfo &i) { PUT(i.msn, "ms1"); }, QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT,
               testhost::table({"NODE"}, {{"a"}, {"b"}, {"c"}}), processGetSystemsManagedByAgent),
       0xC1, true,
       sibling([](AgentInfo &i) { PUT(i.msn, "ms1"); }, QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT,
               "<not an answer", processGetSystemsManagedByAgent)},
  };
}

/* How a run with one failed allocation may end, against the baseline. */
::testing::AssertionResult endsNoBetter(const std::vector<Step> &baseline,
                                        const std::vector<Step> &failed) {
  for (size_t i = 0; i < failed.size(); ++i) {
    if (i >= baseline.size()) {
      return ::testing::AssertionFailure() << "call " << i << " was never made by the baseline";
    }
    if (failed[i] == baseline[i]) continue;
    const Step &s = failed[i];
    /* The finished flag ends the run whatever the other flag says. */
    bool endsWithError = s.processed && s.result != QEX_RC_OK && s.result != kEscapedException;
    if (!endsWithError || i + 1 != failed.size()) {
      return ::testing::AssertionFailure()
             << "call " << i << " left " << s << " where the baseline left " << baseline[i];
    }
    return ::testing::AssertionSuccess();
  }
  if (failed.size() != baseline.size()) {
    return ::testing::AssertionFailure()
           << "the run ended after " << failed.size()
           << " calls without an error; the baseline made " << baseline.size();
  }
  return ::testing::AssertionSuccess();
}

/* The allocations of one run, failing none. */
constexpr long kNoFailure = 0;
/* Runs with more allocations than this are a fault of their own. */
constexpr long kMaxAllocationsPerRun = 100000;

class AllocationFailure : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    testhost::reset();
    testhost::hostServiceHook = [](bool entering) {
      if (entering) {
        allocfail::pause();
      } else {
        allocfail::resume();
      }
    };
  }
  void TearDown() override {
    testhost::hostServiceHook = nullptr;
    testhost::reset();
  }

  std::vector<Step> runOnce(const Scenario &s, long nth, long *counted) {
    testhost::reset();
    testhost::setTraceLevel(s.traceLevel);
    allocfail::start(nth);
    std::vector<Step> steps = s.run();
    *counted = allocfail::stop();
    return steps;
  }
};

TEST_P(AllocationFailure, EveryFailedAllocationEndsTheRunNoBetter) {
  const Scenario &s = GetParam();
  long total = 0;
  const std::vector<Step> baseline = runOnce(s, kNoFailure, &total);
  ASSERT_FALSE(baseline.empty());
  if (!s.allocates) {
    EXPECT_EQ(total, 0) << "the scenario allocates again: give it the failure loop";
    return;
  }
  ASSERT_GT(total, 0) << "the scenario allocates nothing, so it tests nothing";
  ASSERT_LT(total, kMaxAllocationsPerRun);
  /* A second clean run allocates the same: caches filled by the first do not
  ** hide allocations from the loop below. */
  long again = 0;
  ASSERT_EQ(runOnce(s, kNoFailure, &again), baseline);
  std::vector<Step> unreadable;
  if (s.unreadableRun) {
    testhost::reset();
    testhost::setTraceLevel(s.traceLevel);
    unreadable = s.unreadableRun();
    ASSERT_NE(unreadable, baseline) << "the unreadable answer must read differently";
  }
  for (long nth = 1; nth <= again; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(again));
    long counted = 0;
    std::vector<Step> failed = runOnce(s, nth, &counted);
    EXPECT_TRUE(allocfail::fired());
    if (!unreadable.empty() && failed == unreadable) continue;
    EXPECT_TRUE(endsNoBetter(baseline, failed)) << "trace of the run:\n" << testhost::traceText();
  }
}

INSTANTIATE_TEST_SUITE_P(Conversations, AllocationFailure, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
