/*
** test_e2e_exitcodes.cpp - real runs of every command for each cause that
** all commands share, against the code the host's exit code table gives
** it; and a server that drips its answer, cut off by --timeout.
*/
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "hostexittable.h"
#include "loopback.h"
#include "netpeer.h"

using e2e::Describe;
using e2e::Exec;
using e2e::Outcome;
using e2e::Sandbox;
using e2e::ScriptedPeer;
using e2e::ServeProcess;

namespace {

constexpr const char *PASSWORD = "cause-pass-word";
/* The command's own result for a request that failed. */
constexpr int EXIT_COMMAND_FAILURE = 8;

/* The four commands, on a node and a type the cause leaves alone. */
std::vector<std::vector<std::string>> EveryCommand(const std::string &node,
                                                   const std::string &type) {
  return {{"addsystem", "-n", node, "-t", type},
          {"listsystems", "-n", node},
          {"showconfig", "-n", node, "-t", type},
          {"removesystem", "-n", node, "-t", type, "--yes"}};
}

class Causes : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QEX_KEYSTORE", box_.keyStore().c_str(), 1);
    ASSERT_EQ(box_.Server({"list", "users"}).exitCode, 0);
    const std::string file = box_.dir() + "/pw";
    std::ofstream(file) << PASSWORD << "\n";
    Outcome o = e2e::Run(box_.dir(), QEX_TEST_QEXSRV,
                         {"--db", box_.db(), "user", "add", "alice", "--password-stdin"}, {}, file);
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
    ASSERT_EQ(box_.Server({"user", "grant", "alice", "add"}).exitCode, 0);
    std::string why;
    ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(), {}, &why)) << why;
  }

  /* qexcli against url: logged in for the run with user, else with the
  ** session stored by a login. */
  Outcome At(const std::string &url, std::vector<std::string> words,
             const std::string &user = "") const {
    std::vector<std::string> all{"--server", url};
    if (!user.empty()) all.insert(all.end(), {"--user", user});
    all.insert(all.end(), words.begin(), words.end());
    return box_.Cli(all, {{"XDG_CONFIG_HOME", box_.dir() + "/config"}, {"QEX_PASSWORD", PASSWORD}});
  }

  /* Each command's run ends with the code of the cause. */
  void ExpectEach(const char *cause, const std::vector<std::vector<std::string>> &commands,
                  const std::function<Outcome(const std::vector<std::string> &)> &run,
                  const std::string &said) {
    const int code = qexcliapp::ExitCodeOf(cause);
    ASSERT_GT(code, 0) << cause;
    for (const auto &words : commands) {
      SCOPED_TRACE(std::string(cause) + ": " + words.front());
      Outcome o = run(words);
      EXPECT_EQ(o.exitCode, code) << Describe(o);
      EXPECT_NE(o.all().find(said), std::string::npos) << said << "\n" << Describe(o);
      EXPECT_EQ(o.err.find("internal error"), std::string::npos) << Describe(o);
    }
  }

  Sandbox box_;
  ServeProcess serve_;
};

TEST_F(Causes, UnknownNodeAndTypeInEveryCommandBothWays) {
  ASSERT_EQ(At(serve_.url(), {"login"}, "alice").exitCode, 0);
  for (bool network : {false, true}) {
    auto run = [&](const std::vector<std::string> &words) {
      return network ? At(serve_.url(), words) : box_.Cli(words);
    };
    SCOPED_TRACE(network ? "network" : "embedded");
    ExpectEach(qexcliapp::CAUSE_UNKNOWN_NODE, EveryCommand("nosuch", "ab"), run,
               "009E The node nosuch was not found");
    std::vector<std::vector<std::string>> typed = EveryCommand("node1", "zz");
    typed.erase(typed.begin() + 1); /* listsystems names no type */
    ExpectEach(qexcliapp::CAUSE_UNKNOWN_TYPE, typed, run, "product type zz");
  }
}

