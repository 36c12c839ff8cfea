/*
** test_e2e_front.cpp - the front of qexsrv serve as an attacker and an
** operator meet it, on loopback: a busy address, malformed requests, slow
** clients, the TLS profile, a certificate reload under load, the health
** endpoint.
*/
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/dripper.h"
#include "e2e_support.h"
#include "loopback.h"

using e2e::Outcome;
using e2e::Sandbox;
using e2e::ServeProcess;

namespace {

constexpr const char *PASSWORD = "right-pass-word";
constexpr int IO_LIMIT_SECONDS = 5;
constexpr size_t ANSWER_BYTES_MAX = 64 * 1024;
using Clock = std::chrono::steady_clock;

using e2e::Describe;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string LoginBody(const std::string &user, const std::string &password) {
  return "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}";
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  struct timeval limit = {IO_LIMIT_SECONDS, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

/* What came back for raw bytes, and whether the server then closed. */
struct Exchange {
  std::string answer;
  bool closed = false;
};

Exchange SendRaw(int port, const std::string &bytes) {
  Exchange e;
  int fd = ConnectLoopback(port);
  if (fd < 0) return e;
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buf[4096];
    while (e.answer.size() < ANSWER_BYTES_MAX) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0) e.closed = true;
      if (n <= 0) break; /* closed, or nothing within the limit */
      e.answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return e;
}

std::string Post(const std::string &path, const std::string &body,
                 const std::string &extraHeaders = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" +
         extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/* A self-signed RSA certificate for localhost: a second certificate for the
** reload, and a key that could do RSA key exchange for the profile. */
bool MakeRsaCertificate(const std::string &dir, std::string *cert, std::string *key) {
  *cert = dir + "/rsa-cert.pem";
  *key = dir + "/rsa-key.pem";
  Outcome o = e2e::Run(
      dir, "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", *key, "-out", *cert, "-days",
       "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
      {});
  return o.exitCode == 0;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/* Replaces a file whole, as an operator's deploy tool would: a new file
** renamed over the old. */
void Replace(const std::string &path, const std::string &content) {
  const std::string next = path + ".next";
  std::ofstream(next, std::ios::binary) << content;
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0) << path;
}

/* One connection of the test's own, over TLS (with no verification: the
** tests compare the certificate itself) or plain. */
class Client {
 public:
  explicit Client(bool tls = true)
      : ctx_(tls ? SSL_CTX_new(TLS_client_method()) : nullptr, SSL_CTX_free), tls_(tls) {}
  ~Client() { Close(); }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  bool Open(int port) {
    Close();
    fd_ = ConnectLoopback(port);
    if (fd_ < 0) return false;
    if (!tls_) return true;
    ssl_ = ctx_ != nullptr ? SSL_new(ctx_.get()) : nullptr;
    return ssl_ != nullptr && SSL_set_fd(ssl_, fd_) == 1 &&
           SSL_set_tlsext_host_name(ssl_, "localhost") == 1 && SSL_connect(ssl_) == 1;
  }
  bool Send(const std::string &bytes) {
    if (fd_ < 0 || (tls_ && ssl_ == nullptr)) return false;
    const ssize_t n = tls_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                           : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
  }
  /* The next whole answer (its head and a body of its Content-Length), or
  ** empty when the server closed or sent nothing within the limit. */
  std::string NextAnswer() {
    char buf[4096];
    while (pending_.size() < ANSWER_BYTES_MAX) {
      const size_t head = pending_.find("\r\n\r\n");
      if (head != std::string::npos) {
        const size_t at = pending_.find("Content-Length: ");
        const size_t length = at < head ? std::strtoul(pending_.c_str() + at + 16, nullptr, 10) : 0;
        if (pending_.size() >= head + 4 + length) {
          std::string answer = pending_.substr(0, head + 4 + length);
          pending_.erase(0, answer.size());
          return answer;
        }
      }
      const int n = Read(buf, sizeof buf);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
    return "";
  }
  /* Whether the server ends the connection with nothing more to say. */
  bool EndsAfterwards() {
    char c;
    return pending_.empty() && Read(&c, 1) == 0;
  }
  /* A GET on the open connection; the whole answer, or empty. */
  std::string Get(const std::string &path) {
    return Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n") ? NextAnswer() : "";
  }
  /* Whether the server showed the certificate in the PEM file. */
  bool ShowedCertificate(const std::string &pemFile) const {
    if (ssl_ == nullptr) return false;
    X509 *shown = SSL_get1_peer_certificate(ssl_);
    FILE *f = std::fopen(pemFile.c_str(), "r");
    X509 *want = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) std::fclose(f);
    const bool same = shown != nullptr && want != nullptr && X509_cmp(shown, want) == 0;
    X509_free(shown);
    X509_free(want);
    return same;
  }
  void Close() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
    ssl_ = nullptr;
    fd_ = -1;
    pending_.clear();
  }

 private:
  /* Bytes read, 0 when the server ended the connection, -1 on an error or
  ** when nothing came within the limit. */
  int Read(char *buf, int size) {
    if (fd_ < 0 || (tls_ && ssl_ == nullptr)) return -1;
    if (!tls_) return static_cast<int>(recv(fd_, buf, static_cast<size_t>(size), 0));
    const int n = SSL_read(ssl_, buf, size);
    if (n > 0) return n;
    return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }

  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX *)> ctx_;
  bool tls_;
  SSL *ssl_ = nullptr;
  int fd_ = -1;
  std::string pending_; /* read, not yet handed out */
};

class FrontRun : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QEX_KEYSTORE", box_.keyStore().c_str(), 1);
    ASSERT_FALSE(e2e::TestTls().caCert.empty()) << "openssl could not make certificates";
    const std::string file = box_.dir() + "/pw-alice";
    std::ofstream(file) << PASSWORD << "\n";
    Outcome o = e2e::Run(box_.dir(), QEX_TEST_QEXSRV,
                         {"--db", box_.db(), "user", "add", "alice", "--password-stdin"}, {}, file);
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
  }

  void Start(std::vector<std::string> extra, bool tls) {
    if (tls) {
      extra.insert(extra.end(),
                   {"--tls-cert", e2e::TestTls().cert, "--tls-key", e2e::TestTls().key});
    }
    std::string why;
    ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(), extra, &why)) << why;
  }

  /* A login with curl, the way an operator would try one. */
  Outcome CurlLogin(bool tls) const {
    std::vector<std::string> words{"-sS",
                                   "-o",
                                   "/dev/null",
                                   "-w",
                                   "%{http_code}",
                                   "--max-time",
                                   "30",
                                   "-H",
                                   "Content-Type: application/json",
                                   "-d",
                                   LoginBody("alice", PASSWORD)};
    if (tls) {
      words.insert(words.end(), {"--cacert", e2e::TestTls().caCert, serve_.url() + "/qex/login"});
    } else {
      words.push_back(serve_.url() + "/qex/login");
    }
    return e2e::Run(box_.dir(), "/usr/bin/curl", words, {});
  }

  Sandbox box_;
  ServeProcess serve_;
};

