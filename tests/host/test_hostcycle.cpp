/*
** test_hostcycle.cpp - the host's side of the calling contract, driven with
** scripted command entries and a recording transport.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "run/hostcycle.h"

using qexcliapp::CycleOptions;
using qexcliapp::CycleOutcome;
using qexcliapp::CycleResult;
using qexcliapp::RunCommand;

namespace {

/* What the entry saw on one call. */
struct Seen {
  int argc;
  // The pointer itself is kept, not a copy, so that a test can compare it between calls and see
  // whether the host passes the same array each time.
  const char **argv;
  std::vector<std::string> words;
  // Read from argv[argc], one past the last word: the array must end with a null pointer like the
  // argv of main.
  bool nullAfterLast;
  // The address of the request buffer. Its text is overwritten by the step that follows, so just
  // the identity is worth recording.
  char *buffer;
  std::string response;
  int status;
  int continuation;
  // Both flags as they stood on entry, before the step raised anything; this shows whether the
  // host lowered them since the previous call.
  char processed;
  char sendSoapReq;
};

/* The behaviour of one call: may write the request text and raise flags. */
using Step = std::function<int(int call, char *request, char *processed, char *send)>;

// One record per call of the entry. The entry is passed to RunCommand as a plain function and can
// carry no state of its own, so its script and its record live in globals.
std::vector<Seen> g_seen;
// The script of the running test. It must be set before the run, because ScriptedEntry calls it
// without checking and an empty std::function throws.
Step g_step;

// The command entry given to the host: it records what it was handed, empties the request buffer
// and lets g_step decide the rest. Its return value becomes the command's result once the step has
// raised the finished flag.
int ScriptedEntry(int argc, const char **argv, char **pSelectRequest, const char *response,
                  int statusCode, int *continuation, char *processed, char *sendSoapReq) {
  // The snapshot comes before the step, which changes the buffer and the flags. A null response is
  // recorded as "<null>", since a std::string cannot be built from a null pointer and an empty
  // answer must stay distinguishable from none.
  Seen s{argc, argv, {}, argv[argc] == nullptr, *pSelectRequest, response ? response : "<null>", statusCode,
         *continuation, *processed, *sendSoapReq};
  for (int i = 0; i < argc; i++) s.words.push_back(argv[i]);
  // Recorded before the step runs, so that the size of g_seen is the 1-based number of the current
  // call. Clearing g_seen therefore also restarts the numbering.
  g_seen.push_back(s);
  (*pSelectRequest)[0] = '\0';
  return g_step(static_cast<int>(g_seen.size()), *pSelectRequest, processed, sendSoapReq);
}

/* A planned answer: an empty result with one step per request that is no
** reading, naming the request. */
std::string PlannedAnswer(size_t request, bool reads) {
  // Request 2, when it is no reading, gets a step with agent "a2"; a reading gets an empty plan.
  // The number in the agent lets a test tell which request a gathered step came from.
  std::string step = reads ? std::string()
                           : "<qex:Step action=\"reconfigure\" agent=\"a" +
                                 std::to_string(request) + "\" retval=\"0\" msgid=\"\"/>";
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Header><qex:Plan>" +
         step + "</qex:Plan></soap:Header><soap:Body/></soap:Envelope>";
}

