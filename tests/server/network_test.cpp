/*
** network_test.cpp - what the network service adds to the server:
** password logins, logout, failed-login throttling, the listen checks and
** the strict reading of request heads.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include "srvhttp.h"
#include "srvhttphead.h"
#include "srvpassword.h"
#include "srvsql.h"
#include "srvtestutil.h"
#include "srvthrottle.h"

namespace {

using qexsrv::LoginThrottle;
using qexsrv::ThrottlePolicy;
using srvtest::envelope;

class PasswordLogin : public srvtest::ServerTest {
 protected:
  /* Logs in; the token, or empty with the status in *rc. */
  std::string login(const char *user, const char *password, int *rc, int *may = nullptr,
                    long long *expires = nullptr) {
    char *token = nullptr;
    int m = -1;
    long long e = -1;
    *rc = QSRV_LoginPassword(server_, user, password, &token, &m, &e);
    if (may != nullptr) *may = m;
    if (expires != nullptr) *expires = e;
    std::string t = token != nullptr ? token : "";
    QSRV_Free(token);
    return t;
  }
  int handle(const std::string &token) {
    char *response = nullptr;
    int rc = QSRV_Handle(server_, envelope("SELECT NODE FROM Q7SRV.INODESTS", token.c_str()).c_str(),
                         &response);
    QSRV_Free(response);
    return rc;
  }
  std::string error_;
};

TEST_F(PasswordLogin, OnlyTheRightPasswordOpensASession) {
  ASSERT_TRUE(qexsrv::setPassword(server_->state, "carol", "carol-pass-1", &error_)) << error_;
  int rc = -1, may = -1;
  long long expires = 0;
  const long long before = static_cast<long long>(time(nullptr));
  std::string token = login("carol", "carol-pass-1", &rc, &may, &expires);
  ASSERT_EQ(rc, QSRV_OK);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(may, 0) << "a new user holds no right";
  EXPECT_GE(expires, before + qexsrv::kSessionLifetimeSeconds);
  EXPECT_LE(expires, before + qexsrv::kSessionLifetimeSeconds + 5);
  EXPECT_EQ(handle(token), QSRV_OK);

  /* The operating-system user logs in without a password only in-process. */
  const std::string me = srvtest::currentUser();
  const struct {
    const char *user, *password;
  } refused[] = {{"carol", "carol-pass-2"}, {"carol", ""}, {"nobody", "carol-pass-1"},
                 {me.c_str(), "anything-at-all"}};
  for (const auto &r : refused) {
    SCOPED_TRACE(std::string(r.user) + "/" + r.password);
    EXPECT_EQ(login(r.user, r.password, &rc), "");
    EXPECT_EQ(rc, QSRV_ERR_SESSION);
  }
  EXPECT_EQ(QSRV_Logout(server_, token.c_str()), QSRV_OK);
  EXPECT_EQ(handle(token), QSRV_ERR_SESSION);
  EXPECT_EQ(QSRV_Logout(server_, token.c_str()), QSRV_OK) << "ending it twice is harmless";
}

TEST_F(PasswordLogin, OnlyAnArgon2idHashIsStored) {
  ASSERT_TRUE(qexsrv::setPassword(server_->state, "dave", "dave-pass-1", &error_)) << error_;
  qexsrv::Stmt s(server_->state.db, "SELECT HASH FROM Q7SRV.PASSWORDS WHERE NAME = 'dave'");
  ASSERT_EQ(s.step(), SQLITE_ROW);
  const std::string hash = s.text(0);
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("dave-pass-1"), std::string::npos);
  EXPECT_FALSE(qexsrv::setPassword(server_->state, "dave", "short", &error_));
  EXPECT_FALSE(qexsrv::setPassword(server_->state, "", "long-enough-1", &error_));
}

