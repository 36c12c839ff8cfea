/*
** http_request_fuzz.cpp - the network service's handling of HTTP requests:
** the service runs in this process on a loopback port, and each input is
** sent to it over one connection.
**
** Input: one byte of choices, then either the whole request as bytes or the
** body of a well-formed POST to one of the service's paths (or another).
** Run with -close_fd_mask=3: the service logs each request.  Properties: no
** crash, leak or sanitizer report in the service; every answer it gives is
** an HTTP/1.1 status line.
*/
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fuzzsupport.h"
#include "srvhttp.h"

namespace {

constexpr uint8_t kRawRequest = 0x01;
constexpr int kPathChoices = 4;
constexpr int kPortAttempts = 8;
constexpr int kStartAttempts = 200;
constexpr auto kStartPause = std::chrono::milliseconds(25);
constexpr int kReplySeconds = 3;
constexpr size_t kMaxReplyBytes = 1 << 20;

int servicePort = 0;

int connectToService() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct timeval wait = {kReplySeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(servicePort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* Closes with a reset, so thousands of connections a second leave no
** TIME_WAIT behind to use up the local ports. */
void closeAtOnce(int fd) {
  struct linger now = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd);
}

std::string exchange(const std::string &request) {
  int fd = -1;
  for (int i = 0; i < kStartAttempts && fd < 0; i++) {
    fd = connectToService();
    if (fd < 0) std::this_thread::sleep_for(kStartPause);
  }
  qexfuzz::require(fd >= 0, "the service accepts a connection");
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  while (reply.size() < kMaxReplyBytes) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  closeAtOnce(fd);
  return reply;
}

std::string postTo(uint8_t choice, const std::string &body) {
  static const char *const paths[kPathChoices] = {qexsrv::kPathSoap, qexsrv::kPathLogin,
                                                  qexsrv::kPathLogout, "/elsewhere"};
  return std::string("POST ") + paths[(choice >> 1) % kPathChoices] +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

/* A loopback port that nothing listened on a moment ago. */
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  qexfuzz::require(fd >= 0, "a socket");
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool bound = bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0 &&
               getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len) == 0;
  close(fd);
  qexfuzz::require(bound, "a free loopback port");
  return ntohs(a.sin_port);
}

/* Starts the service on port; false when it stopped (the port was taken). */
bool startService(int port) {
  qexsrv::ServeSettings settings;
  settings.listen.host = "127.0.0.1";
  settings.listen.port = port;
  settings.db = qexfuzz::scratchDir() + "/server.db";
  settings.headerTimeoutSeconds = 1;
  settings.idleTimeoutSeconds = 1;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  std::thread([settings, stopped] {
    qexsrv::serve(settings);
    *stopped = true;
  }).detach();
  servicePort = port;
  for (int i = 0; i < kStartAttempts && !*stopped; i++) {
    int fd = connectToService();
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(kStartPause);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  for (int attempt = 0; attempt < kPortAttempts; attempt++) {
    if (startService(freePort())) return 0;
  }
  qexfuzz::require(false, "the service starts on a loopback port");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t choice = data[0];
  std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string reply = exchange((choice & kRawRequest) ? rest : postTo(choice, rest));
  if (!reply.empty()) {
    qexfuzz::require(reply.rfind("HTTP/1.1 ", 0) == 0, "an answer is an HTTP/1.1 status line");
  }
  return 0;
}