/* The host's check at the start of a run, and the server's refusal of a
** right taken away after the login. */
TEST_F(Causes, NoRightInEveryCommandBothWays) {
  ASSERT_EQ(At(serve_.url(), {"login"}, "alice").exitCode, 0);
  ASSERT_EQ(box_.Server({"user", "revoke", "alice"}).exitCode, 0);
  ExpectEach(
      qexcliapp::CAUSE_NO_RIGHT, EveryCommand("node1", "ab"),
      [&](const std::vector<std::string> &words) { return At(serve_.url(), words); },
      "the server refused the request (the login reported the rights add, read");
  ASSERT_EQ(box_.Server({"user", "revoke", e2e::CurrentUser()}).exitCode, 0);
  ExpectEach(
      qexcliapp::CAUSE_NO_RIGHT, EveryCommand("node1", "ab"),
      [&](const std::vector<std::string> &words) { return box_.Cli(words); },
      "does not hold the right");
}

TEST_F(Causes, SessionExpiredInEveryCommand) {
  ASSERT_EQ(At(serve_.url(), {"login"}, "alice").exitCode, 0);
  ASSERT_TRUE(Exec(box_.db(), "UPDATE SESSIONS SET CREATED = 0"));
  ExpectEach(
      qexcliapp::CAUSE_SESSION_EXPIRED, EveryCommand("node1", "ab"),
      [&](const std::vector<std::string> &words) { return At(serve_.url(), words); },
      "the session for " + serve_.url() + " was ended by the server");
}

/* At a login (login itself, or a run with --user), and on the requests of
** a stored session whose server has gone, logout included. */
TEST_F(Causes, ServerUnreachableInEveryCommandAndLogin) {
  const e2e::ClosedPort closed;
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed.port());
  auto commands = EveryCommand("node1", "ab");
  commands.push_back({"login"});
  ExpectEach(
      qexcliapp::CAUSE_UNREACHABLE, commands,
      [&](const std::vector<std::string> &words) { return At(nobody, words, "alice"); },
      "no server answers at " + nobody);

  const std::string gone = serve_.url();
  ASSERT_EQ(At(gone, {"login"}, "alice").exitCode, 0);
  ASSERT_EQ(serve_.Stop(), 0);
  commands.back() = {"logout"};
  ExpectEach(
      qexcliapp::CAUSE_UNREACHABLE, commands,
      [&](const std::vector<std::string> &words) { return At(gone, words); },
      "no server answers at " + gone);
}

