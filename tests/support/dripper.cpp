/*
** dripper.cpp - the slow clients.  Connections are made with blocking
** sockets under short socket timeouts (loopback answers at once); the
** dripping itself is one byte per client per interval.
*/
#include "dripper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnectTimeoutSeconds = 5;
constexpr int kTickMs = 50;
/* A head that never ends in time: each client sends these bytes in turn. */
constexpr const char kHead[] =
    "POST /qex/login HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
    "Content-Length: 40\r\nX-Padding: ";
/* The head of a 512-byte handshake record, or of an application data
** record after the handshake, sent whole, and a byte of its body to drip
** again and again. */
constexpr const char kFirstRecordHead[] = "\x16\x03\x01\x02\x00";
constexpr const char kLaterRecordHead[] = "\x17\x03\x03\x02\x00";
constexpr size_t kRecordHeadBytes = 5;
constexpr char kRecordByte = 'a';

}  // namespace

struct Drippers::Client {
  int fd = -1;
  SSL *ssl = nullptr;
  bool raw = false; /* a stalled first record: bytes go to the socket as they are */
  size_t sent = 0;
  Clock::time_point due;
  int reconnects = 0;
  bool connectedOnce = false;

  void Close() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) close(fd);
    ssl = nullptr;
    fd = -1;
  }
  /* One byte of the head; false when the server has ended the connection. */
  bool SendByte() {
    const char c = raw ? kRecordByte : kHead[sent % (sizeof kHead - 1)];
    const int n = ssl != nullptr && !raw ? SSL_write(ssl, &c, 1)
                                         : static_cast<int>(send(fd, &c, 1, MSG_NOSIGNAL));
    if (n != 1) return false;
    sent++;
    return true;
  }
};

Drippers::Drippers(const Options &options) : options_(options) {
  /* A TLS write to a connection the server closed must fail, not kill. */
  signal(SIGPIPE, SIG_IGN);
  thread_ = std::thread([this] { Loop(); });
}

Drippers::~Drippers() {
  stop_ = true;
  thread_.join();
}

bool Drippers::WaitAllConnected(int limitMs) const {
  for (int waited = 0; waited < limitMs; waited += kTickMs) {
    if (everConnected_ >= options_.count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
  return everConnected_ >= options_.count;
}

void Drippers::Loop() {
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX *)> ctx(nullptr, SSL_CTX_free);
  if (options_.tls) ctx.reset(SSL_CTX_new(TLS_client_method()));
  const auto end = Clock::now() + std::chrono::seconds(options_.maxSeconds);
  std::vector<Client> clients(static_cast<size_t>(options_.count));

  auto connectOne = [&](Client &c, int index) {
    c.Close();
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return false;
    struct timeval limit = {kConnectTimeoutSeconds, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr =
        htonl(0x7f000002u + static_cast<uint32_t>(index % options_.sourceAddresses));
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(options_.port));
    if (bind(c.fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        connect(c.fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
      c.Close();
      return false;
    }
    using Stall = Drippers::Stall;
    const Stall stall = options_.tls ? options_.stall : Stall::kInHead;
    if (ctx != nullptr && stall != Stall::kInFirstRecord) {
      c.ssl = SSL_new(ctx.get());
      if (c.ssl == nullptr || SSL_set_fd(c.ssl, c.fd) != 1 ||
          SSL_set_tlsext_host_name(c.ssl, "localhost") != 1 || SSL_connect(c.ssl) != 1) {
        c.Close();
        return false;
      }
    }
    c.raw = stall != Stall::kInHead;
    if (c.raw) {
      const char *head = stall == Stall::kInFirstRecord ? kFirstRecordHead : kLaterRecordHead;
      if (send(c.fd, head, kRecordHeadBytes, MSG_NOSIGNAL) !=
          static_cast<ssize_t>(kRecordHeadBytes)) {
        c.Close();
        return false;
      }
    }
    c.sent = 0;
    if (!c.SendByte()) {
      c.Close();
      return false;
    }
    if (!c.connectedOnce) everConnected_++;
    c.connectedOnce = true;
    c.due = Clock::now() + std::chrono::milliseconds(options_.intervalMs);
    return true;
  };

  for (int i = 0; i < options_.count && !stop_ && Clock::now() < end; i++) {
    if (connectOne(clients[static_cast<size_t>(i)], i)) open_++;
  }
  while (!stop_ && Clock::now() < end) {
    const auto now = Clock::now();
    for (int i = 0; i < options_.count; i++) {
      Client &c = clients[static_cast<size_t>(i)];
      if (c.fd < 0 || now < c.due) continue;
      if (c.SendByte()) {
        c.due = now + std::chrono::milliseconds(options_.intervalMs);
        continue;
      }
      /* Cut off by the server: come back, as a patient attacker would. */
      c.Close();
      open_--;
      if (c.reconnects < options_.maxReconnects) {
        c.reconnects++;
        reconnects_++;
        if (connectOne(c, i)) open_++;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
  for (Client &c : clients) c.Close();
  open_ = 0;
}

}  // namespace support
