/*
** netpeer.cpp - the scripted loopback peer.  Every wait is bounded and
** checks the stop flag, so a test ends even when a client misbehaves.
*/
#include "netpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "loopback.h"

namespace e2e {
namespace {

constexpr int POLL_MS = 50;
constexpr int LISTEN_BACKLOG = 64;
// Bounds each wait for more bytes, not the whole message.
constexpr int READ_LIMIT_MS = 20000;
constexpr int STALL_LIMIT_MS = 30000;
constexpr size_t HEAD_BYTES_MAX = 64 * 1024;
// Compared with head and body together.
constexpr size_t BODY_BYTES_MAX = 32u << 20;

/* Waits for fd to be readable; false on timeout or stop. */
bool Readable(int fd, const std::atomic<bool> &stop, int limitMs) {
  for (int waited = 0; waited < limitMs && !stop; waited += POLL_MS) {
    struct pollfd p = {fd, POLLIN, 0};
    int rc = poll(&p, 1, POLL_MS);
    // A closed or broken connection also counts as readable; the recv that follows then reports
    // it.
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

bool SendAll(int fd, const std::string &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes. MSG_NOSIGNAL turns a peer that has gone away into an
    // error return, where SIGPIPE would end the test process.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

size_t ContentLength(const std::string &head) {
  // Starts after the first line break, so the request or status line is not taken for a header.
  // Names are compared in lower case, as HTTP ignores their case. Without the header the length is
  // 0.
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    static const char NAME[] = "content-length:";
    std::string line = head.substr(at + 2, sizeof NAME - 1);
    for (char &c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line == NAME) return std::strtoul(head.c_str() + at + 2 + sizeof NAME - 1, nullptr, 10);
  }
  return 0;
}

/* One HTTP message (head and Content-Length body) into *message. */
bool ReadMessage(int fd, const std::atomic<bool> &stop, std::string *message) {
  // Anything received beyond the previous message is dropped here, so a client must wait for its
  // answer before it sends the next request.
  message->clear();
  char buf[16384];
  size_t headEnd = std::string::npos;
  while ((headEnd = message->find("\r\n\r\n")) == std::string::npos) {
    if (message->size() > HEAD_BYTES_MAX || !Readable(fd, stop, READ_LIMIT_MS)) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    message->append(buf, static_cast<size_t>(n));
  }
  // For "GET / HTTP/1.1" with "Content-Length: 5", the head ends at offset 33, so 33 + 4 + 5 = 42
  // bytes are wanted. Only Content-Length is understood, not chunked bodies.
  const size_t want = headEnd + 4 + ContentLength(message->substr(0, headEnd + 2));
  if (want > BODY_BYTES_MAX) return false;
  while (message->size() < want) {
    if (!Readable(fd, stop, READ_LIMIT_MS)) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    message->append(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string RawResponse(int status, const std::string &type, const std::string &body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

ScriptedPeer::ScriptedPeer(int serverPort, Script script)
    : serverPort_(serverPort), script_(std::move(script)) {
  listener_ = qextest::ListenOnLoopback(LISTEN_BACKLOG, &port_);
  if (listener_ < 0) throw std::runtime_error("cannot listen on loopback");
  acceptor_ = std::thread([this] { Accept(); });
}

ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  // The acceptor is joined before mu_ is taken, because it needs that lock to add a connection.
  // After the join the list can no longer grow.
  acceptor_.join();
  close(listener_);
  std::lock_guard<std::mutex> lock(mu_);
  for (std::thread &t : connections_) t.join();
}

std::string ScriptedPeer::Traffic() const {
  std::lock_guard<std::mutex> lock(trafficMu_);
  return traffic_;
}

void ScriptedPeer::Record(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(trafficMu_);
  traffic_ += bytes;
}

void ScriptedPeer::Accept() {
  while (!stop_) {
    if (!Readable(listener_, stop_, POLL_MS)) continue;
    // SOCK_CLOEXEC keeps programs spawned by the test from inheriting the socket, which would hold
    // the connection open after close.
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Opens a new connection to the server for each request, whatever the client does with its own.
bool ScriptedPeer::Relay(const std::string &request, std::string *response) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(serverPort_));
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            SendAll(fd, request) && ReadMessage(fd, stop_, response);
  close(fd);
  return ok;
}

void ScriptedPeer::Serve(int fd) {
  std::string request, response;
  while (!stop_ && ReadMessage(fd, stop_, &request)) {
    Record(request);
    const size_t sp = request.find(' ');
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, which gives "/x".
    const std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    // Connection threads may call the script at the same time, so a script that keeps state has to
    // guard it. The atomic counter gives each request its own index.
    Step step = script_(requests_++, path);
    if (step.act == Act::RELAY && Relay(request, &response)) {
      Record(response);
      if (SendAll(fd, response)) continue;
    } else if (step.act == Act::ANSWER) {
      // A scripted answer is sent without being added to the recorded traffic.
      SendAll(fd, step.raw);
    } else if (step.act == Act::RESET) {
      // Lingering for zero seconds makes close send a reset in place of an orderly end.
      struct linger now = {1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    } else if (step.act == Act::STALL) {
      for (int waited = 0; waited < STALL_LIMIT_MS && !stop_; waited += POLL_MS) {
        usleep(POLL_MS * 1000);
      }
    }
    break;
  }
  close(fd);
}

}  // namespace e2e