TEST_F(FrontRun, ASecondListenerOnABusyAddressIsRefusedAndTheFirstServesOn) {
  Start({}, false);
  /* A port some other program holds, without any sharing option. */
  int otherPort = 0;
  const int other = qextest::ListenOnLoopback(4, &otherPort);
  ASSERT_GE(other, 0);
  const struct {
    const char *holder;
    int port;
  } cases[] = {{"qexsrv serve", serve_.port()}, {"another program", otherPort}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.holder);
    const std::string where = "127.0.0.1:" + std::to_string(c.port);
    /* Were it to start, timeout would end it: the test fails, it does not hang. */
    Outcome second =
        e2e::Run(box_.dir(), "/usr/bin/timeout",
                 {"10", QEX_TEST_QEXSRV, "--db", box_.db(), "serve", "--listen", where}, {});
    EXPECT_EQ(second.exitCode, 69) << Describe(second);
    EXPECT_NE(second.err.find("qexsrv: address " + where + " is already in use"), std::string::npos)
        << Describe(second);
    EXPECT_EQ(second.err.find("serving"), std::string::npos) << Describe(second);
  }
  close(other);
  /* Every login reaches the first server. */
  for (int i = 0; i < 5; i++) {
    Outcome o = CurlLogin(false);
    EXPECT_EQ(o.out, "200") << Describe(o);
  }
  EXPECT_EQ(serve_.Stop(), 0);
}

