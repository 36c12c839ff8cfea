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

using srvtest::envelope;

// Follows a password login from the stored hash to a session and its end, then tests the checks
// around the listener. login() returns a token and handle() sends a query with it, so whether a
// session lives is seen from the status of a real request. ThrottledLogin builds on this fixture
// and passes the peer and the time into each attempt, while the server keeps the failure counts in
// its database. The delay, address, settings and request head tests need no server and run tables
// of inputs through the functions directly.
class PasswordLogin : public srvtest::ServerTest {
 protected:
  /* Logs in; the token, or empty with the status in *rc. */
  std::string login(const char *user, const char *password, int *rc, int *may = nullptr,
                    long long *expires = nullptr) {
    // The outputs begin with values that a successful login is not expected to leave, so one that
    // was not written shows up in the caller's checks.
    char *token = nullptr;
    int m = -1;
    long long e = -1;
    *rc = QSRV_LoginPassword(server_, user, password, &token, &m, &e);
    if (may != nullptr) *may = m;
    if (expires != nullptr) *expires = e;
    // The token is copied before it is freed, and a null one becomes the empty string that the
    // tests compare refusals with.
    std::string t = token != nullptr ? token : "";
    QSRV_Free(token);
    return t;
  }
  // The query is always the same and its response is dropped: the status alone tells whether the
  // token still opens a session.
  int handle(const std::string &token) {
    char *response = nullptr;
    int rc = QSRV_Handle(server_, envelope("SELECT NODE FROM Q7SRV.INODESTS", token.c_str()).c_str(),
                         &response);
    QSRV_Free(response);
    return rc;
  }
  // Receives the reason when setPassword() or removeUser() fails; the assertions print it.
  std::string error_;
};