// Stands in for the server: it logs each statement with its reads flag and mode, then answers from
// the scripted lists by position. Assigning a fresh object clears the logs and the scripts
// together.
class RecordingTransport : public qexcliapp::Transport {
 public:
  std::vector<std::string> sent;
  std::vector<bool> onlyReads;
  std::vector<qexcliapp::RequestMode> modes;
  std::vector<int> statuses;  /* returned in turn; STATUS_OK when exhausted */
  std::vector<std::string> answers; /* given in turn in place of "answer N" */
  bool answersPlans = true;   /* a planned request gets a planned answer */
  int Send(const std::string &statement, bool reads, std::string *response) override {
    sent.push_back(statement);
    onlyReads.push_back(reads);
    // The mode is taken at the moment of sending, so a mode set too late, or not set back after a
    // dry run, shows up here.
    modes.push_back(mode());
    // The statement is already in the log, so the first one has index 0, while the answer texts
    // count from 1: index 0 gives "answer 1".
    size_t i = sent.size() - 1;
    int status = i < statuses.size() ? statuses[i] : qexcliapp::STATUS_OK;
    // The order of choice below matters: a failed status gives an empty response whatever else is
    // scripted, then a planned answer goes before the scripted ones, and "answer N" is the last
    // resort.
    const bool planned = mode() == qexcliapp::RequestMode::PLAN && answersPlans;
    *response = status != qexcliapp::STATUS_OK ? ""
                : planned                      ? PlannedAnswer(sent.size(), reads)
                : i < answers.size()           ? answers[i]
                                               : "answer " + std::to_string(sent.size());
    return status;
  }
};

class HostCycle : public ::testing::Test {
 protected:
  // The globals outlive each test, so they are reset here. g_report and g_kinds are not, and a
  // test that relies on them sets them itself.
  void SetUp() override {
    g_seen.clear();
    g_step = nullptr;
  }
  // The transport is a member, so several runs in one test add to the same logs unless the test
  // clears or replaces it.
  CycleResult Run(const CycleOptions &options = CycleOptions()) {
    return RunCommand(ScriptedEntry, words_, &transport_, options);
  }
  // The last word holds XML markup on purpose: the host must hand the words over exactly as given,
  // without escaping them.
  std::vector<const char *> words_{"qexcli", "addsystem", "-n", "node1", "-p", "a.b=<&>"};
  RecordingTransport transport_;
};

/* Asks for statements "stmt 1".."stmt N" and then finishes with code. */
Step Conversation(int statements, const char *code, int result) {
  // Everything is captured by value because the step outlives this call. For code that copies the
  // pointer, not the text, so it must point to something lasting such as a string literal.
  return [=](int call, char *request, char *processed, char *send) {
    // With two statements, calls 1 and 2 each place a request and call 3 finishes: N statements
    // take N round trips and N + 1 calls.
    if (call <= statements) {
      std::snprintf(request, QEX_CLI_REQUEST_SIZE, "stmt %d", call);
      *send = 'Y';
      return 0;
    }
    // The code goes through "%s" so that a percent sign in it would not be read as a format.
    std::snprintf(request, QEX_CLI_REQUEST_SIZE, "%s", code);
    *processed = 'Y';
    return result;
  };
}

TEST_F(HostCycle, MovesEachStatementAndItsAnswer) {
  g_step = Conversation(2, "006I@S@2@ab@HP", 0);
  CycleResult r = Run();

  ASSERT_EQ(r.outcome, CycleOutcome::FINISHED);
  EXPECT_EQ(r.commandResult, 0);
  EXPECT_EQ(r.messageCode, "006I@S@2@ab@HP");
  EXPECT_EQ(r.roundTrips, 2);
  EXPECT_EQ(r.calls, 3);
  EXPECT_EQ(transport_.sent, (std::vector<std::string>{"stmt 1", "stmt 2"}));

  // An assertion that stops the test, since the loop below indexes g_seen and compares each record
  // with the first.
  ASSERT_EQ(g_seen.size(), 3u);
  const std::vector<std::string> expectedWords(words_.begin(), words_.end());
  for (size_t i = 0; i < g_seen.size(); i++) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    const Seen &s = g_seen[i];
    // Zero tells the entry that a run begins, one that it is being called again with an answer.
    EXPECT_EQ(s.continuation, i == 0 ? 0 : 1);
    // The step raised the send flag in calls 1 and 2 and does not lower it, so calls 2 and 3 pass
    // only if the host lowers it in between.
    EXPECT_NE(s.processed, 'Y');
    EXPECT_NE(s.sendSoapReq, 'Y');
    EXPECT_EQ(s.argc, static_cast<int>(words_.size()));
    EXPECT_EQ(s.words, expectedWords);
    EXPECT_TRUE(s.nullAfterLast);
    /* The same array and buffer serve the whole run. */
    EXPECT_EQ(s.argv, g_seen[0].argv);
    EXPECT_EQ(s.buffer, g_seen[0].buffer);
    EXPECT_EQ(s.status, 0);
    // Call 2 carries the answer to statement 1, and call 3 the answer to statement 2. The first
    // call has no answer yet, and its response is left unchecked.
    if (i > 0) {
      EXPECT_EQ(s.response, "answer " + std::to_string(i));
    }
  }
}