/* Heads two readers could read two ways, and login bodies with a key given
** twice: each would be a good login if it were read leniently. */
TEST_F(FrontRun, MalformedHeadsAndLoginBodiesAre400AndClosed) {
  Start({}, false);
  const std::string body = LoginBody("alice", PASSWORD);
  const std::string n = std::to_string(body.size());
  const std::string line = "POST /qex/login HTTP/1.1\r\nHost: localhost\r\n";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%zx", body.size());
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"conflicting Content-Length", line + "Content-Length: " + n +
                                         "\r\nContent-Length: " + std::to_string(body.size() + 5) +
                                         "\r\n\r\n" + body + "xxxxx"},
      {"repeated Content-Length",
       line + "Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n\r\n" + body},
      {"Content-Length with a sign", line + "Content-Length: +" + n + "\r\n\r\n" + body},
      {"Content-Length not in digits", line + "Content-Length: 0x" + hex + "\r\n\r\n" + body},
      {"Content-Length as a list", line + "Content-Length: " + n + ", " + n + "\r\n\r\n" + body},
      {"Content-Length with Transfer-Encoding", line + "Content-Length: " + n +
                                                    "\r\nTransfer-Encoding: chunked\r\n\r\n" + hex +
                                                    "\r\n" + body + "\r\n0\r\n\r\n"},
      {"NUL in a header",
       line + "X-Note: a" + std::string(1, '\0') + "b\r\nContent-Length: " + n + "\r\n\r\n" + body},
      {"bare CR in a header", line + "X-Note: a\rb\r\nContent-Length: " + n + "\r\n\r\n" + body},
      {"folded header line", line + "X-Note: a\r\n b\r\nContent-Length: " + n + "\r\n\r\n" + body},
      {"bare LF line ends",
       "POST /qex/login HTTP/1.1\nHost: localhost\nContent-Length: " + n + "\n\n" + body},
      {"blank before the colon", line + "Content-Length : " + n + "\r\n\r\n" + body},
      {"password given twice",
       Post("/qex/login", "{\"user\":\"alice\",\"password\":\"wrong-one\",\"password\":\"" +
                              std::string(PASSWORD) + "\"}")},
      {"user given twice",
       Post("/qex/login", "{\"user\":\"mallory\",\"user\":\"alice\",\"password\":\"" +
                              std::string(PASSWORD) + "\"}")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Exchange e = SendRaw(serve_.port(), c.bytes);
    EXPECT_EQ(e.answer.rfind("HTTP/1.1 400 ", 0), 0u) << e.answer;
    EXPECT_TRUE(e.closed) << "the connection was left open";
    EXPECT_EQ(e.answer.find("token"), std::string::npos) << e.answer;
    EXPECT_EQ(e.answer.find("HTTP/1.1 200"), std::string::npos) << e.answer;
  }
  const Exchange good = SendRaw(serve_.port(), Post("/qex/login", body, "Connection: close\r\n"));
  EXPECT_EQ(good.answer.rfind("HTTP/1.1 200 ", 0), 0u) << good.answer;
  EXPECT_NE(good.answer.find("\"token\""), std::string::npos) << good.answer;
  EXPECT_EQ(serve_.Stop(), 0);
}