/* The server's log learns why a login was refused; the client does not,
** and neither ever sees the password. */
TEST_F(PasswordLogin, ARefusedLoginLeavesItsReasonWithoutThePassword) {
  ASSERT_TRUE(qexsrv::setPassword(server_->state, "carol", "carol-pass-1", &error_)) << error_;
  // The three refusals share one status and differ only in the reason. The successful login comes
  // last to show that it leaves an empty reason, not the one from the refusal before it.
  const struct {
    const char *name;
    const char *user;
    const char *password;
    int status;
    const char *reason;
  } cases[] = {
      {"wrong password", "carol", "not-carols-1", QSRV_ERR_SESSION, "the password does not match"},
      {"no such user", "nobody", "nobodys-pass", QSRV_ERR_SESSION,
       "no password is set for the user"},
      {"no valid name", "car\nol", "carol-pass-1", QSRV_ERR_SESSION, "not a valid user name"},
      {"the right password", "carol", "carol-pass-1", QSRV_OK, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int rc = -1;
    login(c.user, c.password, &rc);
    EXPECT_EQ(rc, c.status);
    const std::string reason = QSRV_LastReason();
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(reason.find(c.password), std::string::npos);
  }
  /* After the free failures of a peer, the wait is the reason. */
  QSRV_SetLoginWait(server_, 5);
  int rc = QSRV_OK;
  // One attempt beyond the free failures is allowed. The loop stops at the first throttled answer,
  // so the reason read afterwards belongs to that answer.
  for (int i = 0; i <= qexsrv::kLoginFreeFailures && rc != QSRV_ERR_THROTTLED; ++i) {
    char *token = nullptr;
    unsigned rights = 0;
    long long expires = 0;
    long wait = 0;
    rc = QSRV_LoginFromRights(server_, "carol", "not-carols-1", "192.0.2.7", 0, &token, &rights,
                              &expires, &wait);
    QSRV_Free(token);
  }
  EXPECT_EQ(rc, QSRV_ERR_THROTTLED);
  EXPECT_NE(std::string(QSRV_LastReason()).find("repeated failed logins"), std::string::npos)
      << QSRV_LastReason();
}

TEST_F(PasswordLogin, OnlyTheRightPasswordOpensASession) {
  ASSERT_TRUE(qexsrv::setPassword(server_->state, "carol", "carol-pass-1", &error_)) << error_;
  int rc = -1, may = -1;
  long long expires = 0;
  // Read before the login, so it is a firm lower limit for the expiry; the 5 seconds added to the
  // upper limit below leave room for a slow run.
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
  // The table holds a pointer into me, which therefore has to outlive it. An unknown name, a wrong
  // password and an empty one all get the same status.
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
  // The same token was accepted above, so the logout is what ended it.
  EXPECT_EQ(handle(token), QSRV_ERR_SESSION);
  EXPECT_EQ(QSRV_Logout(server_, token.c_str()), QSRV_OK) << "ending it twice is harmless";
}

TEST_F(PasswordLogin, OnlyAnArgon2idHashIsStored) {
  ASSERT_TRUE(qexsrv::setPassword(server_->state, "dave", "dave-pass-1", &error_)) << error_;
  // Reads the row straight from the table, since the stored form is what matters here and no login
  // would show it.
  qexsrv::Stmt s(server_->state.db, "SELECT HASH FROM Q7SRV.PASSWORDS WHERE NAME = 'dave'");
  ASSERT_EQ(s.step(), SQLITE_ROW);
  const std::string hash = s.text(0);
  // rfind() with position 0 is a prefix test: it yields 0 only when the text begins with the
  // marker.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("dave-pass-1"), std::string::npos);
  // Neither a password that is too short nor an empty user name is accepted, even though dave
  // already has a password.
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
  // The token was issued before the removal, so removing a user has to end open sessions as well
  // as stop new logins.
  EXPECT_EQ(handle(token), QSRV_ERR_SESSION);
  EXPECT_EQ(login("erin", "erin-pass-1", &rc), "");
  EXPECT_EQ(rc, QSRV_ERR_SESSION);
  // Removing a user who is not there still succeeds; existed is what tells the two cases apart.
  ASSERT_TRUE(qexsrv::removeUser(server_->state, "erin", &existed, &error_));
  EXPECT_FALSE(existed);
}

// With a first wait of 1 the third failure costs 1 second, the fourth 2 and the seventh 16; the
// eighth would cost 32 and is held at 30. With a first wait of 20 the fourth failure would cost 40
// and is held at 30 too. Fewer than three failures cost nothing.
TEST(LoginThrottle, TheWaitDoublesFromTheFirstAndStopsAtItsBound) {
  const struct {
    long long failures;
    long first, wait;
  } cases[] = {{0, 1, 0}, {2, 1, 0},  {3, 1, 1},   {4, 1, 2},   {7, 1, 16},
               {8, 1, 30}, {1000000, 1, 30}, {3, 20, 20}, {4, 20, 30}};
  // The case with a million failures shows that the doubling has to end at the bound, as a plain
  // shift by the count would overflow.
  for (const auto &c : cases) {
    EXPECT_EQ(qexsrv::loginDelayAfter(c.failures, c.first), c.wait)
        << c.failures << " failures, first wait " << c.first;
  }
}

/* Logins with a clock of the test's own, so no test waits for real. */
class ThrottledLogin : public PasswordLogin {
 protected:
  // The base set-up comes first because setPassword() needs the server's state.
  void SetUp() override {
    PasswordLogin::SetUp();
    ASSERT_TRUE(qexsrv::setPassword(server_->state, "alice", kRight, &error_)) << error_;
  }
  // One login attempt for alice from the given peer at the given second. Time moves only through
  // now, so a test steps over a wait by adding to it. wait receives the seconds the server asks
  // for, or -1 if it wrote none.
  int at(long long now, const char *peer, const char *password, long *wait = nullptr) {
    char *token = nullptr;
    int may = 0;
    long long expires = 0;
    long w = -1;
    const int rc = QSRV_LoginFrom(server_, "alice", password, peer, now, &token, &may, &expires, &w);
    QSRV_Free(token);
    if (wait != nullptr) *wait = w;
    return rc;
  }
  static constexpr const char *kRight = "alice-pass-1";
  static constexpr const char *kWrong = "not-her-password";
  static constexpr long long kStart = 2000000000;
};

TEST_F(ThrottledLogin, PeersThatFailCannotLockTheUserOut) {
  constexpr int kPeers = 10;
  constexpr int kTriesEach = 5;
  int refused = 0, throttled = 0;
  // Every attempt happens at kStart, so no wait can run out within the loops.
  for (int p = 0; p < kPeers; ++p) {
    const std::string peer = "192.0.2." + std::to_string(p + 1);
    for (int t = 0; t < kTriesEach; ++t) {
      const int rc = at(kStart, peer.c_str(), kWrong);
      // Each comparison adds 0 or 1. An attempt with some other status is counted in neither, and
      // then the two totals checked below no longer make up the 50 attempts.
      refused += rc == QSRV_ERR_SESSION;
      throttled += rc == QSRV_ERR_THROTTLED;
    }
  }
  /* The first peer fails freely; after that the user's wait holds back
  ** every peer from its first failure on. */
  EXPECT_EQ(refused, qexsrv::kLoginFreeFailures + kPeers - 1);
  // With 3 free failures, as in the delay table above, this means 3 + 9 = 12 refused and 50 - 12 =
  // 38 throttled.
  EXPECT_EQ(throttled, kPeers * kTriesEach - refused);

  /* A peer that has not failed gets in at once. */
  EXPECT_EQ(at(kStart, "198.51.100.7", kRight), QSRV_OK);
  /* One that failed waits, but never past the bound, and then gets in. */
  ASSERT_EQ(at(kStart + 1, "192.0.2.1", kWrong), QSRV_ERR_SESSION);
  long wait = 0;
  // While a wait runs even the right password is turned away, and the answer says how many seconds
  // remain.
  ASSERT_EQ(at(kStart + 1, "192.0.2.1", kRight, &wait), QSRV_ERR_THROTTLED);
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, qexsrv::kLoginMaxDelaySeconds);
  // The wait ends exactly at its last second: a login at now + wait is judged again, not held
  // back.
  EXPECT_EQ(at(kStart + 1 + wait, "192.0.2.1", kRight), QSRV_OK);
  EXPECT_EQ(at(kStart + 1 + wait, "192.0.2.1", kRight), QSRV_OK) << "a success clears the count";
}