/* A run report for the scripted entry: the kind of each statement it
** places, by number (1-based); past the list, readings. */
std::vector<int> g_kinds;
// What ScriptedReport hands to the host. Reported updates it during each call, so it describes the
// request just placed by the time the entry returns.
QexRunReport g_report;

int ScriptedReport(QexRunReport *report) {
  *report = g_report;
  return 0;
}

/* Conversation, with each placed statement entered in the report. */
Step Reported(int statements, const char *code, int result) {
  // Wraps a plain conversation and keeps the report in step with it, as a library with a run
  // report would.
  Step inner = Conversation(statements, code, result);
  return [=](int call, char *request, char *processed, char *send) {
    // The inner step runs first, because the flags it raises decide what is entered in the report.
    const int rc = inner(call, request, processed, send);
    if (*send == 'Y') {
      // Calls count from 1 and the list from 0: call 2 takes g_kinds[1], and a call past the end
      // counts as a reading.
      const size_t at = static_cast<size_t>(call - 1);
      g_report.requestKind = at < g_kinds.size() ? g_kinds[at] : QEX_REQUEST_KIND_READING;
      // The count moves with each placed request. A request that arrives without it moving is one
      // the report does not describe, and its kind must not be trusted; a test below covers that.
      g_report.requestsPlaced++;
    }
    // At rest only on the finishing call; while a request is still waiting for its answer the
    // report says 0.
    g_report.atRest = *processed == 'Y' ? 1 : 0;
    return rc;
  };
}

CycleOptions ReportedOptions() {
  CycleOptions options;
  options.library.runReport = ScriptedReport;
  return options;
}

