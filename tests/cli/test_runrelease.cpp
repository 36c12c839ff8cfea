/*
** test_runrelease.cpp - what a run takes it gives back: its request record
** and its -p item list are released on every way a run ends, in every build
** (the heap is read before and after each run), and a record that is not
** the run's own, put in place in the middle of it, ends the run untouched.
*/
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qexcliapi.h"
#include "testhost.h"

using testhost::Conversation;
using testhost::deployAnswer;
using testhost::nodeProducts;

namespace {

/* One call of a run after its first: the answer and the host's status. */
struct Answer {
  std::string response;
  int status = 0;
};

struct RunShape {
  const char *name;
  std::vector<std::string> words;
  std::vector<Answer> answers; /* after the first call, in turn */
  int authorisation = 1;
  int result; /* of the call that ends the run */
};

const std::vector<std::string> STANDARD = {"-n",    "node1",          "-t",         "ab", "-p",
                                           "s.k=v", "db.password=pw", "INSTANCE=i1"};
const std::vector<std::string> ZARN = {"-n",          "node1",         "-t", "za", "-p",
                                       "ZA.CONFIG=c", "ZA.SCRIPT=s.sh"};

std::vector<std::string> plus(std::vector<std::string> words, const std::string &more) {
  words.push_back(more);
  return words;
}

const RunShape RUN_SHAPES[] = {
    {"deployed", STANDARD, {{nodeProducts({"GN"})}, {deployAnswer("0", "", "")}}, 1, QEX_RC_OK},
    {"reconfigured",
     STANDARD,
     {{nodeProducts({"GN"})}, {deployAnswer("5", "DPL1005E", "")}, {deployAnswer("0", "", "")}},
     1,
     QEX_RC_OK},
    {"Zarn agent deployed",
     ZARN,
     {{nodeProducts({"GN"})}, {deployAnswer("0", "", "")}},
     1,
     QEX_RC_OK},
    {"type missing", {"-n", "node1", "-p", "s.k=v"}, {}, 1, QEX_RC_MISSING_OPTION},
    {"user not authorised", STANDARD, {}, 0, QEX_RC_NOT_AUTHORISED},
    {"unknown node", STANDARD, {{nodeProducts({})}}, 1, QEX_RC_REFUSED_NAMED},
    {"operating-system agent type",
     {"-n", "node1", "-t", "yp", "-p", "s.k=v"},
     {{nodeProducts({"GN"})}},
     1,
     QEX_RC_REFUSED_NAMED},
    {"item refused",
     plus(STANDARD, "unqualified=v"),
     {{nodeProducts({"GN"})}},
     1,
     QEX_RC_REFUSED_ITEMS},
    {"Zarn item refused",
     plus(ZARN, "ZA.OTHER=x"),
     {{nodeProducts({"GN"})}},
     1,
     QEX_RC_REFUSED_ITEMS},
    {"host failed the lookup", STANDARD, {{"", 1}}, 1, QEX_RC_FAILURE},
    {"host failed the deploy", STANDARD, {{nodeProducts({"GN"})}, {"", 1}}, 1, QEX_RC_FAILURE},
    {"deploy refused",
     STANDARD,
     {{nodeProducts({"GN"})}, {deployAnswer("1", "DPL1099E", "no")}},
     1,
     QEX_RC_DEPLOY_REFUSED},
    {"unreadable deploy answer",
     STANDARD,
     {{nodeProducts({"GN"})}, {"garbage"}},
     1,
     QEX_RC_FAILURE},
};

/* How a run ended, kept without the heap: the run is played between two
** readings of it, and a test failure or a text built meanwhile would count. */
struct Ending {
  bool followed = true; /* each answer came when a request was outstanding */
  int result = -1;
  bool processed = false;
  bool recordGone = false;
  char code[32] = ""; /* the start of the text left */
};

Ending play(const RunShape &shape) {
  testhost::authorisation = shape.authorisation;
  Ending ending;
  Conversation run(shape.words);
  ending.result = run.call();
  for (const Answer &a : shape.answers) {
    ending.followed = ending.followed && run.sent() && !run.processed();
    ending.result = run.call(a.response, a.status);
  }
  ending.processed = run.processed();
  ending.recordGone = m_currentAgentInfo == nullptr;
  snprintf(ending.code, sizeof ending.code, "%s", *run.request());
  return ending;
}

void expectEndedAsShaped(const RunShape &shape, const Ending &ending) {
  EXPECT_TRUE(ending.followed) << shape.name;
  EXPECT_EQ(ending.result, shape.result) << shape.name << ": " << ending.code;
  EXPECT_TRUE(ending.processed) << shape.name;
  EXPECT_TRUE(ending.recordGone) << shape.name;
}

class RunRelease : public ::testing::Test {
 protected:
  void SetUp() override { testhost::reset(); }
  void TearDown() override { testhost::endRunAndReset(); }
};

/* Plays of a shape before the heap is read: what is made once per process
** (a key loaded, a text that keeps its room for the longest seen) is there. */
const int WARM_UP_PLAYS = 2;
/* Plays between readings of the heap, until one keeps nothing: a run that
** does not release what it took keeps bytes in every one of them, while a
** layer below that keeps a block of its own on first need does so once. */
const int MEASURED_PLAYS_MAX = 3;

/* The outcome of each measured play and the bytes it kept, heap read. */
template <typename Outcome>
struct Measured {
  std::array<Outcome, MEASURED_PLAYS_MAX> outcomes;
  std::array<long, MEASURED_PLAYS_MAX> kept{};
  int plays = 0;
  bool releasedAll() const { return plays > 0 && kept[plays - 1] == 0; }
  std::string keptText() const {
    std::string text;
    for (int i = 0; i < plays; ++i) text += (i ? ", " : "") + std::to_string(kept[i]);
    return text;
  }
};

template <typename Outcome, typename Play>
Measured<Outcome> measure(Play play) {
  Measured<Outcome> m;
  while (m.plays < MEASURED_PLAYS_MAX) {
    testhost::reset();
    const size_t before = testhost::heapBytesInUse();
    m.outcomes[m.plays] = play();
    testhost::reset();
    m.kept[m.plays] = static_cast<long>(testhost::heapBytesInUse() - before);
    if (m.kept[m.plays++] == 0) break;
  }
  return m;
}

/* Each shape is played until its one-time allocations are made, then again
** between readings of the heap, which must agree. */
TEST_F(RunRelease, EveryWayARunEndsReleasesWhatItTook) {
  for (const RunShape &shape : RUN_SHAPES) {
    for (int i = 0; i < WARM_UP_PLAYS; ++i) expectEndedAsShaped(shape, play(shape));
    const Measured<Ending> m = measure<Ending>([&] { return play(shape); });
    for (int i = 0; i < m.plays; ++i) expectEndedAsShaped(shape, m.outcomes[i]);
    EXPECT_TRUE(m.releasedAll()) << shape.name << ": bytes kept by each run: " << m.keptText();
  }
}

/* Another record in m_currentAgentInfo while the node lookup or the deploy
** is outstanding: the answer is not read into it, the run ends with 099E,
** the other record is left as it was, and the run's own is released. */
TEST_F(RunRelease, ARecordNotTheRunsOwnPutInPlaceMidRunEndsItWith099E) {
  static AgentInfo other;
  memset(&other, 0, sizeof other);
  strcpy(other.node, "elsewhere");
  strcpy(other.type, "zz");
  static AgentInfo untouched;
  untouched = other;
  struct Case {
    const char *name;
    std::vector<std::string> answersFirst; /* before the record is swapped */
    std::string answer;                    /* then this one */
  } cases[] = {
      {"node lookup outstanding", {}, nodeProducts({"GN"})},
      {"deploy outstanding", {nodeProducts({"GN"})}, deployAnswer("0", "", "")},
      {"reconfiguration outstanding",
       {nodeProducts({"GN"}), deployAnswer("5", "DPL1005E", "")},
       deployAnswer("0", "", "")},
  };
  struct Outcome {
    bool outstanding = false; /* a request was out when the record went in */
    int result = -1;
    char code[32] = "";
    bool processed = false, sent = true, otherInPlace = false, otherUntouched = false;
  };
  for (const Case &c : cases) {
    auto swapMidRun = [&] {
      Outcome o;
      Conversation run(STANDARD);
      run.call();
      for (const std::string &answer : c.answersFirst) run.call(answer);
      o.outstanding = run.sent() && m_currentAgentInfo != nullptr;
      m_currentAgentInfo = &other;
      o.result = run.call(c.answer);
      snprintf(o.code, sizeof o.code, "%s", *run.request());
      o.processed = run.processed();
      o.sent = run.sent();
      o.otherInPlace = m_currentAgentInfo == &other;
      o.otherUntouched = memcmp(&other, &untouched, sizeof other) == 0;
      m_currentAgentInfo = nullptr;
      return o;
    };
    auto expectEnded = [&](const Outcome &o) {
      EXPECT_TRUE(o.outstanding) << c.name;
      EXPECT_EQ(o.result, QEX_RC_FAILURE) << c.name;
      EXPECT_STREQ(o.code, "099E@S") << c.name;
      EXPECT_TRUE(o.processed) << c.name;
      EXPECT_FALSE(o.sent) << c.name;
      EXPECT_TRUE(o.otherInPlace) << c.name;
      EXPECT_TRUE(o.otherUntouched) << c.name << ": the other record changed";
    };
    for (int i = 0; i < WARM_UP_PLAYS; ++i) expectEnded(swapMidRun());
    const Measured<Outcome> m = measure<Outcome>(swapMidRun);
    for (int i = 0; i < m.plays; ++i) expectEnded(m.outcomes[i]);
    EXPECT_TRUE(m.releasedAll()) << c.name << ": the run's own record was kept; bytes kept "
                                 << "by each run: " << m.keptText();
    /* The cycle starts afresh. */
    expectEndedAsShaped(RUN_SHAPES[0], play(RUN_SHAPES[0]));
  }
}

}  // namespace