TEST_F(ThrottledLogin, TheCountsOutliveARestartUntilForgotten) {
  // Uses up the free failures. Each of them is still answered as a wrong password; the wait shows
  // from the next attempt on.
  for (int t = 0; t < qexsrv::kLoginFreeFailures; ++t) {
    ASSERT_EQ(at(kStart, "192.0.2.9", kWrong), QSRV_ERR_SESSION);
  }
  // Opens the server again, so the counts below can come only from what was stored. alice's
  // password has to survive in the same way.
  open();
  long wait = 0;
  EXPECT_EQ(at(kStart, "192.0.2.9", kRight, &wait), QSRV_ERR_THROTTLED);
  EXPECT_EQ(wait, qexsrv::kLoginFirstDelaySeconds);
  // The first wait is over at this moment, so the wrong password is checked and counted, which
  // doubles the wait found after the second restart.
  ASSERT_EQ(at(kStart + wait, "192.0.2.9", kWrong), QSRV_ERR_SESSION);
  open();
  EXPECT_EQ(at(kStart + wait, "192.0.2.9", kRight, &wait), QSRV_ERR_THROTTLED);
  EXPECT_EQ(wait, 2 * qexsrv::kLoginFirstDelaySeconds);
  /* An hour without a failure and the peer starts afresh. */
  EXPECT_EQ(at(kStart + qexsrv::kLoginForgetSeconds + 2, "192.0.2.9", kRight), QSRV_OK);
}