// Takes over the file: it is closed here, which also removes a temporary file, so the stream must
// not be used afterwards.
std::string ReadAll(std::FILE *file) {
  std::rewind(file);
  std::string text;
  // The character is held in an int so that EOF stays distinct from a byte of value 255.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// Three requests, the first a reading, so just the second and third bring a step: the plan must be
// a2 and a3, in the order sent.
TEST_F(HostCycle, ADryRunSendsEveryRequestAsAPlanAndGathersTheSteps) {
  g_report = QexRunReport();
  g_kinds = {QEX_REQUEST_KIND_READING, QEX_REQUEST_KIND_DEPLOY, QEX_REQUEST_KIND_RECONFIGURE};
  g_step = Reported(3, "006I@S", 0);
  CycleOptions options = ReportedOptions();
  options.plan = true;
  CycleResult r = Run(options);
  ASSERT_EQ(r.outcome, CycleOutcome::FINISHED);
  /* The library's conversation is the real one: every statement goes. */
  EXPECT_EQ(transport_.sent, (std::vector<std::string>{"stmt 1", "stmt 2", "stmt 3"}));
  EXPECT_EQ(transport_.modes, std::vector<qexcliapp::RequestMode>(3, qexcliapp::RequestMode::PLAN));
  ASSERT_EQ(r.plan.size(), 2u);
  EXPECT_EQ(r.plan[0].agent, "a2");
  EXPECT_EQ(r.plan[1].agent, "a3");
  /* The library got the answers as the server wrote them. */
  ASSERT_EQ(g_seen.size(), 4u);
  // The fourth call receives the answer to the third request. It must be the full envelope, since
  // gathering the steps may not alter what the library reads.
  EXPECT_EQ(g_seen[3].response, PlannedAnswer(3, false));

  /* The same transport runs for real again once the dry run is over. */
  SetUp();
  // A new transport empties the logs. The reset above comes before the next step is set, because
  // SetUp also drops g_step.
  transport_ = RecordingTransport();
  g_step = Reported(1, "006I@S", 0);
  // Without the plan option the run must go out in the RUN mode and get an ordinary answer.
  ASSERT_EQ(Run(ReportedOptions()).outcome, CycleOutcome::FINISHED);
  EXPECT_EQ(transport_.modes, std::vector<qexcliapp::RequestMode>{qexcliapp::RequestMode::RUN});
  EXPECT_TRUE(g_seen.back().response.find("answer 1") == 0);
}

TEST_F(HostCycle, AServerThatAnswersADryRunWithoutAPlanStopsItAtTheFirstAnswer) {
  /* Such a server ran the request for real; the first one is the library's
  ** reading, so nothing was changed before the run stops. */
  g_report = QexRunReport();
  g_kinds = {QEX_REQUEST_KIND_READING, QEX_REQUEST_KIND_DEPLOY};
  g_step = Reported(2, "006I@S", 0);
  // The transport now gives "answer 1" to a request sent as a plan, which holds no plan at all.
  transport_.answersPlans = false;
  CycleOptions options = ReportedOptions();
  options.plan = true;
  CycleResult r = Run(options);
  EXPECT_EQ(r.outcome, CycleOutcome::NOT_PLANNED);
  // The second request is a deployment. Had the host gone on, this server would have carried it
  // out for real during a dry run.
  EXPECT_EQ(transport_.sent, std::vector<std::string>{"stmt 1"});
}

TEST_F(HostCycle, WithoutARunReportEveryRequestMayChangeSomething) {
  /* No report: every statement is obscured and none may be sent again. */
  g_step = Conversation(2, "006I@S", 0);
  std::FILE *shown = std::tmpfile();
  ASSERT_NE(shown, nullptr);
  CycleOptions showing;
  showing.showRequests = shown;
  showing.obscureChanges = true;
  CycleResult r = Run(showing);
  ASSERT_EQ(r.outcome, CycleOutcome::FINISHED);
  EXPECT_FALSE(r.report.known);
  const std::string text = ReadAll(shown);
  EXPECT_EQ(text.find("stmt 1"), std::string::npos) << text;
  // False means the transport is not told that the statement just reads, so an unknown kind is
  // treated as a change.
  EXPECT_EQ(transport_.onlyReads, (std::vector<bool>{false, false}));
}

TEST_F(HostCycle, AStatementTheReportDoesNotDescribeIsNoReading) {
  /* The entry raises the send flag for a statement the library's report
  ** never saw placed: its kind is not the stale one of the last request. */
  g_report = QexRunReport();
  // The report claims a reading from the start, and the plain Conversation never raises its count.
  // A host that looked at the kind alone would pass true to the transport.
  g_report.requestKind = QEX_REQUEST_KIND_READING;
  g_step = Conversation(1, "006I@S", 0);
  CycleResult r = Run(ReportedOptions());
  EXPECT_EQ(r.outcome, CycleOutcome::FINISHED);
  EXPECT_EQ(transport_.onlyReads, std::vector<bool>{false});
}

TEST_F(HostCycle, OnlyRequestsThatAreNoReadingAreObscuredAndNeverResent) {
  g_report = QexRunReport();
  // Readings stand at places 1 and 4, among four other kinds, so the test also catches a host that
  // decides once per run instead of per request.
  g_kinds = {QEX_REQUEST_KIND_READING, QEX_REQUEST_KIND_DEPLOY, QEX_REQUEST_KIND_RECONFIGURE,
             QEX_REQUEST_KIND_READING, QEX_REQUEST_KIND_REMOVE, QEX_REQUEST_KIND_CHANGE};
  g_step = Reported(6, "006I@S", 0);
  std::FILE *shown = std::tmpfile();
  ASSERT_NE(shown, nullptr);
  CycleOptions options = ReportedOptions();
  options.showRequests = shown;
  options.obscureChanges = true;
  CycleResult r = Run(options);
  ASSERT_EQ(r.outcome, CycleOutcome::FINISHED);
  const std::string text = ReadAll(shown);
  EXPECT_NE(text.find("stmt 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("stmt 2"), std::string::npos) << text;
  EXPECT_EQ(text.find("stmt 3"), std::string::npos) << text;
  EXPECT_NE(text.find("stmt 4"), std::string::npos) << text;
  EXPECT_EQ(text.find("stmt 5"), std::string::npos) << text;
  EXPECT_EQ(text.find("stmt 6"), std::string::npos) << text;
  /* Obscuring changes the display, never what is sent. */
  EXPECT_EQ(transport_.sent.size(), 6u);
  EXPECT_EQ(transport_.onlyReads, (std::vector<bool>{true, false, false, true, false, false}));
  // The finishing call places nothing and leaves the kind alone, so the final report still names
  // the sixth request.
  EXPECT_EQ(r.report.kind, qexcliapp::RequestKind::CHANGE);
  EXPECT_TRUE(r.report.atRest);

  // ReadAll has closed the stream, so the options must not keep pointing at it. What follows
  // checks the choice of text directly, without a run.
  options.showRequests = nullptr;
  EXPECT_EQ(qexcliapp::DisplayedStatement(options, qexcliapp::RequestKind::READING, "a"), "a");
  EXPECT_EQ(qexcliapp::DisplayedStatement(options, qexcliapp::RequestKind::DEPLOY, "b"),
            qexcliapp::OBSCURED_STATEMENT);
  options.obscureChanges = false;
  // With the option off, even a change is displayed as it stands.
  EXPECT_EQ(qexcliapp::DisplayedStatement(options, qexcliapp::RequestKind::CHANGE, "c"), "c");
}

TEST_F(HostCycle, AnswersThatMayHoldClearSecretsAreNeverShown) {
  /* A reveal's lookups are readings; its last request is none, and its
  ** answer carries the secrets: shown for none of the display options. */
  g_report = QexRunReport();
  g_kinds = {QEX_REQUEST_KIND_READING, QEX_REQUEST_KIND_READING, QEX_REQUEST_KIND_CHANGE};
  g_step = Reported(3, "", 0);
  std::FILE *shown = std::tmpfile();
  ASSERT_NE(shown, nullptr);
  CycleOptions options = ReportedOptions();
  options.showRequests = shown;
  // Only the answers are obscured here; obscureChanges stays off, which is why statement 3 is
  // still expected in the text.
  options.obscureAnswers = true;
  CycleResult r = Run(options);
  ASSERT_EQ(r.outcome, CycleOutcome::FINISHED);
  const std::string text = ReadAll(shown);
  EXPECT_NE(text.find("answer 1"), std::string::npos) << text;
  EXPECT_NE(text.find("answer 2"), std::string::npos) << text;
  EXPECT_EQ(text.find("answer 3"), std::string::npos) << text;
  // The heading with the number and the status stays, and the replacement text follows it
  // directly, so a reader still sees that the request was answered.
  EXPECT_NE(text.find(std::string("---- response 3: status 0 (ok) ----\n") +
                      qexcliapp::OBSCURED_ANSWER),
            std::string::npos)
      << text;
  /* The statement itself carries no secret and stays visible. */
  EXPECT_NE(text.find("stmt 3"), std::string::npos) << text;
  EXPECT_EQ(transport_.sent.size(), 3u);
}

TEST_F(HostCycle, HandsOverTheTransportStatusWithAnEmptyResponse) {
  // A failed request does not end the run: the host passes the status to the next call and lets
  // the command choose its message and result.
  transport_.statuses = {qexcliapp::STATUS_SESSION_REFUSED};
  g_step = Conversation(1, "014E@C", 8);
  CycleResult r = Run();
  ASSERT_EQ(r.outcome, CycleOutcome::FINISHED);
  EXPECT_EQ(r.commandResult, 8);
  ASSERT_EQ(g_seen.size(), 2u);
  // Compared with the constant of the command's side, so the test also holds the two sets of
  // status numbers together.
  EXPECT_EQ(g_seen[1].status, QEX_CLI_STATUS_SESSION_REFUSED);
  EXPECT_EQ(g_seen[1].response, "");
}

TEST_F(HostCycle, FinishedFlagWinsOverSendFlag) {
  // Both flags are raised in one call. The buffer must then be taken as the message code and not
  // be sent as a statement.
  g_step = [](int, char *request, char *processed, char *send) {
    std::strcpy(request, "001E@S");
    *processed = 'Y';
    *send = 'Y';
    return 1;
  };
  CycleResult r = Run();
  EXPECT_EQ(r.outcome, CycleOutcome::FINISHED);
  EXPECT_EQ(r.commandResult, 1);
  EXPECT_EQ(r.messageCode, "001E@S");
  EXPECT_TRUE(transport_.sent.empty());
}

TEST_F(HostCycle, FinishingWithoutTextLeavesNoMessageCode) {
  // The result 7 must come through even though the buffer is empty; a missing message code is not
  // an error of the cycle.
  g_step = Conversation(1, "", 7);
  CycleResult r = Run();
  EXPECT_EQ(r.outcome, CycleOutcome::FINISHED);
  EXPECT_EQ(r.commandResult, 7);
  EXPECT_EQ(r.messageCode, "");
}

TEST_F(HostCycle, CallRaisingNoFlagIsAProtocolError) {
  /* A flag holding anything but 'Y' counts as lowered. */
  g_step = [](int call, char *request, char *processed, char *send) {
    // The first call is a proper one, so the fault comes in the second, after one statement has
    // been sent: two calls, one round trip.
    if (call == 1) {
      std::strcpy(request, "stmt");
      *send = 'Y';
    } else {
      *processed = 'y';
      *send = 'X';
    }
    return 0;
  };
  CycleResult r = Run();
  EXPECT_EQ(r.outcome, CycleOutcome::NO_FLAG);
  EXPECT_EQ(r.calls, 2);
  EXPECT_EQ(transport_.sent.size(), 1u);
}

TEST_F(HostCycle, RoundTripsAreBounded) {
  // The bounds include 1, the smallest that is allowed, and the default.
  for (int bound : {1, 3, qexcliapp::ROUND_TRIPS_DEFAULT}) {
    SCOPED_TRACE(bound);
    // SetUp runs once per test, not once per bound, so the records are cleared here; otherwise the
    // call numbers and the counts would carry over.
    g_seen.clear();
    transport_.sent.clear();
    // Far more statements than the bounds used here, so the conversation cannot finish before the
    // host stops it.
    g_step = Conversation(1000000, "", 0);
    CycleOptions options;
    options.maxRoundTrips = bound;
    CycleResult r = Run(options);
    EXPECT_EQ(r.outcome, CycleOutcome::TOO_MANY_TRIPS);
    EXPECT_EQ(r.roundTrips, bound);
    EXPECT_EQ(static_cast<int>(transport_.sent.size()), bound);
    // With a bound of 3 the entry is called a fourth time, since it might finish then. It asks for
    // a fourth statement instead, and that one is not sent.
    EXPECT_EQ(r.calls, bound + 1);
  }
}

TEST_F(HostCycle, ExactlyTheBoundIsAllowed) {
  // Three statements under a bound of 3: the fourth call finishes, so the limit is on statements
  // sent and not on calls.
  g_step = Conversation(3, "006I@S@2@ab@HP", 0);
  CycleOptions options;
  options.maxRoundTrips = 3;
  EXPECT_EQ(Run(options).outcome, CycleOutcome::FINISHED);
}

int MovingEntry(int, const char **, char **pSelectRequest, const char *, int, int *, char *,
                char *sendSoapReq) {
  // Static, so that the pointer stays valid after the entry returns and the host can inspect it.
  // The text is proper; the fault lies in the buffer being exchanged.
  static char other[16] = "elsewhere";
  *pSelectRequest = other;
  *sendSoapReq = 'Y';
  return 0;
}

int UnterminatedEntry(int, const char **, char **pSelectRequest, const char *, int, int *,
                      char *processed, char *) {
  // Fills the buffer to its last byte, leaving no terminating zero. A host that looked for the end
  // without a limit would read beyond the buffer.
  std::memset(*pSelectRequest, 'x', QEX_CLI_REQUEST_SIZE);
  *processed = 'Y';
  return 0;
}

TEST_F(HostCycle, UnusableRequestBufferIsAProtocolError) {
  EXPECT_EQ(RunCommand(MovingEntry, words_, &transport_, CycleOptions()).outcome,
            CycleOutcome::BAD_REQUEST);
  EXPECT_EQ(RunCommand(UnterminatedEntry, words_, &transport_, CycleOptions()).outcome,
            CycleOutcome::BAD_REQUEST);
  // The replaced buffer came with the send flag raised, so this shows that its text was refused
  // before it reached the transport.
  EXPECT_TRUE(transport_.sent.empty());
}

/* The command writes XML character data; markup in a statement is the
** command's fault and is never sent. */
TEST_F(HostCycle, StatementThatIsNotCharacterDataIsAProtocolError) {
  // One case each for an opening angle bracket, an ampersand and the sequence "]]>", none of which
  // may appear as such in XML character data.
  for (const char *statement : {"V = 'a<b'", "V = 'a&b'", "V = ']]>'"}) {
    SCOPED_TRACE(statement);
    g_seen.clear();
    g_step = [statement](int, char *request, char *, char *send) {
      std::snprintf(request, QEX_CLI_REQUEST_SIZE, "%s", statement);
      *send = 'Y';
      return 0;
    };
    CycleResult result = Run();
    EXPECT_EQ(result.outcome, CycleOutcome::BAD_STATEMENT);
    // The refusal comes before sending, so the attempt does not count as a round trip.
    EXPECT_EQ(result.roundTrips, 0);
  }
  EXPECT_TRUE(transport_.sent.empty());
  EXPECT_NE(std::string(qexcliapp::CycleOutcomeText(CycleOutcome::BAD_STATEMENT)).find("XML"),
            std::string::npos);
}

TEST_F(HostCycle, RefusesUnusableArguments) {
  // This script would finish successfully at once, so each refusal below is due to the arguments
  // and not to the conversation.
  g_step = Conversation(0, "", 0);
  CycleOptions zero;
  zero.maxRoundTrips = 0;
  CycleOptions huge;
  huge.maxRoundTrips = qexcliapp::ROUND_TRIPS_MAX + 1;
  // A program name alone is not enough: the words must hold at least a command after it.
  const std::vector<const char *> one{"qexcli"};
  // A null among the words would make the entry see an end of the list before argc says so.
  const std::vector<const char *> withNull{"qexcli", "addsystem", nullptr};

  EXPECT_EQ(RunCommand(nullptr, words_, &transport_, CycleOptions()).outcome,
            CycleOutcome::BAD_ARGUMENT);
  EXPECT_EQ(RunCommand(ScriptedEntry, words_, nullptr, CycleOptions()).outcome,
            CycleOutcome::BAD_ARGUMENT);
  EXPECT_EQ(RunCommand(ScriptedEntry, one, &transport_, CycleOptions()).outcome,
            CycleOutcome::BAD_ARGUMENT);
  EXPECT_EQ(RunCommand(ScriptedEntry, withNull, &transport_, CycleOptions()).outcome,
            CycleOutcome::BAD_ARGUMENT);
  EXPECT_EQ(Run(zero).outcome, CycleOutcome::BAD_ARGUMENT);
  EXPECT_EQ(Run(huge).outcome, CycleOutcome::BAD_ARGUMENT);
  // The entry was not called even once: the arguments are checked before the command gets a chance
  // to act.
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(HostCycle, ShowsStatementsAndResponsesWhenAsked) {
  FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  g_step = Conversation(2, "006I@S@2@ab@HP", 0);
  // The second request fails, so that the display of a failed response is covered as well as that
  // of a good one.
  transport_.statuses = {qexcliapp::STATUS_OK, qexcliapp::STATUS_SERVER_DATABASE};
  CycleOptions options;
  options.showRequests = out;
  ASSERT_EQ(Run(options).outcome, CycleOutcome::FINISHED);

  std::rewind(out);
  std::string shown;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), out)) > 0) shown.append(chunk, n);
  std::fclose(out);

  const char *expected[] = {
      "---- request 1: statement sent ----\nstmt 1\n",
      "---- response 1: status 0 (ok) ----\nanswer 1\n",
      "---- request 2: statement sent ----\nstmt 2\n",
  };
  size_t at = 0;
  for (const char *piece : expected) {
    size_t found = shown.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\nin:\n" << shown;
    // The next search starts at this piece, so the pieces must appear in this order and not merely
    // somewhere in the output.
    at = found;
  }
  // Just the number and the opening bracket are compared; the wording of the status is left free.
  std::string failed = "---- response 2: status " +
                       std::to_string(qexcliapp::STATUS_SERVER_DATABASE) + " (";
  EXPECT_NE(shown.find(failed), std::string::npos) << shown;
}

