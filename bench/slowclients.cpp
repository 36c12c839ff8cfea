/*
** slowclients.cpp - what slow clients cost qexsrv serve: with 20 and then
** 200 connections dripping a head one byte every 3 s (from ten loopback
** addresses, plain and over TLS), or over TLS stalling inside their first
** handshake record or a record after the handshake, the time a normal
** client's login takes and the service's resident memory and thread
** count.  Prints a Markdown table; nothing here fails on a time.
**
**   slowclients --qexsrv PATH [--smoke]
*/
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/dripper.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kPassword = "bench-pass-word";
constexpr int kAddresses = 10;
constexpr int kStartLimitMs = 10000;
constexpr int kTickMs = 20;
constexpr int kIoLimitSeconds = 30;
constexpr size_t kAnswerBytesMax = 64 * 1024;

struct Plan {
  std::vector<int> drippers;
  int settleMs;   /* after every dripper is in, so each has dripped */
  int logins;     /* the normal client's tries; the worst is reported */
  int warmLogins; /* at once, before the first figure: every worker has run */
};

/* The drippers of one row of the table. */
using Stall = support::Drippers::Stall;
struct Kind {
  const char *name;
  bool tls;
  Stall stall;
};
const Kind kKinds[] = {{"plain", false, Stall::kInHead},
                       {"TLS", true, Stall::kInHead},
                       {"TLS, in the handshake", true, Stall::kInFirstRecord},
                       {"TLS, inside a later record", true, Stall::kInLaterRecord}};

const Plan kFull = {{20, 200}, 4000, 5, 32};
const Plan kSmoke = {{2, 10}, 200, 1, 2};

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/* "Name:   value" of /proc/PID/status. */
long statusField(pid_t pid, const char *name) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) == 0) return std::strtol(line.c_str() + std::strlen(name), nullptr, 10);
  }
  return -1;
}