TEST_F(ThrottledLogin, ManyPeersKeepOnlyTheNewestKeys) {
  constexpr long long kKept = 16;
  // A small limit lets 64 attempts go well past it. Each comes from a new peer and one second
  // after the last, which gives every key an age of its own.
  server_->state.loginMaxKeys = kKept;
  /* Names that cannot be users fail without a password check, so this is quick. */
  for (int p = 0; p < 4 * kKept; ++p) {
    const std::string peer = "203.0.113." + std::to_string(p);
    char *token = nullptr;
    int may = 0;
    long long expires = 0;
    long wait = 0;
    ASSERT_EQ(QSRV_LoginFrom(server_, "", "x", peer.c_str(), kStart + p, &token, &may, &expires,
                             &wait),
              QSRV_ERR_SESSION);
  }
  qexsrv::Stmt rows(server_->state.db, "SELECT count(*), min(LAST_FAILURE) FROM Q7SRV.THROTTLE");
  ASSERT_EQ(rows.step(), SQLITE_ROW);
  // Of the attempts 0 to 63 the last sixteen remain, 48 to 63, so the oldest failure left is at
  // kStart + 48, which is 3 * 16.
  EXPECT_EQ(rows.integer(0), kKept);
  EXPECT_EQ(rows.integer(1), kStart + 3 * kKept) << "the oldest go first";
}

// An IPv6 address needs brackets, because in ::1:80 the colon before the port cannot be told from
// those of the address. Ports 0 and 65535 are the ends of the range; an empty host, a missing port
// and characters after the number are refused.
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
    // The host and port are compared for accepted texts alone; a refused one promises nothing
    // about them.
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
    // Both files are set together, since a certificate alone is refused even on loopback, as the
    // end of this test shows.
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
  // The complete head has 16 + 9 + 2 = 27 bytes, and BODY is not counted. The NUL case gives its
  // length, 16 + 5 = 21, because a string built from the bare literal would end before the NUL.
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
    // Steps of one byte split each CR from its LF, steps of three cut at changing places, and the
    // last step brings everything at once. The verdict must be the same for all.
    for (size_t step : {size_t{1}, size_t{3}, c.bytes.size()}) {
      qexsrv::HeadScan got = qexsrv::HeadScan::kIncomplete;
      size_t headBytes = 0, seen = 0;
      for (size_t end = step; got == qexsrv::HeadScan::kIncomplete; end += step) {
        const size_t upTo = std::min(end, c.bytes.size());
        // Each call gets everything received so far and, in seen, how much of it was judged
        // before. A CR at the end is not bad yet: in the bare CR case the verdict falls when the b
        // arrives.
        got = qexsrv::scanHead(std::string_view(c.bytes).substr(0, upTo), seen, &headBytes);
        seen = upTo;
        // Without this stop a head that stays incomplete would keep the loop running for ever.
        if (upTo == c.bytes.size()) break;
      }
      EXPECT_EQ(got, c.want) << "in steps of " << step;
      if (c.want == qexsrv::HeadScan::kComplete) {
        EXPECT_EQ(headBytes, c.headBytes);
      }
    }
  }
}

// A second Content-Length is refused even when it repeats the first, and so is a length next to
// chunked coding: readers could disagree on where the body ends. Names and the word chunked match
// in any case, so Content-length counts as a second length and Chunked passes.
TEST(RequestHead, OnlyHeadsWithOneReadingPass) {
  const std::string line = "POST /qex/login HTTP/1.1\r\n";
  // The huge length, about 1.2 * 10^18, would still fit a signed 64-bit number, so its refusal is
  // a limit of the check itself and not an overflow.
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
    // The reason stays empty exactly when the head passes, so a refusal without an explanation
    // fails here.
    EXPECT_EQ(why.empty(), c.ok) << why;
  }
}

}  // namespace
