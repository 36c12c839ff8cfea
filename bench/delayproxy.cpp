/*
** delayproxy.cpp - a loopback TCP proxy that holds every chunk of bytes
** for a fixed delay in each direction, so that a server on this machine
** answers as if over a slow link (10 ms each way: a 20 ms round trip).
**
**   delayproxy --to PORT [--delay-ms 10] [--max-seconds 900]
**              [--max-connections 256]
**
** Listens on 127.0.0.1 on a free port, says "listening on 127.0.0.1:PORT"
** on standard output, and forwards each connection to 127.0.0.1:PORT.  It
** stops by itself after --max-seconds, on SIGTERM or SIGINT, and closes a
** connection idle for longer than IDLE_LIMIT_MS.
*/
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DELAY_MS_DEFAULT = 10;
constexpr int DELAY_MS_MAX = 10000;
constexpr int MAX_SECONDS_DEFAULT = 900;
constexpr int MAX_SECONDS_MAX = 24 * 3600;
constexpr int CONNECTIONS_DEFAULT = 256;
constexpr int CONNECTIONS_MAX = 4096;
constexpr int IDLE_LIMIT_MS = 60000;
constexpr int ACCEPT_POLL_MS = 100;
/* How long the carriers get to end after the stop. */
constexpr int DRAIN_MS = 1000;
constexpr size_t CHUNK_BYTES = 64 * 1024;
constexpr int PORT_MAX = 65535;

std::atomic<bool> stopping{false};
std::atomic<int> openConnections{0};

void Stop(int) { stopping = true; }

bool ReadInt(const char *text, int low, int high, int *value) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

/* One direction: what arrives from `from` leaves for `to` `delay` later,
** in order; the chunks in between are read meanwhile. */
void Carry(int from, int to, std::chrono::milliseconds delay) {
  std::deque<std::pair<Clock::time_point, std::string>> held;
  bool fromOpen = true;
  auto lastActive = Clock::now();
  char buffer[CHUNK_BYTES];
  while ((fromOpen || !held.empty()) && !stopping) {
    const auto now = Clock::now();
    int waitMs = ACCEPT_POLL_MS;
    if (!held.empty()) {
      const auto due =
          std::chrono::duration_cast<std::chrono::milliseconds>(held.front().first - now).count();
      waitMs = due < 0 ? 0 : static_cast<int>(due < waitMs ? due : waitMs);
    }
    if (fromOpen) {
      struct pollfd p = {from, POLLIN, 0};
      if (poll(&p, 1, waitMs) > 0) {
        const ssize_t n = recv(from, buffer, sizeof(buffer), 0);
        if (n <= 0) {
          fromOpen = false;
        } else {
          held.emplace_back(Clock::now() + delay, std::string(buffer, static_cast<size_t>(n)));
          lastActive = Clock::now();
        }
      }
    } else if (waitMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
    while (!held.empty() && held.front().first <= Clock::now()) {
      if (!WriteAll(to, held.front().second.data(), held.front().second.size())) {
        held.clear();
        fromOpen = false;
        break;
      }
      held.pop_front();
    }
    if (held.empty() && Clock::now() - lastActive > std::chrono::milliseconds(IDLE_LIMIT_MS)) break;
  }
  shutdown(to, SHUT_WR);
}

void Serve(int client, int port, std::chrono::milliseconds delay) {
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in to;
  std::memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server >= 0 && connect(server, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0) {
    const int one = 1;
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::thread back(Carry, server, client, delay);
    Carry(client, server, delay);
    back.join();
  }
  if (server >= 0) close(server);
  close(client);
  openConnections--;
}

int Usage() {
  std::fprintf(stderr,
               "usage: delayproxy --to PORT [--delay-ms 0..%d] [--max-seconds 1..%d] "
               "[--max-connections 1..%d]\n",
               DELAY_MS_MAX, MAX_SECONDS_MAX, CONNECTIONS_MAX);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  int port = 0, delayMs = DELAY_MS_DEFAULT, maxSeconds = MAX_SECONDS_DEFAULT;
  int maxConnections = CONNECTIONS_DEFAULT;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string name = argv[i];
    bool ok = false;
    if (name == "--to") ok = ReadInt(argv[i + 1], 1, PORT_MAX, &port);
    if (name == "--delay-ms") ok = ReadInt(argv[i + 1], 0, DELAY_MS_MAX, &delayMs);
    if (name == "--max-seconds") ok = ReadInt(argv[i + 1], 1, MAX_SECONDS_MAX, &maxSeconds);
    if (name == "--max-connections") {
      ok = ReadInt(argv[i + 1], 1, CONNECTIONS_MAX, &maxConnections);
    }
    if (!ok) return Usage();
  }
  if (port == 0) return Usage();
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in at;
  std::memset(&at, 0, sizeof(at));
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(at);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0 ||
      listen(listener, SOMAXCONN) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
    std::perror("delayproxy: cannot listen");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", ntohs(at.sin_port));
  std::fflush(stdout);

  const auto deadline = Clock::now() + std::chrono::seconds(maxSeconds);
  const std::chrono::milliseconds delay(delayMs);
  while (!stopping && Clock::now() < deadline) {
    struct pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, ACCEPT_POLL_MS) <= 0) continue;
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (openConnections >= maxConnections) {
      close(client);
      continue;
    }
    openConnections++;
    std::thread(Serve, client, port, delay).detach();
  }
  stopping = true;
  close(listener);
  /* The carriers see the flag within one poll. */
  for (int waited = 0; openConnections > 0 && waited < DRAIN_MS; waited += ACCEPT_POLL_MS) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_POLL_MS));
  }
  return 0;
}
