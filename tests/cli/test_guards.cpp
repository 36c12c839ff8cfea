/*
** test_guards.cpp - exported functions called without what they need: no
** request record, no request buffer.  Each fails cleanly instead of writing
** a statement or touching memory it was not given.
*/
#include <stdio.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qexcliapi.h"
#include "qexclihost.h"
#include "testhost.h"

namespace {

// Fixture that starts each test with no request record and no pending request type. A test that
// needs a record points the global at its own.
class Guards : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::reset();
    m_currentAgentInfo = nullptr;
    m_currentQueryType = QEX_REQUEST_NONE;
  }
  void TearDown() override { testhost::reset(); }
};

TEST_F(Guards, BuildersWithoutARecordWriteTheFailureCode) {
  // Gives builders with different signatures one shape so a single loop can run them. Those that
  // return a status have it checked inside their lambda; createDeployTableQuery takes no send
  // flag.
  const std::vector<std::pair<const char *, std::function<void(char **, char *)>>> builders = {
      {"standardDeploy",
       [](char **r, char *s) { EXPECT_EQ(setupStandardAgentDeployQuery(r, s), QEX_RC_FAILURE); }},
      {"zarnDeploy",
       [](char **r, char *s) { EXPECT_EQ(setupZarnAgentDeployQuery(r, s), QEX_RC_FAILURE); }},
      {"deployTable", [](char **r, char *) { createDeployTableQuery(r, "'DEPLOY'"); }},
      {"agentManagedSystemInfo",
       [](char **r, char *s) { setupGetAgentManagedSystemInfoQuery(r, s); }},
  };
  for (const auto &builder : builders) {
    SCOPED_TRACE(builder.first);
    // A new buffer per builder, so the code written by one cannot satisfy the check on the next.
    testhost::RequestBuffer request;
    char send = 'N';
    builder.second(request.pointer(), &send);
    EXPECT_EQ(request.str(), "099E@S");
    EXPECT_EQ(send, 'N');
    EXPECT_EQ(m_currentQueryType, QEX_REQUEST_NONE);
  }
}

TEST_F(Guards, DeployAnswerWithoutARecordIsAFailure) {
  testhost::RequestBuffer request;
  char send = 'N', done = 'N';
  std::string answer = testhost::deployAnswer("0", "", "");
  EXPECT_EQ(processDeployAgentQueryResponse(answer.c_str(), request.pointer(), &done, &send),
            QEX_RC_FAILURE);
  EXPECT_EQ(request.str(), "099E@S");
  // Done 'Y' with send 'N' ends the run without another request.
  EXPECT_EQ(done, 'Y');
  EXPECT_EQ(send, 'N');
}

TEST_F(Guards, BuildersWithoutARequestBufferSendNothing) {
  AgentInfo info;
  // initAgentInfoStruct() takes no argument: the record reaches it through this global, so the
  // assignment must come first.
  m_currentAgentInfo = &info;
  initAgentInfoStruct();
  const std::vector<std::pair<const char *, std::function<int(char **, char *, char *)>>>
      builders = {{"nodeHostname", setupGetNodeHostnameQuery},
                  {"managedSystemInfo", setupGetManagedSystemInfoQuery}};
  for (const auto &builder : builders) {
    SCOPED_TRACE(builder.first);
    // The outer pointer passed below is valid; it is the buffer it leads to that is missing.
    char *noBuffer = nullptr;
    char send = 'N', done = 'N';
    EXPECT_EQ(builder.second(&noBuffer, &send, &done), QEX_RC_FAILURE);
    EXPECT_EQ(send, 'N');
    EXPECT_EQ(done, 'Y');
  }
  // TearDown runs after this body has returned and info is gone, so the global is cleared here.
  m_currentAgentInfo = nullptr;
}

TEST_F(Guards, ManagedSystemInfoWithoutARequestBufferAsksForNothingMore) {
  AgentInfo info;
  m_currentAgentInfo = &info;
  initAgentInfoStruct();
  snprintf(info.msn, sizeof info.msn, "%s", "ms1");
  // A complete row with a host name, so the missing buffer is what makes the call fail.
  std::string answer =
      testhost::table({"PRODUCT", "HOSTADDR", "Q7ONLINE", "VERSION", "RESERVED"},
                      {{"ud", "tcp:10.0.0.1:7757<NM>h1</NM>", "Y", "1.0.0", "r"}});
  char *noBuffer = nullptr;
  char send = 'N', done = 'N';
  EXPECT_EQ(processGetManagedSystemInfoQuery(answer.c_str(), &noBuffer, &send, &done),
            QEX_RC_FAILURE);
  EXPECT_EQ(send, 'N');
  EXPECT_EQ(done, 'Y');
  m_currentAgentInfo = nullptr;
}

}  // namespace

namespace {

/* The exported deploy-request writer that sibling commands call with their own command word. */
class DeployRequestString : public Guards {
 protected:
  void SetUp() override {
    // The base SetUp sets the record pointer to null, so it has to run before the pointer is set
    // here.
    Guards::SetUp();
    m_currentAgentInfo = &info;
    initAgentInfoStruct();
    // The quote must come out doubled in the statement: n'1 becomes 'n''1'.
    snprintf(info.node, sizeof info.node, "%s", "n'1");
    snprintf(info.type, sizeof info.type, "%s", "ab");
    // Holds an empty value and a second equals sign; the whole text must reach the statement
    // unchanged.
    snprintf(info.context, sizeof info.context, "%s", "V=1;I=;S=s;E=k=v");
  }
  void TearDown() override {
    // info is a member, so the global is cleared before the fixture is destroyed.
    m_currentAgentInfo = nullptr;
    Guards::TearDown();
  }
  AgentInfo info;
};

TEST_F(DeployRequestString, WritesTheStatementForTheGivenCommand) {
  testhost::RequestBuffer request;
  // The caller passes the command with its quotes, and they appear once in the statement.
  setStandardAgentDeployRequestString(request.pointer(), "'MAINT'");
  EXPECT_EQ(request.str(),
            "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'n''1' AND "
            "PRODUCT = 'ab' AND COMMAND = 'MAINT' AND CONTEXT = 'V=1;I=;S=s;E=k=v'");
}

TEST_F(DeployRequestString, ACommandTooLongForTheBufferLeavesTheTooLongCode) {
  testhost::RequestBuffer request;
  // Two characters longer than QEX_CLI_REQUEST_SIZE, so it cannot fit whatever surrounds it.
  const std::string command = "'" + std::string(QEX_CLI_REQUEST_SIZE, 'C') + "'";
  setStandardAgentDeployRequestString(request.pointer(), command.c_str());
  // rfind with position 0 matches only at the start, which makes this a prefix test.
  EXPECT_EQ(request.str().rfind("021E@S", 0), 0u) << request.str();
  EXPECT_EQ(request.str().find("CCCC"), std::string::npos);
}

}  // namespace