TEST_F(PasswordLogin, RemovedUserLosesPasswordAndSessions) {
  ASSERT_TRUE(qexsrv::setPassword(server_->state, "erin", "erin-pass-1", &error_)) << error_;
  int rc = -1;
  std::string token = login("erin", "erin-pass-1", &rc);
  ASSERT_EQ(rc, QSRV_OK);
  bool existed = false;
  ASSERT_TRUE(qexsrv::removeUser(server_->state, "erin", &existed, &error_)) << error_;
  EXPECT_TRUE(existed);
  EXPECT_EQ(handle(token), QSRV_ERR_SESSION);
  EXPECT_EQ(login("erin", "erin-pass-1", &rc), "");
  EXPECT_EQ(rc, QSRV_ERR_SESSION);
  ASSERT_TRUE(qexsrv::removeUser(server_->state, "erin", &existed, &error_));
  EXPECT_FALSE(existed);
}

TEST(LoginThrottle, SlowsThenLocksAndForgets) {
  ThrottlePolicy p;
  p.freeFailures = 2;
  p.firstDelaySeconds = 1;
  p.maxDelaySeconds = 4;
  p.lockFailures = 6;
  p.lockSeconds = 100;
  p.forgetSeconds = 1000;
  LoginThrottle t(p);
  const long expected[] = {0, 1, 2, 4, 4, 100};  /* wait after failure 1, 2, ... */
  long long now = 1000;
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; i++) {
    SCOPED_TRACE("failure " + std::to_string(i + 1));
    t.recordFailure("user:x", now);
    EXPECT_EQ(t.waitSeconds("user:x", now), expected[i]);
    now += expected[i];
    EXPECT_EQ(t.waitSeconds("user:x", now), 0);
  }
  EXPECT_EQ(t.waitSeconds("user:other", now), 0);
  t.recordFailure("user:x", now);
  EXPECT_EQ(t.waitSeconds("user:x", now + p.forgetSeconds), 0) << "never forgotten";
  t.recordFailure("user:y", now);
  t.recordFailure("user:y", now);
  t.recordFailure("user:y", now);
  t.recordSuccess("user:y");
  EXPECT_EQ(t.waitSeconds("user:y", now), 0);
}

TEST(LoginThrottle, MemoryStaysBoundedUnderManyKeys) {
  ThrottlePolicy p;
  p.maxKeys = 64;
  p.freeFailures = 0;
  LoginThrottle t(p);
  for (int i = 0; i < 10000; i++) t.recordFailure("peer:" + std::to_string(i), 1000 + i);
  EXPECT_LE(t.keys(), p.maxKeys);
  /* The newest keys are the ones kept. */
  EXPECT_GT(t.waitSeconds("peer:9999", 1000 + 9999), 0);
  EXPECT_EQ(t.waitSeconds("peer:0", 1000 + 9999), 0);
}

