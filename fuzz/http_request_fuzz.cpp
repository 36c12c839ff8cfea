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

#include <chrono>
#include <string>
#include <thread>

#include "fuzzsupport.h"
#include "srvhttp.h"

namespace {

constexpr uint8_t kRawRequest = 0x01;
constexpr int kPathChoices = 4;
constexpr int kFirstPort = 20000;
constexpr int kPortSpread = 20000;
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

std::string exchange(const std::string &request) {
  int fd = connectToService();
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
  close(fd);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qexsrv::ServeSettings settings;
  servicePort = kFirstPort + static_cast<int>(getpid() % kPortSpread);
  settings.listen.host = "127.0.0.1";
  settings.listen.port = servicePort;
  settings.db = qexfuzz::scratchDir() + "/server.db";
  settings.headerTimeoutSeconds = 1;
  settings.idleTimeoutSeconds = 1;
  std::thread([settings] { qexsrv::serve(settings); }).detach();
  for (int i = 0; i < kStartAttempts; i++) {
    int fd = connectToService();
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    std::this_thread::sleep_for(kStartPause);
  }
  qexfuzz::require(false, "the service starts on its loopback port");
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