pid_t spawn(const std::vector<std::string> &words, const std::string &in, const std::string &err) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char *> argv;
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  int i = open(in.c_str(), O_RDONLY), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (i >= 0) dup2(i, 0);
  if (e >= 0) {
    dup2(e, 1);
    dup2(e, 2);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

int waitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* One login over a new connection, the way a client starts; seconds, or a
** negative number when it did not get its 200. */
double timedLogin(int port, SSL_CTX *tls) {
  const std::string body = std::string("{\"user\":\"bench\",\"password\":\"") + kPassword + "\"}";
  const std::string req =
      "POST /qex/login HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto start = Clock::now();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct timeval limit = {kIoLimitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string got;
  SSL *ssl = nullptr;
  bool sent = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  if (sent && tls != nullptr) {
    ssl = SSL_new(tls);
    sent = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1;
  }
  if (sent) {
    sent = ssl != nullptr ? SSL_write(ssl, req.data(), static_cast<int>(req.size())) > 0
                          : send(fd, req.data(), req.size(), MSG_NOSIGNAL) > 0;
  }
  char buf[4096];
  while (sent && got.size() < kAnswerBytesMax) {
    const int n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf)
                                 : static_cast<int>(recv(fd, buf, sizeof buf, 0));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  if (ssl != nullptr) SSL_free(ssl);
  close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return got.rfind("HTTP/1.1 200", 0) == 0 ? seconds : -seconds;
}

struct Service {
  pid_t pid = -1;
  int port = 0;
};

/* Each service writes a log of its own, so that a later start never reads
** an earlier one's port. */
bool startService(const std::string &qexsrv, const std::string &dir, bool tls, int index,
                  Service *s) {
  std::vector<std::string> words{qexsrv,  "--db",     dir + "/server.db",
                                 "serve", "--listen", "127.0.0.1:0"};
  if (tls)
    words.insert(words.end(), {"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"});
  const std::string log = dir + "/serve-" + std::to_string(index) + ".log";
  s->pid = spawn(words, "/dev/null", log);
  for (int waited = 0; waited < kStartLimitMs; waited += kTickMs) {
    const std::string text = readFile(log);
    const size_t at = text.find("127.0.0.1:");
    if (text.find("serving") != std::string::npos && at != std::string::npos) {
      s->port = static_cast<int>(std::strtol(text.c_str() + at + 10, nullptr, 10));
      return s->port > 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
  std::fprintf(stderr, "slowclients: qexsrv serve did not start:\n%s", readFile(log).c_str());
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  std::string qexsrv;
  bool smoke = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--qexsrv") == 0 && i + 1 < argc) qexsrv = argv[++i];
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
  }
  if (qexsrv.empty()) {
    std::fprintf(stderr, "usage: slowclients --qexsrv PATH [--smoke]\n");
    return 64;
  }
  const Plan &plan = smoke ? kSmoke : kFull;
  char tmpl[] = "/tmp/qexslow.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  setenv("QEX_KEYSTORE", (dir + "/keys").c_str(), 1);
  std::ofstream(dir + "/pw") << kPassword << "\n";
  const bool ready =
      waitExit(
          spawn({qexsrv, "--db", dir + "/server.db", "user", "add", "bench", "--password-stdin"},
                dir + "/pw", dir + "/user.log")) == 0 &&
      waitExit(spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir + "/key.pem", "-out",
                      dir + "/cert.pem", "-days", "2", "-subj", "/CN=localhost"},
                     "/dev/null", dir + "/openssl.log")) == 0;
  int rc = ready ? 0 : 1;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX *)> client(SSL_CTX_new(TLS_client_method()),
                                                       SSL_CTX_free);
  if (ready) {
    std::printf("| transport | drippers | normal login, worst of %d | service RSS | threads |\n",
                plan.logins);
    std::printf("|---|---|---|---|---|\n");
  }
  for (const Kind &kind : kKinds) {
    const bool tls = kind.tls;
    Service s;
    if (!ready || !startService(qexsrv, dir, tls, static_cast<int>(&kind - kKinds), &s)) {
      rc = 1;
      break;
    }
    /* Memory a worker takes once, on its first request, is not the
    ** drippers': every worker answers before anything is measured. */
    std::vector<std::thread> warm;
    for (int i = 0; i < plan.warmLogins; i++) {
      warm.emplace_back([&s, &client, tls] { timedLogin(s.port, tls ? client.get() : nullptr); });
    }
    for (std::thread &t : warm) t.join();
    long firstRss = 0, firstThreads = 0;
    for (int n : plan.drippers) {
      support::Drippers::Options o;
      o.port = s.port;
      o.tls = tls;
      o.stall = kind.stall;
      o.count = n;
      o.sourceAddresses = kAddresses;
      o.maxSeconds = 60;
      support::Drippers drippers(o);
      drippers.WaitAllConnected(30000);
      std::this_thread::sleep_for(std::chrono::milliseconds(plan.settleMs));
      double worst = 0;
      bool allOk = true;
      for (int i = 0; i < plan.logins; i++) {
        const double t = timedLogin(s.port, tls ? client.get() : nullptr);
        allOk = allOk && t >= 0;
        worst = std::max(worst, t < 0 ? -t : t);
      }
      const long rss = statusField(s.pid, "VmRSS:"), threads = statusField(s.pid, "Threads:");
      if (firstRss == 0) {
        firstRss = rss;
        firstThreads = threads;
      }
      std::printf("| %s | %d (%d open) | %.3f s%s | %ld KiB (%+.1f %%) | %ld (%+ld) |\n", kind.name,
                  n, drippers.Open(), worst, allOk ? "" : " (not 200)", rss,
                  firstRss > 0 ? 100.0 * static_cast<double>(rss - firstRss) / firstRss : 0.0,
                  threads, threads - firstThreads);
      if (!allOk) rc = 1;
    }
    kill(s.pid, SIGTERM);
    if (waitExit(s.pid) != 0) rc = 1;
  }
  std::error_code removed;
  std::filesystem::remove_all(dir, removed);
  if (removed) rc = 1;
  return rc;
}