TEST(ListenAddress, ParsesHostAndPort) {
  const struct {
    const char *text;
    bool ok;
    const char *host;
    int port;
  } cases[] = {
      {"127.0.0.1:8443", true, "127.0.0.1", 8443}, {"[::1]:0", true, "::1", 0},
      {"localhost:65535", true, "localhost", 65535}, {"127.0.0.1", false, "", 0},
      {"::1:80", false, "", 0}, {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:8x", false, "", 0}, {":80", false, "", 0}, {"[]:80", false, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    qexsrv::ListenAddress a;
    std::string why;
    EXPECT_EQ(qexsrv::parseListenAddress(c.text, &a, &why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(a.host, c.host);
      EXPECT_EQ(a.port, c.port);
    }
  }
}

TEST(ServeSettings, PlainHttpOnlyOnLoopbackUnlessAskedFor) {
  const struct {
    const char *host;
    bool tls, insecure, ok;
  } cases[] = {
      {"127.0.0.1", false, false, true}, {"127.8.9.10", false, false, true},
      {"::1", false, false, true},       {"localhost", false, false, true},
      {"0.0.0.0", false, false, false},  {"192.0.2.7", false, false, false},
      {"::", false, false, false},       {"192.0.2.7", true, false, true},
      {"192.0.2.7", false, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host);
    qexsrv::ServeSettings s;
    s.listen.host = c.host;
    if (c.tls) s.certFile = s.keyFile = "x.pem";
    s.insecurePlainHttp = c.insecure;
    EXPECT_EQ(qexsrv::checkServeSettings(s, nullptr), c.ok);
  }
  qexsrv::ServeSettings half;
  half.listen.host = "127.0.0.1";
  half.certFile = "x.pem";
  EXPECT_FALSE(qexsrv::checkServeSettings(half, nullptr)) << "a certificate without its key";
}

/* Bytes are judged as they arrive, a few at a time, as over a slow link. */
TEST(RequestHead, ScanStopsAtTheFirstByteNoHeadMayHold) {
  const struct {
    const char *what;
    std::string bytes;
    qexsrv::HeadScan want;
    size_t headBytes;
  } cases[] = {
      {"complete", "GET / HTTP/1.1\r\nHost: x\r\n\r\nBODY", qexsrv::HeadScan::kComplete, 27},
      {"not yet", "GET / HTTP/1.1\r\nHost: x\r\n\r", qexsrv::HeadScan::kIncomplete, 0},
      {"NUL", std::string("GET / HTTP/1.1\r\nX: a\0", 21), qexsrv::HeadScan::kBad, 0},
      {"bare CR", "GET / HTTP/1.1\r\nX: a\rb", qexsrv::HeadScan::kBad, 0},
      {"bare LF", "GET / HTTP/1.1\nX: a", qexsrv::HeadScan::kBad, 0},
      {"LF first", "\nGET", qexsrv::HeadScan::kBad, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t step : {size_t{1}, size_t{3}, c.bytes.size()}) {
      qexsrv::HeadScan got = qexsrv::HeadScan::kIncomplete;
      size_t headBytes = 0, seen = 0;
      for (size_t end = step; got == qexsrv::HeadScan::kIncomplete; end += step) {
        const size_t upTo = std::min(end, c.bytes.size());
        got = qexsrv::scanHead(std::string_view(c.bytes).substr(0, upTo), seen, &headBytes);
        seen = upTo;
        if (upTo == c.bytes.size()) break;
      }
      EXPECT_EQ(got, c.want) << "in steps of " << step;
      if (c.want == qexsrv::HeadScan::kComplete) {
        EXPECT_EQ(headBytes, c.headBytes);
      }
    }
  }
}

TEST(RequestHead, OnlyHeadsWithOneReadingPass) {
  const std::string line = "POST /qex/login HTTP/1.1\r\n";
  const struct {
    const char *what;
    std::string head;
    bool ok;
  } cases[] = {
      {"plain", line + "Host: x\r\nContent-Length: 12\r\n\r\n", true},
      {"blanks around the length", line + "Content-Length: \t12 \r\n\r\n", true},
      {"chunked alone", line + "Transfer-Encoding: Chunked\r\n\r\n", true},
      {"no headers", "GET /healthz HTTP/1.0\r\n\r\n", true},
      {"two lengths", line + "Content-Length: 1\r\nContent-length: 2\r\n\r\n", false},
      {"same length twice", line + "Content-Length: 1\r\nContent-Length: 1\r\n\r\n", false},
      {"signed length", line + "Content-Length: +1\r\n\r\n", false},
      {"negative length", line + "Content-Length: -1\r\n\r\n", false},
      {"empty length", line + "Content-Length: \r\n\r\n", false},
      {"huge length", line + "Content-Length: 1234567890123456789\r\n\r\n", false},
      {"length and chunks",
       line + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"other coding", line + "Transfer-Encoding: gzip, chunked\r\n\r\n", false},
      {"two codings", line + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       false},
      {"folded", line + "X: a\r\n\tb\r\n\r\n", false},
      {"blank before colon", line + "X : a\r\n\r\n", false},
      {"no colon", line + "X a\r\n\r\n", false},
      {"control character", line + "X: a\x01\r\n\r\n", false},
      {"two hosts", line + "Host: a\r\nHost: b\r\n\r\n", false},
      {"version 2", "GET / HTTP/2.0\r\n\r\n", false},
      {"double space", "GET  / HTTP/1.1\r\n\r\n", false},
      {"space in target", "GET /a b HTTP/1.1\r\n\r\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_EQ(qexsrv::checkHead(c.head, &why), c.ok) << why;
    EXPECT_EQ(why.empty(), c.ok) << why;
  }
}

}  // namespace