/* A failed run's last answer is read again, so that the host can say what
** it was when the command's message stands for something else. */
TEST_F(HostCycle, AFailedRunsLastAnswerThatCannotBeReadIsNamed) {
  const std::string table =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Body><qex:Result columns=\"1\" rows=\"0\">"
      "</qex:Result></soap:Body></soap:Envelope>";
  // The fault's text ends in a line break, which the first case expects as a question mark: "X"
  // and the break become "X?", so the server's text cannot split the host's line.
  const std::string fault =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<soap:Fault><faultcode>soap:Client</faultcode><faultstring>no such table: X\n"
      "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
  const struct {
    const char *name;
    std::vector<std::string> answers;
    std::vector<int> statuses;
    int result;
    int trip;         /* 0: nothing named */
    const char *why;  /* part of what is said */
  } cases[] = {
      {"a fault ends a failed run", {table, fault}, {}, 9, 2,
       "the server answered with a fault: no such table: X?"},
      {"no envelope ends a failed run", {table, "<a"}, {}, 8, 2,
       "not a well-formed response envelope"},
      {"an earlier fault is the command's business", {fault, table}, {}, 9, 0, ""},
      {"a run that succeeds is not judged", {table, fault}, {}, 0, 0, ""},
      {"a failed request says it all", {table, ""}, {0, qexcliapp::STATUS_SERVER_DATABASE}, 8, 0,
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    // Each case needs empty logs as well as its own scripts; with old entries left in sent, the
    // index into the answers would start too high.
    transport_ = RecordingTransport();
    transport_.answers = c.answers;
    transport_.statuses = c.statuses;
    // Each case sends two statements, so trip 2 is the last one, and a fault at trip 1 has been
    // followed by a readable answer.
    g_step = Conversation(2, "009E@S@2@node1@HP", c.result);
    CycleResult r = Run();
    ASSERT_EQ(r.outcome, CycleOutcome::FINISHED);
    EXPECT_EQ(r.commandResult, c.result);
    EXPECT_EQ(r.unreadableTrip, c.trip);
    // For the cases that name nothing, the expected part is empty and is found in any text, so the
    // check below is the one that counts for them.
    EXPECT_NE(r.unreadableWhy.find(c.why), std::string::npos) << r.unreadableWhy;
    if (c.trip == 0) {
      EXPECT_EQ(r.unreadableWhy, "");
    }
  }
}

}  // namespace