/* Requests that share one write, a head longer than many reads of the
** socket, and a request after a pause on a kept-alive connection: each is
** answered whole and in turn, plain and over TLS. */
TEST_F(FrontRun, RequestsSharingAWriteOrAConnectionAreAnsweredInTurn) {
  constexpr size_t PADDING_BYTES = 6000;
  constexpr int PAUSE_MS = 300;
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const std::string login = Post("/qex/login", LoginBody("alice", PASSWORD),
                                 "X-Padding: " + std::string(PADDING_BYTES, 'p') + "\r\n");
  const std::string last = "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  auto isHealth = [](const std::string &a) {
    return a.rfind("HTTP/1.1 200 ", 0) == 0 && a.size() >= 3 && a.substr(a.size() - 3) == "ok\n";
  };
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    Start({}, tls);
    Client c(tls);
    ASSERT_TRUE(c.Open(serve_.port()));
    ASSERT_TRUE(c.Send(health + login + health));
    const std::string first = c.NextAnswer(), second = c.NextAnswer(), third = c.NextAnswer();
    EXPECT_TRUE(isHealth(first)) << first;
    EXPECT_EQ(second.rfind("HTTP/1.1 200 ", 0), 0u) << second;
    EXPECT_NE(second.find("\"token\""), std::string::npos) << second;
    EXPECT_TRUE(isHealth(third)) << third;
    std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS));
    ASSERT_TRUE(c.Send(last));
    const std::string fourth = c.NextAnswer();
    EXPECT_TRUE(isHealth(fourth)) << fourth;
    EXPECT_TRUE(c.EndsAfterwards()) << "the connection was left open after Connection: close";
    c.Close();
    EXPECT_EQ(serve_.Stop(), 0);
  }
}

/* Two hundred clients from ten addresses each send a head one byte every
** three seconds, or over TLS stall inside their first record or a later
** one; a normal client still gets its normal answer. */
TEST_F(FrontRun, SlowClientsDoNotKeepANormalClientWaiting) {
  constexpr int DRIPPERS = 200, ADDRESSES = 10;
  constexpr double BOUND_SECONDS = 10.0;
  using Stall = support::Drippers::Stall;
  const struct {
    const char *what;
    bool tls;
    Stall stall;
  } kinds[] = {{"plain", false, Stall::kInHead},
               {"TLS", true, Stall::kInHead},
               {"TLS, in the handshake", true, Stall::kInFirstRecord},
               {"TLS, inside a later record", true, Stall::kInLaterRecord}};
  for (const auto &kind : kinds) {
    const bool tls = kind.tls;
    SCOPED_TRACE(kind.what);
    Start({}, tls);
    support::Drippers::Options o;
    o.port = serve_.port();
    o.tls = tls;
    o.stall = kind.stall;
    o.count = DRIPPERS;
    o.sourceAddresses = ADDRESSES;
    o.maxSeconds = 60;
    {
      support::Drippers drippers(o);
      EXPECT_TRUE(drippers.WaitAllConnected(30000)) << "the drippers could not all connect";
      const auto start = Clock::now();
      Outcome normal = CurlLogin(tls);
      const double seconds = SecondsSince(start);
      EXPECT_EQ(normal.out, "200") << Describe(normal);
      EXPECT_LT(seconds, BOUND_SECONDS);
      std::printf("[ NOTE     ] %s: %d drippers (%d open), the normal login took %.3f s\n",
                  kind.what, DRIPPERS, drippers.Open(), seconds);
    }
    EXPECT_EQ(serve_.Stop(), 0);
  }
}