/* Busy in front of the network (a peer answers 503 to the first statement)
** and in the embedded database (another connection holds its write lock
** past the server's busy timeout). */
TEST_F(Causes, ServerBusyInEveryCommandBothWays) {
  ScriptedPeer busy(serve_.port(), [](int, const std::string &path) {
    if (path != "/qex/soap") return ScriptedPeer::Step{};
    return ScriptedPeer::Step{ScriptedPeer::Act::ANSWER,
                              e2e::RawResponse(503, "text/plain", "busy\n")};
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(busy.port());
  ExpectEach(
      qexcliapp::CAUSE_SERVER_BUSY, EveryCommand("node1", "ab"),
      [&](const std::vector<std::string> &words) { return At(url, words, "alice"); },
      "the server is busy");

  sqlite3 *holder = nullptr;
  ASSERT_EQ(sqlite3_open(box_.db().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ExpectEach(
      qexcliapp::CAUSE_SERVER_BUSY, {{"addsystem", "-n", "node1", "-t", "ud"}},
      [&](const std::vector<std::string> &words) { return box_.Cli(words); }, "the server is busy");
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(box_.Cli({"addsystem", "-n", "node1", "-t", "ud"}).exitCode, 0);
}

/* The service's answers for a full disk and for the user's long statements
** (and for a wait past --server-wait), each told in the host's own line
** with its own exit code. */
TEST_F(Causes, FullDiskAndLongStatementsSayTheirOwnLine) {
  const struct {
    const char *what;
    int http;
    const char *headers;
    const char *line;
    int exitCode;
  } cases[] = {
      {"disk full", 507, "X-Qex-Status: 11\r\n",
       "qexcli: the disk holding the server's database is full; nothing was changed: its "
       "administrator must free some space\n",
       EXIT_COMMAND_FAILURE},
      {"long statements", 503, "X-Qex-Status: 10\r\nRetry-After: 1\r\n",
       "qexcli: the server already runs as many long statements of this user as it allows; run "
       "the command again when one of them has ended\n",
       qexcliapp::ExitCodeOf(qexcliapp::CAUSE_SERVER_BUSY)},
      {"waited past --server-wait", 503, "X-Qex-Status: 5\r\n",
       "qexcli: the server is busy: other runs held its database too long; run the command "
       "again\n",
       qexcliapp::ExitCodeOf(qexcliapp::CAUSE_SERVER_BUSY)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string raw = "HTTP/1.1 " + std::to_string(c.http) +
                            " X\r\nContent-Type: text/plain\r\n" + c.headers +
                            "Content-Length: 5\r\n\r\nbusy\n";
    ScriptedPeer peer(serve_.port(), [&](int, const std::string &path) {
      if (path != "/qex/soap") return ScriptedPeer::Step{};
      return ScriptedPeer::Step{ScriptedPeer::Act::ANSWER, raw};
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port());
    Outcome o = At(url, {"addsystem", "-n", "node1", "-t", "ab"}, "alice");
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    EXPECT_NE(o.err.find(c.line), std::string::npos) << c.line << Describe(o);
    EXPECT_EQ(o.err.find("internal error"), std::string::npos) << Describe(o);
  }
}

/* A loopback server that answers every request one byte at a time, each
** within the client's per-read limit, and never finishes. */
class DrippingServer {
 public:
  static constexpr int BYTE_INTERVAL_MS = 100;
  static constexpr int MAX_SECONDS = 30; /* the thread ends by itself after this */
  static constexpr int MAX_CONNECTIONS = 8;

  DrippingServer() {
    listener_ = qextest::ListenOnLoopback(MAX_CONNECTIONS, &port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~DrippingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  DrippingServer(const DrippingServer &) = delete;
  DrippingServer &operator=(const DrippingServer &) = delete;

  int port() const { return port_; }
  int dripped() const { return dripped_; }

 private:
  void Serve() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(MAX_SECONDS);
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n" +
        std::string(100000, ' ');
    std::vector<std::pair<int, size_t>> clients; /* socket, bytes sent */
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      struct pollfd p = {listener_, POLLIN, 0};
      if (clients.size() < MAX_CONNECTIONS && poll(&p, 1, 0) == 1) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients.emplace_back(fd, 0);
      }
      for (auto &c : clients) {
        char sink[4096];
        while (recv(c.first, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        if (c.second < answer.size() &&
            send(c.first, answer.data() + c.second, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          c.second++;
          dripped_++;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(BYTE_INTERVAL_MS));
    }
    for (auto &c : clients) close(c.first);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> dripped_{0};
  std::thread thread_;
};

TEST_F(Causes, TimeoutBoundsTheWholeAnswerOfADrippingServer) {
  DrippingServer drip;
  ASSERT_GT(drip.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(drip.port());
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"--timeout", "2", "login"},
        std::vector<std::string>{"--timeout", "2", "listsystems", "-n", "node1"}}) {
    SCOPED_TRACE(words[2]);
    const auto start = std::chrono::steady_clock::now();
    Outcome o = At(url, words, "alice");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(o.exitCode, qexcliapp::ExitCodeOf(qexcliapp::CAUSE_UNREACHABLE)) << Describe(o);
    EXPECT_NE(o.err.find("no whole answer from " + url + " within 2 s (--timeout)"),
              std::string::npos)
        << Describe(o);
    EXPECT_LT(seconds, 8.0) << "the answer was not cut off in time";
  }
  EXPECT_GT(drip.dripped(), 10) << "the server dripped too little to show anything";
}

}  // namespace
