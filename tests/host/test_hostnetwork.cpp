/*
** test_hostnetwork.cpp - the host's network pieces without a server: server
** URLs, which statements may be sent twice, and the stored session file.
*/
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sessions/hostlogin.h"
#include "transport/hostnetwork.h"

namespace {

using qexcliapp::ServerUrl;

TEST(ServerUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  const struct {
    const char *text;
    bool ok;
    bool tls;
    const char *host;
    int port;
  } cases[] = {
      {"https://srv.example:8443", true, true, "srv.example", 8443},
      {"https://srv.example", true, true, "srv.example", 443},
      {"https://srv.example/", true, true, "srv.example", 443},
      {"https://[2001:db8::1]:9", true, true, "2001:db8::1", 9},
      {"http://127.0.0.1:8080", true, false, "127.0.0.1", 8080},
      {"http://[::1]:8080", true, false, "::1", 8080},
      {"http://localhost", true, false, "localhost", 80},
      {"http://srv.example:8080", false, false, "", 0},
      {"http://10.0.0.1:8080", false, false, "", 0},
      {"ftp://srv.example", false, false, "", 0},
      {"srv.example:8443", false, false, "", 0},
      {"https://srv.example:0", false, false, "", 0},
      {"https://srv.example:70000", false, false, "", 0},
      {"https://srv.example:", false, false, "", 0},
      {"https://user@srv.example", false, false, "", 0},
      {"https://srv.example/qex/soap", false, false, "", 0},
      {"https://", false, false, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ServerUrl url;
    std::string why;
    ASSERT_EQ(qexcliapp::ParseServerUrl(c.text, &url, &why), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.text, c.text);
  }
}

/* Records what the transport asks of the client. */
class RecordingClient : public qexcliapp::NetworkClient {
 public:
  std::vector<bool> mayRetry;
  bool Ready(std::string *) const override { return true; }
  int Login(const std::string &, const std::string &, qexcliapp::LoginAnswer *,
            std::string *) override {
    return qexcliapp::STATUS_OK;
  }
  int Logout(const std::string &, std::string *) override { return qexcliapp::STATUS_OK; }
  int PostEnvelope(const std::string &, bool retry, std::string *response,
                   std::string *) override {
    mayRetry.push_back(retry);
    *response = "answer";
    return qexcliapp::STATUS_OK;
  }
};

/* The retry decision is the cycle's, from the request's kind: the
** statement's text plays no part, whatever table it names. */
TEST(NetworkRetry, OnlyARequestThatOnlyReadsMayBeSentTwice) {
  RecordingClient client;
  qexcliapp::NetworkTransport transport(&client, "token");
  std::string response;
  EXPECT_EQ(transport.Send("statement one", true, &response), qexcliapp::STATUS_OK);
  EXPECT_EQ(transport.Send("statement one", false, &response), qexcliapp::STATUS_OK);
  EXPECT_EQ(response, "answer");
  EXPECT_EQ(client.mayRetry, (std::vector<bool>{true, false}));
}

class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/qexsession.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    path_ = dir_ + "/config/qex/session.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(SessionFile, RoundTripsPrivately) {
  using qexcliapp::RIGHT_ADD;
  using qexcliapp::RIGHT_READ;
  using qexcliapp::RIGHT_REVEAL;
  for (qexcliapp::Rights rights : {qexcliapp::Rights{qexcliapp::RIGHT_NONE},
                                   qexcliapp::Rights{RIGHT_READ}, RIGHT_ADD | RIGHT_READ,
                                   RIGHT_REVEAL | RIGHT_READ, RIGHT_ADD | RIGHT_READ | RIGHT_REVEAL}) {
    SCOPED_TRACE(qexcliapp::RightsText(rights));
    qexcliapp::StoredSession in{"https://srv:1", "alice", std::string(64, 'a'), "/ca.pem",
                                1234567,         rights};
    std::string why;
    ASSERT_TRUE(qexcliapp::SaveSession(path_, in, &why)) << why;
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    qexcliapp::StoredSession out;
    ASSERT_TRUE(qexcliapp::LoadSession(path_, &out, &why)) << why;
    EXPECT_EQ(out.server, in.server);
    EXPECT_EQ(out.user, in.user);
    EXPECT_EQ(out.token, in.token);
    EXPECT_EQ(out.caFile, in.caFile);
    EXPECT_EQ(out.expires, in.expires);
    EXPECT_EQ(out.rights, in.rights);
    /* An older qexcli reads the flag alone. */
    nlohmann::json doc = nlohmann::json::parse(std::ifstream(path_));
    EXPECT_EQ(doc.at("mayAddSystems").get<bool>(), (rights & RIGHT_ADD) != 0);
  }
}

/* A file as the version before the list of rights wrote it, with what
** replaces the flag, or with a list as it now stands. */
TEST_F(SessionFile, OlderFilesAndListsOfRightsLoad) {
  using qexcliapp::RIGHT_ADD;
  using qexcliapp::RIGHT_READ;
  using qexcliapp::RIGHT_REVEAL;
  const std::string head =
      "{\"server\": \"https://srv:1\", \"user\": \"alice\", \"token\": \"tok\", "
      "\"expires\": 5, \"caFile\": \"\"";
  const struct {
    const char *rest;
    bool loads;
    qexcliapp::Rights rights;
  } cases[] = {
      {", \"mayAddSystems\": true}", true, RIGHT_ADD | RIGHT_READ},
      {", \"mayAddSystems\": false}", true, RIGHT_READ},
      {", \"rights\": [\"read\", \"reveal\"], \"mayAddSystems\": false}", true,
       RIGHT_READ | RIGHT_REVEAL},
      {", \"rights\": [], \"mayAddSystems\": true}", true, qexcliapp::RIGHT_NONE},
      {", \"rights\": [\"add\", \"read\", \"fly\"]}", true, RIGHT_ADD | RIGHT_READ},
      {"}", false, 0},
      {", \"mayAddSystems\": 1}", false, 0},
      {", \"rights\": \"add\", \"mayAddSystems\": true}", false, 0},
      {", \"rights\": [1], \"mayAddSystems\": true}", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rest);
    std::filesystem::create_directories(dir_ + "/config/qex");
    {
      std::ofstream file(path_, std::ios::trunc);
      file << head << c.rest;
    }
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    qexcliapp::StoredSession out;
    std::string why;
    EXPECT_EQ(qexcliapp::LoadSession(path_, &out, &why), c.loads) << why;
    if (c.loads) {
      EXPECT_EQ(out.rights, c.rights) << qexcliapp::RightsText(out.rights);
      EXPECT_EQ(out.token, "tok");
    } else {
      EXPECT_NE(why.find("not a session file"), std::string::npos) << why;
    }
  }
}

TEST_F(SessionFile, RefusesWhatOthersCouldReadOrThatIsNotASession) {
  qexcliapp::StoredSession out;
  std::string why;
  EXPECT_FALSE(qexcliapp::LoadSession(path_, &out, &why));
  EXPECT_TRUE(why.empty()) << "a missing file is no error: " << why;

  qexcliapp::StoredSession in{"https://srv:1", "alice", "tok", "", 1, qexcliapp::RIGHT_READ};
  ASSERT_TRUE(qexcliapp::SaveSession(path_, in, &why)) << why;
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  EXPECT_FALSE(qexcliapp::LoadSession(path_, &out, &why));
  EXPECT_NE(why.find("not a private file"), std::string::npos) << why;

  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  std::ofstream(path_) << "{\"server\": 1}";
  EXPECT_FALSE(qexcliapp::LoadSession(path_, &out, &why));
  EXPECT_NE(why.find("not a session file"), std::string::npos) << why;
}

}  // namespace