TEST_F(FrontRun, OnlyTls12And13WithForwardSecrecyAndAeadAreAccepted) {
  std::string rsaCert, rsaKey;
  ASSERT_TRUE(MakeRsaCertificate(box_.dir(), &rsaCert, &rsaKey));
  const struct {
    const char *key;
    std::string cert, keyFile;
    std::vector<std::pair<std::string, bool>> tries; /* s_client words, accepted */
  } servers[] = {
      {"RSA",
       rsaCert,
       rsaKey,
       {{"-tls1 -cipher DEFAULT@SECLEVEL=0", false},
        {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
        {"-tls1_2 -cipher AES128-SHA@SECLEVEL=0", false},
        {"-tls1_2 -cipher AES256-GCM-SHA384@SECLEVEL=0", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA@SECLEVEL=0", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA256@SECLEVEL=0", false},
        {"-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256@SECLEVEL=0", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_3", true}}},
      {"EC",
       e2e::TestTls().cert,
       e2e::TestTls().key,
       {{"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
        {"-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA@SECLEVEL=0", false},
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256@SECLEVEL=0", false},
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384", true},
        /* Key exchange over X25519 or P-256 only, whatever the client puts first. */
        {"-tls1_3 -groups P-384:P-521", false},
        {"-tls1_2 -groups P-384:P-521", false},
        {"-tls1_3 -groups P-384:P-256", true},
        {"-tls1_3 -groups X25519", true}}},
  };
  for (const auto &s : servers) {
    SCOPED_TRACE(s.key);
    std::string why;
    ServeProcess serve;
    ASSERT_TRUE(serve.Start(box_.dir(), box_.db(), box_.keyStore(),
                            {"--tls-cert", s.cert, "--tls-key", s.keyFile}, &why))
        << why;
    for (const auto &t : s.tries) {
      SCOPED_TRACE(t.first);
      std::vector<std::string> words{"10",
                                     "/usr/bin/openssl",
                                     "s_client",
                                     "-connect",
                                     "127.0.0.1:" + std::to_string(serve.port()),
                                     "-servername",
                                     "localhost",
                                     "-brief"};
      std::istringstream more(t.first);
      for (std::string w; more >> w;) words.push_back(w);
      Outcome o = e2e::Run(box_.dir(), "/usr/bin/timeout", words, {});
      const bool established = o.all().find("CONNECTION ESTABLISHED") != std::string::npos;
      EXPECT_EQ(established, t.second) << Describe(o);
      EXPECT_EQ(o.exitCode == 0, t.second) << Describe(o);
      const size_t cipher = t.first.find("-cipher ");
      if (t.second && cipher != std::string::npos) {
        const std::string name = t.first.substr(cipher + 8);
        EXPECT_NE(o.all().find("Ciphersuite: " + name), std::string::npos) << Describe(o);
      }
    }
    EXPECT_EQ(serve.Stop(), 0);
  }
}

/* SIGHUP while clients keep coming: none fails, a connection opened before
** goes on, and new handshakes show the new certificate.  A reload that
** cannot read its files keeps what is in use. */
TEST_F(FrontRun, SighupReloadsTheCertificateUnderLoad) {
  constexpr int LOAD_REQUESTS_MAX = 5000, LOAD_SECONDS_MAX = 60, WAIT_MS = 15000, TICK_MS = 20;
  std::string rsaCert, rsaKey;
  ASSERT_TRUE(MakeRsaCertificate(box_.dir(), &rsaCert, &rsaKey));
  const std::string cert = box_.dir() + "/live-cert.pem", key = box_.dir() + "/live-key.pem";
  Replace(cert, ReadAll(e2e::TestTls().cert));
  Replace(key, ReadAll(e2e::TestTls().key));
  std::string why;
  ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(),
                           {"--tls-cert", cert, "--tls-key", key}, &why))
      << why;
  Client held;
  ASSERT_TRUE(held.Open(serve_.port()));
  ASSERT_EQ(held.Get("/healthz").rfind("HTTP/1.1 200", 0), 0u);

  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, failed{0};
  std::thread load([&] {
    const auto start = Clock::now();
    Client c;
    for (int i = 0; i < LOAD_REQUESTS_MAX && !stop && SecondsSince(start) < LOAD_SECONDS_MAX; i++) {
      const bool good = c.Open(serve_.port()) && c.Get("/healthz").rfind("HTTP/1.1 200", 0) == 0;
      (good ? ok : failed)++;
    }
  });
  auto waitFor = [&](auto done) {
    for (int waited = 0; waited < WAIT_MS && !done(); waited += TICK_MS) {
      std::this_thread::sleep_for(std::chrono::milliseconds(TICK_MS));
    }
    return done();
  };
  EXPECT_TRUE(waitFor([&] { return ok >= 20; }));
  Replace(cert, ReadAll(rsaCert));
  Replace(key, ReadAll(rsaKey));
  serve_.Signal(SIGHUP);
  EXPECT_TRUE(waitFor([&] {
    return serve_.Log().find("reloaded the certificate") != std::string::npos;
  })) << serve_.Log();
  const int before = ok;
  EXPECT_TRUE(waitFor([&] { return ok >= before + 20; }));
  stop = true;
  load.join();
  EXPECT_EQ(failed, 0) << ok << " requests succeeded";

  EXPECT_EQ(held.Get("/healthz").rfind("HTTP/1.1 200", 0), 0u) << "the held connection was dropped";
  EXPECT_TRUE(held.ShowedCertificate(e2e::TestTls().cert));
  Client fresh;
  ASSERT_TRUE(fresh.Open(serve_.port()));
  EXPECT_TRUE(fresh.ShowedCertificate(rsaCert)) << "a new handshake still sees the old certificate";

  Replace(key, "not a key\n");
  serve_.Signal(SIGHUP);
  EXPECT_TRUE(waitFor([&] { return serve_.Log().find("is kept") != std::string::npos; }))
      << serve_.Log();
  Client after;
  ASSERT_TRUE(after.Open(serve_.port()));
  EXPECT_TRUE(after.ShowedCertificate(rsaCert));
  EXPECT_EQ(after.Get("/healthz").rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(serve_.Stop(), 0);
}

/* Each phase has one deadline for the whole of it: bytes that keep coming
** slowly do not stretch it, as they would a deadline for each read. */
TEST_F(FrontRun, EachPhaseEndsAtItsDeadlineHoweverTheBytesTrickle) {
  constexpr int DRIP_MS = 300, BOUND_SECONDS = 12, TICK_MS = 20;
  /* Every deadline below is 2 s, counted from the connection. */
  constexpr double EARLIEST_SECONDS = 1.5;
  const std::string body = LoginBody("alice", PASSWORD);
  const struct {
    const char *what;
    bool tls;
    std::vector<std::string> options;
    std::string atOnce, dripped; /* the drip alone would last 30 s or more */
    const char *answer;          /* start of the answer, empty: closed unanswered */
  } cases[] = {
      {"head",
       false,
       {"--header-timeout", "2"},
       "POST /qex/login HTTP/1.1\r\n",
       "X-Pad: " + std::string(100, 'a'),
       "HTTP/1.1 400 "},
      {"body",
       false,
       {"--body-timeout", "2"},
       "POST /qex/login HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n",
       std::string(200, ' '),
       "HTTP/1.1 400 "},
      /* The head of a 512-byte handshake record, whose body then trickles. */
      {"TLS handshake",
       true,
       {"--tls-timeout", "2", "--header-timeout", "60"},
       std::string("\x16\x03\x01\x02\x00", 5),
       std::string(100, 'a'),
       ""},
      /* The first record's head itself trickles. */
      {"TLS record head",
       true,
       {"--tls-timeout", "2", "--header-timeout", "60"},
       "\x16",
       std::string("\x03\x01\x02\x00", 4) + std::string(100, 'a'),
       ""},
      {"TLS, nothing sent", true, {"--tls-timeout", "2", "--header-timeout", "60"}, "", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.options, c.tls);
    int fd = ConnectLoopback(serve_.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.atOnce.data(), c.atOnce.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.atOnce.size()));
    const auto start = Clock::now();
    auto nextDrip = start;
    size_t dripped = 0;
    std::string got;
    bool closed = false;
    while (!closed && SecondsSince(start) < BOUND_SECONDS) {
      if (Clock::now() >= nextDrip && dripped < c.dripped.size()) {
        if (send(fd, &c.dripped[dripped], 1, MSG_NOSIGNAL) == 1) dripped++;
        nextDrip += std::chrono::milliseconds(DRIP_MS);
      }
      char buf[512];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(TICK_MS));
    }
    const double lasted = SecondsSince(start);
    close(fd);
    EXPECT_TRUE(closed) << "still open after " << BOUND_SECONDS << " s, " << dripped
                        << " bytes dripped";
    EXPECT_GE(lasted, EARLIEST_SECONDS) << "closed before its deadline";
    if (!c.dripped.empty()) {
      EXPECT_LT(dripped, c.dripped.size()) << "the drip ended before the deadline did";
    }
    if (*c.answer != '\0') {
      EXPECT_EQ(got.rfind(c.answer, 0), 0u) << got;
    } else {
      EXPECT_EQ(got, "");
    }
    EXPECT_EQ(serve_.Stop(), 0);
  }
}

/* Bytes that cannot begin a TLS handshake end the connection as they
** arrive, long before the handshake's deadline. */
TEST_F(FrontRun, AFirstRecordThatCannotStartAHandshakeIsClosedAtOnce) {
  Start({"--tls-timeout", "30"}, true);
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"plain HTTP", "GET /healthz HTTP/1.1\r\n"},
      {"application data", std::string("\x17\x03\x03\x00\x10", 5)},
      {"an alert", std::string("\x15\x03\x01\x00\x02", 5)},
      {"a record longer than TLS allows", std::string("\x16\x03\x01\x40\x01", 5)},
      {"an empty handshake record", std::string("\x16\x03\x01\x00\x00", 5)},
      {"a version TLS never had", std::string("\x16\x09\x01\x00\x10", 5)},
      {"an SSL 2 hello", std::string("\x80\x2e\x01\x00\x02", 5)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int fd = ConnectLoopback(serve_.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    const auto start = Clock::now();
    char byte;
    const ssize_t n = recv(fd, &byte, 1, 0);
    /* Bytes left unread may turn the close into a reset. */
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "recv gave " << n;
    EXPECT_LT(SecondsSince(start), IO_LIMIT_SECONDS);
    close(fd);
  }
  Outcome normal = CurlLogin(true);
  EXPECT_EQ(normal.out, "200") << Describe(normal);
  EXPECT_EQ(serve_.Stop(), 0);
}

/* The service leaves each record in the socket until it is whole: the
** first before it starts the handshake, a later one before OpenSSL reads
** it.  Records that come in pieces must still wake it. */
TEST_F(FrontRun, TlsRecordsThatArriveInPiecesStillComplete) {
  static constexpr int PAUSE_MS = 200;
  Start({}, true);
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX *)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_NE(ctx, nullptr);
  std::unique_ptr<SSL, void (*)(SSL *)> ssl(SSL_new(ctx.get()), SSL_free);
  ASSERT_NE(ssl, nullptr);
  /* What the client writes is caught in memory and sent by hand. */
  auto caught = [](BIO *out) {
    std::string bytes(static_cast<size_t>(BIO_pending(out)), '\0');
    const bool whole = BIO_read(out, bytes.data(), static_cast<int>(bytes.size())) ==
                       static_cast<int>(bytes.size());
    return whole ? bytes : std::string();
  };
  int fd = -1;
  /* The head in two pieces, then the body in two. */
  auto sendInPieces = [&fd](const std::string &record) {
    const size_t cuts[] = {0, 2, 5, 5 + (record.size() - 5) / 2, record.size()};
    for (size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; i++) {
      const size_t size = cuts[i + 1] - cuts[i];
      if (send(fd, record.data() + cuts[i], size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS));
    }
    return true;
  };
  BIO *in = BIO_new(BIO_s_mem()), *out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl.get(), in, out);
  ASSERT_EQ(SSL_set_tlsext_host_name(ssl.get(), "localhost"), 1);
  ASSERT_EQ(SSL_connect(ssl.get()), -1);
  const std::string hello = caught(out);
  ASSERT_GT(hello.size(), 16u);
  ASSERT_EQ(hello[0], '\x16');

  fd = ConnectLoopback(serve_.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(SSL_set_fd(ssl.get(), fd), 1);
  ASSERT_TRUE(sendInPieces(hello));
  ASSERT_EQ(SSL_connect(ssl.get()), 1) << "the handshake did not go on";

  BIO *request = BIO_new(BIO_s_mem());
  ASSERT_NE(request, nullptr);
  SSL_set0_wbio(ssl.get(), request);
  const std::string get = "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(SSL_write(ssl.get(), get.data(), static_cast<int>(get.size())),
            static_cast<int>(get.size()));
  const std::string record = caught(request);
  ASSERT_GT(record.size(), get.size());
  ASSERT_EQ(record[0], '\x17');
  ASSERT_TRUE(sendInPieces(record));
  std::string got;
  char buf[4096];
  while (got.size() < ANSWER_BYTES_MAX) {
    const int n = SSL_read(ssl.get(), buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
  ssl.reset();
  close(fd);
  EXPECT_EQ(serve_.Stop(), 0);
}

/* A connection from 127.0.0.N, bounded as the test's reads are. */
int ConnectFrom(int lastByte, int port) {
  return e2e::ConnectFrom(lastByte, port, IO_LIMIT_SECONDS);
}

/* Closed by the server with nothing said, well before any deadline. */
bool ClosedAtOnce(int fd) {
  char c;
  const auto start = Clock::now();
  return recv(fd, &c, 1, 0) == 0 && SecondsSince(start) < IO_LIMIT_SECONDS;
}

/* Over TLS the held connections are still waiting for their first record,
** before the service holds any TLS state for them: they count all the same. */
TEST_F(FrontRun, ConnectionsPastTheBoundsAreClosedAtOnce) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    Start({"--max-per-peer", "3", "--max-connections", "5", "--header-timeout", "60",
           "--tls-timeout", "60"},
          tls);
    std::vector<int> held;
    for (int i = 0; i < 3; i++) held.push_back(ConnectFrom(2, serve_.port()));
    const int fourth = ConnectFrom(2, serve_.port());
    EXPECT_TRUE(ClosedAtOnce(fourth)) << "a fourth connection from one address was kept";
    close(fourth);
    for (int i = 0; i < 2; i++) held.push_back(ConnectFrom(3, serve_.port()));
    const int sixth = ConnectFrom(4, serve_.port());
    EXPECT_TRUE(ClosedAtOnce(sixth)) << "a sixth connection in all was kept";
    close(sixth);
    for (int fd : held) {
      ASSERT_GE(fd, 0);
      char c;
      EXPECT_TRUE(recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN)
          << "a connection within the bounds was closed";
      close(fd);
    }
    /* Their places are free again once they are gone. */
    const std::string get = "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    std::string answer;
    for (int attempt = 0; attempt < 50 && answer.empty(); attempt++) {
      if (tls) {
        Client c;
        if (c.Open(serve_.port())) answer = c.Get("/healthz");
      } else {
        answer = SendRaw(serve_.port(), get).answer;
      }
      if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_EQ(serve_.Stop(), 0);
  }
}

TEST_F(FrontRun, HealthNeedsNoLoginAndTellsWhenTheDatabaseDoesNotAnswer) {
  Start({}, false);
  const std::string get = "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  Exchange up = SendRaw(serve_.port(), get);
  EXPECT_EQ(up.answer.rfind("HTTP/1.1 200 ", 0), 0u) << up.answer;
  EXPECT_EQ(up.answer.substr(up.answer.size() - 3), "ok\n") << up.answer;
  EXPECT_EQ(SendRaw(serve_.port(), Post("/healthz", "", "Connection: close\r\n"))
                .answer.rfind("HTTP/1.1 404 ", 0),
            0u);

  /* The file and its log wiped under the running service. */
  for (const std::string &path : {box_.db(), box_.db() + "-wal"}) {
    const size_t size = ReadAll(path).size();
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f << std::string(size, '\0');
  }
  Exchange down = SendRaw(serve_.port(), get);
  EXPECT_EQ(down.answer.rfind("HTTP/1.1 503 ", 0), 0u) << down.answer;
  EXPECT_EQ(down.answer.find("SQL"), std::string::npos) << "details in the answer";
  EXPECT_EQ(serve_.Stop(), 0);
}

}  // namespace
