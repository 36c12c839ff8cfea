/*
** test_guards.cpp - exported functions called without what they need: no
** request record, no request buffer.  Each fails cleanly instead of writing
** a statement or touching memory it was not given.
*/
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qexcliapi.h"
#include "testhost.h"

namespace {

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
  EXPECT_EQ(done, 'Y');
  EXPECT_EQ(send, 'N');
}

TEST_F(Guards, BuildersWithoutARequestBufferSendNothing) {
  AgentInfo info;
  m_currentAgentInfo = &info;
  initAgentInfoStruct();
  const std::vector<std::pair<const char *, std::function<int(char **, char *, char *)>>>
      builders = {{"nodeHostname", setupGetNodeHostnameQuery},
                  {"managedSystemInfo", setupGetManagedSystemInfoQuery}};
  for (const auto &builder : builders) {
    SCOPED_TRACE(builder.first);
    char *noBuffer = nullptr;
    char send = 'N', done = 'N';
    EXPECT_EQ(builder.second(&noBuffer, &send, &done), QEX_RC_FAILURE);
    EXPECT_EQ(send, 'N');
    EXPECT_EQ(done, 'Y');
  }
  m_currentAgentInfo = nullptr;
}

}  // namespace
