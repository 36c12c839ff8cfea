/*
** test_runreport.cpp - the run report and the item rule, the two things a
** host asks the library instead of reading its variables or its statements.
*/
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agt_cfg/qexagentcfg.h"
#include "qexcliapi.h"
#include "testhost.h"

using testhost::Conversation;
using testhost::deployAnswer;
using testhost::nodeProducts;

namespace {

QexRunReport report() {
  QexRunReport r;
  memset(&r, 0x5A, sizeof r); /* every field must be written */
  EXPECT_EQ(getRunReport(&r), QEX_RC_OK);
  return r;
}

class RunReport : public ::testing::Test {
 protected:
  void SetUp() override { testhost::reset(); }
  void TearDown() override { testhost::endRunAndReset(); }
};

TEST_F(RunReport, FollowsADeployFromLookupToSuccess) {
  const uint32_t before = report().requestsPlaced;
  Conversation run({"-n", "node1", "-t", "ab", "-p", "sect.key=val"});
  run.call();
  QexRunReport r = report();
  EXPECT_EQ(r.requestKind, QEX_REQUEST_KIND_READING);
  EXPECT_EQ(r.requestsPlaced, before + 1);
  EXPECT_EQ(r.requestNumber, QEX_REQUEST_NODE_OS_LOOKUP);
  EXPECT_EQ(r.atRest, 0);
  EXPECT_EQ(r.answerRead, 0);
  EXPECT_STREQ(r.stream, "");

  run.call(nodeProducts({"GN"}));
  ASSERT_TRUE(run.sent());
  r = report();
  EXPECT_EQ(r.requestKind, QEX_REQUEST_KIND_DEPLOY);
  EXPECT_EQ(r.requestsPlaced, before + 2);
  ASSERT_NE(m_currentAgentInfo, nullptr);
  EXPECT_STREQ(r.stream, m_currentAgentInfo->context);
  EXPECT_NE(std::string(r.stream).find("key"), std::string::npos) << r.stream;
  EXPECT_EQ(r.atRest, 0);

  run.call(deployAnswer("0", "", ""));
  ASSERT_TRUE(run.processed());
  r = report();
  EXPECT_EQ(r.requestKind, QEX_REQUEST_KIND_DEPLOY) << "the kind outlives the run";
  EXPECT_EQ(r.atRest, 1);
  EXPECT_EQ(r.answerRead, 1);
  EXPECT_STREQ(r.retval, "0");
  EXPECT_STREQ(r.messageCode, run.text().c_str());
  EXPECT_STREQ(r.messageCode, "006I@S@2@ab@HP");
  EXPECT_EQ(r.messageCodeCut, 0);
  EXPECT_NE(std::string(r.stream).find("key"), std::string::npos) << "the stream that was placed";
}

TEST_F(RunReport, NamesAReconfigurationAndTheAnswerThatAskedForIt) {
  Conversation run({"-n", "node1", "-t", "ab", "-p", "net.port=1919"});
  run.call();
  run.call(nodeProducts({"GN"}));
  run.call(deployAnswer("5", "DPL0005E", "ab,node1"));
  ASSERT_TRUE(run.sent());
  QexRunReport r = report();
  EXPECT_EQ(r.requestKind, QEX_REQUEST_KIND_RECONFIGURE);
  EXPECT_STREQ(r.retval, "5");
  EXPECT_STREQ(r.retmsgid, "DPL0005E");
  EXPECT_NE(std::string(r.stream).find("port"), std::string::npos) << r.stream;

  run.call(deployAnswer("0", "", ""));
  r = report();
  EXPECT_EQ(r.requestKind, QEX_REQUEST_KIND_RECONFIGURE);
  EXPECT_STREQ(r.retval, "0");
  EXPECT_STREQ(r.retmsgid, "");
  EXPECT_EQ(r.atRest, 1);
}

TEST_F(RunReport, ARunRefusedAtOnceLeavesNothingOfTheRunBefore) {
  {
    Conversation earlier({"-n", "node1", "-t", "ab"});
    earlier.call();
    earlier.call(nodeProducts({"GN"}));
    earlier.call(deployAnswer("19", "DPL0019E", "node1"));
    QexRunReport r = report();
    EXPECT_STREQ(r.retval, "19");
    EXPECT_EQ(std::string(r.messageCode).rfind("016E@S@2@ab@", 0), 0u) << r.messageCode;
    EXPECT_EQ(r.atRest, 1);
  }
  Conversation run({"-n", "node1"});
  run.call();
  QexRunReport r = report();
  EXPECT_EQ(r.requestKind, QEX_REQUEST_KIND_NONE);
  EXPECT_EQ(r.answerRead, 0);
  EXPECT_STREQ(r.retval, "");
  EXPECT_STREQ(r.stream, "");
  EXPECT_STREQ(r.messageCode, "001E@S");
  EXPECT_EQ(r.atRest, 1);
}

TEST_F(RunReport, IsNotAtRestWhileAnyPieceOfARunRemains) {
  EXPECT_EQ(report().atRest, 1);
  m_paramListIndex = 1;
  EXPECT_EQ(report().atRest, 0);
  m_paramListIndex = 0;
  m_systemIsZA = true;
  EXPECT_EQ(report().atRest, 0);
  m_systemIsZA = false;
  AgentInfo record;
  m_currentAgentInfo = &record;
  EXPECT_EQ(report().atRest, 0);
  m_currentAgentInfo = nullptr;
  EXPECT_EQ(report().atRest, 1);
  EXPECT_EQ(getRunReport(nullptr), QEX_RC_FAILURE);
}

TEST_F(RunReport, SiblingBuildersNameWhatTheirRequestDoes) {
  AgentInfo record;
  m_currentAgentInfo = &record;
  initAgentInfoStruct();
  strcpy(record.msn, "node1:AB");
  strcpy(record.node, "node1");
  strcpy(record.type, "ab");
  strcpy(record.hostname, "node1");
  testhost::RequestBuffer buffer;
  char send = 'N', processed = 'N';

  setupGetNodeHostnameQuery(buffer.pointer(), &send, &processed);
  EXPECT_EQ(report().requestKind, QEX_REQUEST_KIND_READING);
  const struct {
    const char *command;
    int kind;
  } commands[] = {
      {"'UNINSTALL'", QEX_REQUEST_KIND_REMOVE},   {"'GETCONFIG'", QEX_REQUEST_KIND_READING},
      {"'DEPLOY'", QEX_REQUEST_KIND_DEPLOY},      {"'SETCONFIG'", QEX_REQUEST_KIND_RECONFIGURE},
      {"'START'", QEX_REQUEST_KIND_CHANGE},       {"UNINSTALL", QEX_REQUEST_KIND_CHANGE},
  };
  for (const auto &c : commands) {
    setupGetAgentManagedSystemInfoQuery(buffer.pointer(), &send);
    ASSERT_EQ(report().requestKind, QEX_REQUEST_KIND_READING);
    const uint32_t placed = report().requestsPlaced;
    createDeployTableQuery(buffer.pointer(), c.command);
    EXPECT_EQ(report().requestKind, c.kind) << c.command;
    EXPECT_EQ(report().requestsPlaced, placed + 1) << c.command;
  }
  setStandardAgentDeployRequestString(buffer.pointer(), "'SETCONFIG'");
  EXPECT_EQ(report().requestKind, QEX_REQUEST_KIND_RECONFIGURE);
  setupGetSystemsManagedByAgent(buffer.pointer(), &send, "node1");
  EXPECT_EQ(report().requestKind, QEX_REQUEST_KIND_READING);
  m_currentQueryType = 0;
  m_currentAgentInfo = nullptr;
}

/* ---- the item rule ---- */

struct Split {
  bool hasKey, hasValue, hasEntry;
  std::string key, value, section, entry;
};

Split splitOf(const std::string &item) {
  QexItemParts p;
  memset(&p, 0x5A, sizeof p);
  EXPECT_EQ(splitPropertyItem(item.c_str(), &p), QEX_RC_OK);
  auto piece = [&](int32_t start, int32_t length) {
    EXPECT_GE(start, 0);
    EXPECT_LE(static_cast<size_t>(start) + static_cast<size_t>(length), item.size());
    return item.substr(static_cast<size_t>(start), static_cast<size_t>(length));
  };
  return Split{p.hasKey != 0,
               p.hasValue != 0,
               p.hasEntry != 0,
               piece(p.keyStart, p.keyLength),
               piece(p.valueStart, p.valueLength),
               piece(p.sectionStart, p.sectionLength),
               piece(p.entryStart, p.entryLength)};
}

/* A key ends at its first '=' and the value is everything after that one
** '=': a value's own leading '=' are kept.  A key splits at its first run
** of dots. */
TEST(ItemRule, SplitsTheKeyAtOneEqualsSignAndTheSectionAtARunOfDots) {
  const struct {
    const char *item;
    Split want;
  } cases[] = {
      {"sect.key=val", {true, true, true, "sect.key", "val", "sect", "key"}},
      {"==a.b==c=d", {true, true, true, "a.b", "=c=d", "a", "b"}},
      {"db.password==Pw=1", {true, true, true, "db.password", "=Pw=1", "db", "password"}},
      {"=k.x=v", {true, true, true, "k.x", "v", "k", "x"}},
      {"k.x==", {true, true, true, "k.x", "=", "k", "x"}},
      {"ZA.RESTART==Y", {true, true, true, "ZA.RESTART", "=Y", "ZA", "RESTART"}},
      {"A.B.C=x", {true, true, true, "A.B.C", "x", "A", "B.C"}},
      {"a..b=1", {true, true, true, "a..b", "1", "a", "b"}},
      {".a.b=1", {true, true, true, ".a.b", "1", "a", "b"}},
      {"noqualifier=1", {true, true, false, "noqualifier", "1", "noqualifier", ""}},
      {"sect.=1", {true, true, false, "sect.", "1", "sect", ""}},
      {"INSTANCE=inst1", {true, true, false, "INSTANCE", "inst1", "INSTANCE", ""}},
      {"a.b", {true, false, true, "a.b", "", "a", "b"}},
      {"a.b=", {true, false, true, "a.b", "", "a", "b"}},
      {"a.b===", {true, true, true, "a.b", "==", "a", "b"}},
      {"...=v", {true, true, false, "...", "v", "", ""}},
      {"===", {false, false, false, "", "", "", ""}},
      {"=", {false, false, false, "", "", "", ""}},
      {"", {false, false, false, "", "", "", ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.item);
    const Split got = splitOf(c.item);
    EXPECT_EQ(got.hasKey, c.want.hasKey);
    EXPECT_EQ(got.hasValue, c.want.hasValue);
    EXPECT_EQ(got.hasEntry, c.want.hasEntry);
    EXPECT_EQ(got.key, c.want.key);
    EXPECT_EQ(got.value, c.want.value);
    EXPECT_EQ(got.section, c.want.section);
    EXPECT_EQ(got.entry, c.want.entry);
  }
  QexItemParts p;
  EXPECT_EQ(splitPropertyItem(nullptr, &p), QEX_RC_FAILURE);
  EXPECT_EQ(splitPropertyItem("a.b=1", nullptr), QEX_RC_FAILURE);
}

/* The rule is the one the deploy builder reads items with: every entry of
** the stream it places is the item rule's section, entry and value. */
TEST_F(RunReport, TheItemRuleIsTheDeployBuildersOwn) {
  const std::vector<std::string> items = {"sect.key=val", "==a.b==c=d", "A.B.C=x", "a..b=1",
                                          ".x.y=2", "s.e", "s.f===", "INSTANCE=inst9"};
  std::vector<std::string> words = {"-n", "node1", "-t", "ab", "-p"};
  words.insert(words.end(), items.begin(), items.end());
  Conversation run(words);
  run.call();
  run.call(nodeProducts({"GN"}));
  ASSERT_TRUE(run.sent()) << run.text();

  QEX::AgentConfig config;
  QEX::ConfigReader reader;
  ASSERT_TRUE(reader.readStream(report().stream, config, nullptr));
  ASSERT_EQ(config.instanceCount(), 1u);
  const QEX::InstanceConfig *instance = config.instance(0);
  EXPECT_STREQ(instance->name().data(), "inst9");
  std::vector<std::string> placed, ruled;
  for (unsigned s = 0; s < instance->sectionCount(); ++s) {
    const QEX::ConfigSection *section = instance->section(s);
    for (unsigned e = 0; e < section->entryCount(); ++e) {
      placed.push_back(std::string(section->name().data()) + "|" + section->entryKey(e).data() +
                       "|" + section->entryValue(e).data());
    }
  }
  for (const std::string &item : items) {
    const Split s = splitOf(item);
    if (s.hasEntry) ruled.push_back(s.section + "|" + s.entry + "|" + s.value);
  }
  std::sort(placed.begin(), placed.end());
  std::sort(ruled.begin(), ruled.end());
  EXPECT_EQ(placed, ruled);
}

}  // namespace
