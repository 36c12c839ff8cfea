/*
** test_hostconditions.cpp - the server's states a user is told about in
** the host's own words (busy, the user's long statements, a full disk):
** from the embedded server's status and from the network service's HTTP
** answers, through the real network module and a loopback peer that gives
** one canned answer, to the line the host says and the exit code it gives.
*/
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "hostexit.h"
#include "loopback.h"
#include "qexsrv.h"
#include "transport/hostnetwork.h"
#include "transport/hosttransport.h"

namespace {

using namespace qexcliapp;

/* Bounds of the peer: it answers this many requests at most, and ends by
** itself after this long whatever came. */
constexpr int PEER_REQUESTS_MAX = 8;
constexpr int PEER_LIFE_MS = 20000;
constexpr int PEER_POLL_MS = 50;
constexpr size_t REQUEST_BYTES_MAX = 1u << 20;
/* The client's limits, far above what a loopback answer takes. */
constexpr int CLIENT_TIMEOUT_SECONDS = 10;

/* Answers every request on 127.0.0.1 with the same raw bytes, then closes
** the connection. */
class CannedPeer {
 public:
  explicit CannedPeer(std::string raw) : raw_(std::move(raw)) {
    listener_ = qextest::ListenOnLoopback(PEER_REQUESTS_MAX, &port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  CannedPeer(const CannedPeer &) = delete;
  CannedPeer &operator=(const CannedPeer &) = delete;

  int port() const { return port_; }

 private:
  void Serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_LIFE_MS);
    for (int served = 0; served < PEER_REQUESTS_MAX && !stop_ &&
                         std::chrono::steady_clock::now() < end;) {
      struct pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, PEER_POLL_MS) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (ReadRequest(fd, end)) {
        (void)!write(fd, raw_.data(), raw_.size());
        served++;
      }
      close(fd);
    }
  }

  /* The head and as much body as it announces, before the deadline. */
  bool ReadRequest(int fd, std::chrono::steady_clock::time_point end) {
    std::string got;
    char buf[4096];
    while (!stop_ && std::chrono::steady_clock::now() < end && got.size() < REQUEST_BYTES_MAX) {
      const size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        const size_t at = got.find("Content-Length: ");
        const size_t body = at == std::string::npos || at > head
                                ? 0
                                : std::stoul(got.substr(at + 16, got.find("\r\n", at) - at - 16));
        if (got.size() >= head + 4 + body) return true;
      }
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, PEER_POLL_MS) <= 0) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return false;
  }

  std::string raw_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string Answer(int status, const std::string &headers, const std::string &body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

const char *const BUSY_LINE =
    "the server is busy: other runs held its database too long; run the command again";
const char *const LONG_LINE =
    "the server already runs as many long statements of this user as it allows; run the "
    "command again when one of them has ended";
const char *const FULL_LINE =
    "the disk holding the server's database is full; nothing was changed: its administrator "
    "must free some space";

/* The network service's answers to a statement, as qexsrv serve gives
** them, and one without the server's status (a proxy's, or the front's
** own 503 when its queue is full). */
TEST(ServerStates, NetworkAnswersGiveTheirOwnLineAndExitCode) {
  const struct {
    const char *what;
    std::string raw;
    int status;
    const char *line;
    int exitCause; /* 0: the command's own result stands (it fails with 8) */
    const char *detail;
  } cases[] = {
      {"disk full", Answer(507, "X-Qex-Status: 11\r\n", "disk-full\n"), STATUS_SERVER_FULL,
       FULL_LINE, 0, "the disk holding the server's database is full (HTTP 507)"},
      {"disk full, no server status", Answer(507, "", "disk-full\n"), STATUS_SERVER_FULL,
       FULL_LINE, 0, "(HTTP 507)"},
      {"long statements",
       Answer(503, "X-Qex-Status: 10\r\nRetry-After: 1\r\n",
              "busy: too many long statements of this user run at once; try again when one "
              "has ended\n"),
       STATUS_SERVER_LONG_LIMIT, LONG_LINE, EXIT_BUSY, "(HTTP 503)"},
      {"waited past --server-wait", Answer(503, "X-Qex-Status: 5\r\n", "busy\n"),
       STATUS_SERVER_BUSY, BUSY_LINE, EXIT_BUSY, "(HTTP 503)"},
      {"busy, no server status", Answer(503, "", "busy\n"), STATUS_SERVER_BUSY, BUSY_LINE,
       EXIT_BUSY, "(HTTP 503)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CannedPeer peer(c.raw);
    ASSERT_GT(peer.port(), 0);
    NetworkSettings settings;
    std::string why;
    ASSERT_TRUE(ParseServerUrl("http://127.0.0.1:" + std::to_string(peer.port()), &settings.url,
                               &why))
        << why;
    settings.connectTimeoutSeconds = CLIENT_TIMEOUT_SECONDS;
    settings.timeoutSeconds = CLIENT_TIMEOUT_SECONDS;
    std::unique_ptr<NetworkClient> client;
    ASSERT_TRUE(MakeNetworkClient(settings, QEX_TEST_NETCLIENT, &client, &why)) << why;
    NetworkTransport transport(client.get(), "token");
    std::string response = "left over";
    /* A statement that changes something: never sent twice. */
    const int status = transport.Send("INSERT INTO Q7SRV.INODESTS VALUES ('x')", false, &response);
    EXPECT_EQ(status, c.status) << TransportStatusText(status);
    EXPECT_TRUE(response.empty());
    EXPECT_NE(transport.FailureDetail().find(c.detail), std::string::npos)
        << transport.FailureDetail();
    EXPECT_EQ(ServerConditionLine(status, nullptr), c.line);
    EXPECT_EQ(ExitForStatus(status), c.exitCause);
  }
}

/* The embedded server's statuses: the same lines, a full disk named with
** the database's own path. */
TEST(ServerStates, EmbeddedStatusesGiveTheirOwnLineAndExitCode) {
  const char *db = "/srv/qex/q.db";
  const struct {
    int serverStatus;
    int status;
    std::string line;
    int exitCause;
  } cases[] = {
      {QSRV_ERR_FULL, STATUS_SERVER_FULL,
       "the disk holding the server database /srv/qex/q.db is full: free some space and run "
       "the command again; nothing was changed",
       0},
      {QSRV_ERR_BUSY, STATUS_SERVER_BUSY, BUSY_LINE, EXIT_BUSY},
      {QSRV_ERR_LIMIT, STATUS_SERVER_LONG_LIMIT, LONG_LINE, EXIT_BUSY},
      {QSRV_ERR_READONLY, STATUS_SERVER_READONLY,
       "the server database /srv/qex/q.db cannot be written: the file or its folder is read-only",
       0},
      /* No state of the server: the run's own failure line names it. */
      {QSRV_ERR_DATABASE, STATUS_SERVER_DATABASE, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.serverStatus);
    const int status = MapServerStatus(c.serverStatus);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ServerConditionLine(status, db), c.line);
    EXPECT_EQ(ExitForStatus(status), c.exitCause);
  }
}

}  // namespace
