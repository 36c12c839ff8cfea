/*
** srvhttp.cpp - qexsrv serve: the HTTP(S) front of the server.
**
** The server answers one request at a time, so every call into it holds one
** lock; the worker pool bounds connections, the lock wait bounds a request's
** stay, and the statement budget bounds its work.
*/
#include "srvhttp.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "qexsrv.h"
#include "srvrights.h"

namespace qexsrv {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr size_t kErrorBytes = 512;
constexpr size_t kTimeTextBytes = 32;
constexpr size_t kOutcomeBytes = 16;

/* A fixed set of workers and a bounded queue of accepted connections; when
** the queue is full the accepting thread waits, and the kernel's backlog
** holds the rest. */
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(int workers, int queued) : maxQueued_(static_cast<size_t>(queued)) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mu_);
    hasRoom_.wait(lock, [this] { return jobs_.size() < maxQueued_ || stopping_; });
    jobs_.push_back(std::move(fn));
    hasJob_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    hasJob_.notify_all();
    hasRoom_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mu_);
        hasJob_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
        hasRoom_.notify_one();
      }
      fn();
    }
  }

  size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable hasJob_, hasRoom_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

/* What the handler learnt about the request, for its log line. */
struct RequestNote {
  std::string user;
  std::string outcome; /* what the server said the answer came to */
  std::chrono::steady_clock::time_point start;
  bool started = false;
};
thread_local RequestNote tNote;


std::string utcNow() {
  time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[kTimeTextBytes];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

const char *kindOf(const std::string &path) {
  if (path == kPathSoap) return "statement";
  if (path == kPathLogin) return "login";
  if (path == kPathLogout) return "logout";
  return "other";
}

/* Log values are names and addresses; keep them on one line. */
std::string oneLine(const std::string &text) {
  std::string out;
  for (unsigned char c : text) out += (c < 0x20 || c == 0x7f || c == ' ') ? '?' : char(c);
  return out.empty() ? "-" : out;
}

/* The reason of an HTTP status as the log and the error bodies give it. */
const char *reasonOf(int status) {
  switch (status) {
    case 200: return "ok";
    case 400: return "bad-request";
    case 401: return "refused";
    case 404: return "not-found";
    case 405: return "method-not-allowed";
    case 408: return "timeout";
    case 413: return "too-large";
    case 414: return "uri-too-long";
    case 429: return "throttled";
    case 503: return "busy";
    default: return status >= 500 ? "server-error" : "error";
  }
}

void wipe(std::string &s) {
  if (!s.empty()) sodium_memzero(&s[0], s.size());
  s.clear();
}

class Service {
 public:
  Service(QSRV_Server *server, const ServeSettings &settings)
      : server_(server), settings_(settings) {}

  void install(httplib::Server &svr) {
    svr.set_pre_routing_handler([](const httplib::Request &, httplib::Response &) {
      tNote = RequestNote();
      tNote.start = std::chrono::steady_clock::now();
      tNote.started = true;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.Post(kPathSoap, [this](const httplib::Request &q, httplib::Response &r) { soap(q, r); });
    svr.Post(kPathLogin, [this](const httplib::Request &q, httplib::Response &r) { login(q, r); });
    svr.Post(kPathLogout,
             [this](const httplib::Request &q, httplib::Response &r) { logout(q, r); });
    svr.set_error_handler([](const httplib::Request &, httplib::Response &r) {
      if (r.body.empty()) r.set_content(std::string(reasonOf(r.status)) + "\n", "text/plain");
    });
    svr.set_logger([this](const httplib::Request &q, const httplib::Response &r) { log(q, r); });
  }

 private:
  void soap(const httplib::Request &req, httplib::Response &res) {
    if (req.body.find('\0') != std::string::npos) return refuse(res, 400, QSRV_ERR_REQUEST);
    std::unique_lock<std::timed_mutex> lock(serverMu_, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(settings_.serverWaitSeconds))) {
      return refuse(res, 503, QSRV_ERR_MEMORY);
    }
    char *answer = nullptr;
    char user[kMaxNameBytes + 1] = {0};
    char outcome[kOutcomeBytes] = {0};
    int rc = QSRV_HandleFrom(server_, req.body.c_str(), req.remote_addr.c_str(), &answer, user,
                             sizeof user, outcome, sizeof outcome);
    lock.unlock();
    tNote.user = user;
    tNote.outcome = outcome;
    if (rc == QSRV_OK && answer != nullptr) {
      res.status = 200;
      res.set_header(kStatusHeader, std::to_string(rc));
      res.set_content(answer, "text/xml; charset=utf-8");
    } else {
      refuse(res, httpStatusOf(rc), rc);
    }
    if (answer != nullptr) QSRV_Free(answer);
  }

  void login(const httplib::Request &req, httplib::Response &res) {
    if (req.body.size() > kMaxLoginBodyBytes) return refuse(res, 413, QSRV_ERR_REQUEST);
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("user") ||
        !body.contains("password") || !body["user"].is_string() ||
        !body["password"].is_string()) {
      return refuse(res, 400, QSRV_ERR_REQUEST);
    }
    std::string user = body["user"].get<std::string>();
    std::string password = body["password"].get<std::string>();
    wipe(body["password"].get_ref<std::string &>());
    tNote.user = user;
    char *token = nullptr;
    unsigned rights = 0;
    long long expires = 0;
    long wait = 0;
    int rc;
    {
      std::unique_lock<std::timed_mutex> lock(serverMu_, std::defer_lock);
      if (!lock.try_lock_for(std::chrono::seconds(settings_.serverWaitSeconds))) {
        wipe(password);
        return refuse(res, 503, QSRV_ERR_MEMORY);
      }
      rc = QSRV_LoginFromRights(server_, user.c_str(), password.c_str(),
                                req.remote_addr.c_str(), 0, &token, &rights, &expires, &wait);
    }
    wipe(password);
    if (rc == QSRV_ERR_THROTTLED) {
      res.set_header("Retry-After", std::to_string(wait));
      return refuse(res, 429, QSRV_ERR_SESSION);
    }
    if (rc != QSRV_OK || token == nullptr) {
      if (token != nullptr) QSRV_Free(token);
      return refuse(res, httpStatusOf(rc), rc);
    }
    /* mayAddSystems stays for clients that know no list of rights. */
    nlohmann::json answer = {{"user", user}, {"token", token}, {"expires", expires},
                             {"mayAddSystems", (rights & QSRV_RIGHT_ADD) != 0},
                             {"rights", qexsrv::rightNames(rights)}};
    sodium_memzero(token, strlen(token));
    QSRV_Free(token);
    std::string text = answer.dump();
    wipe(answer["token"].get_ref<std::string &>());
    res.set_header(kStatusHeader, std::to_string(QSRV_OK));
    res.set_content(text, "application/json");
    wipe(text);
  }

  void logout(const httplib::Request &req, httplib::Response &res) {
    if (req.body.size() > kMaxLoginBodyBytes) return refuse(res, 413, QSRV_ERR_REQUEST);
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("token") ||
        !body["token"].is_string()) {
      return refuse(res, 400, QSRV_ERR_REQUEST);
    }
    std::string token = body["token"].get<std::string>();
    wipe(body["token"].get_ref<std::string &>());
    int rc;
    {
      std::unique_lock<std::timed_mutex> lock(serverMu_, std::defer_lock);
      if (!lock.try_lock_for(std::chrono::seconds(settings_.serverWaitSeconds))) {
        wipe(token);
        return refuse(res, 503, QSRV_ERR_MEMORY);
      }
      rc = QSRV_Logout(server_, token.c_str());
    }
    wipe(token);
    if (rc != QSRV_OK) return refuse(res, httpStatusOf(rc), rc);
    res.set_header(kStatusHeader, std::to_string(QSRV_OK));
    res.set_content("{}", "application/json");
  }

  static int httpStatusOf(int rc) {
    switch (rc) {
      case QSRV_OK: return 200;
      case QSRV_ERR_REQUEST: return 400;
      case QSRV_ERR_SESSION: return 401;
      case QSRV_ERR_MEMORY:
      case QSRV_ERR_BUSY: return 503;
      default: return 500;
    }
  }

  static void refuse(httplib::Response &res, int httpStatus, int rc) {
    res.status = httpStatus;
    res.set_header(kStatusHeader, std::to_string(rc));
    res.set_content(std::string(reasonOf(httpStatus)) + "\n", "text/plain");
  }

  void log(const httplib::Request &req, const httplib::Response &res) {
    long long ms = -1;
    if (tNote.started) {
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - tNote.start)
               .count();
    }
    std::string line = utcNow() + " peer=" + oneLine(req.remote_addr) + ":" +
                       std::to_string(req.remote_port) + " user=" + oneLine(tNote.user) +
                       " kind=" + kindOf(req.path) + " status=" + std::to_string(res.status) +
                       " outcome=" + outcomeOf(res) + " ms=" +
                       (ms >= 0 ? std::to_string(ms) : std::string("-"));
    tNote = RequestNote();
    std::lock_guard<std::mutex> lock(logMu_);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  static std::string outcomeOf(const httplib::Response &res) {
    if (res.status == 200 && !tNote.outcome.empty()) return tNote.outcome;
    if (res.status == 200) {
      return res.body.find("<soap:Fault") != std::string::npos ? "fault" : "ok";
    }
    return reasonOf(res.status);
  }

  QSRV_Server *server_;
  const ServeSettings &settings_;
  std::timed_mutex serverMu_;
  std::mutex logMu_;
};

/* Stops the listener once SIGTERM or SIGINT arrives; the signals are blocked
** in every thread so only this one takes them. */
class StopOnSignal {
 public:
  explicit StopOnSignal(httplib::Server &svr) : svr_(svr) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] { watch(); });
  }
  ~StopOnSignal() {
    done_ = true;
    thread_.join();
  }
  bool signalled() const { return signalled_; }

 private:
  void watch() {
    const struct timespec poll = {0, kHttpStopPollMilliseconds * 1000000L};
    while (!done_) {
      if (sigtimedwait(&set_, nullptr, &poll) > 0) signalled_ = true;
      /* Repeated: a signal before the listener runs would be lost. */
      if (signalled_) svr_.stop();
    }
  }

  httplib::Server &svr_;
  sigset_t set_;
  std::atomic<bool> done_{false}, signalled_{false};
  std::thread thread_;
};

std::string urlOf(const ServeSettings &s, int port) {
  std::string host = s.listen.host.find(':') != std::string::npos ? "[" + s.listen.host + "]"
                                                                   : s.listen.host;
  return std::string(s.certFile.empty() ? "http" : "https") + "://" + host + ":" +
         std::to_string(port);
}

int run(QSRV_Server *server, httplib::Server &svr, const ServeSettings &settings) {
  Service service(server, settings);
  service.install(svr);
  svr.set_payload_max_length(settings.maxBodyBytes);
  svr.set_read_timeout(settings.headerTimeoutSeconds, 0);
  svr.set_write_timeout(kHttpWriteTimeoutSeconds, 0);
  svr.set_keep_alive_timeout(settings.idleTimeoutSeconds);
  svr.set_keep_alive_max_count(kHttpRequestsPerConnection);
  svr.set_tcp_nodelay(true);
  svr.new_task_queue = [&settings] {
    return new BoundedPool(settings.workers, settings.queuedConnections);
  };

  StopOnSignal stopper(svr);
  int port = settings.listen.port;
  if (port == 0) {
    port = svr.bind_to_any_port(settings.listen.host);
    if (port < 0) port = 0;
  } else if (!svr.bind_to_port(settings.listen.host, port)) {
    port = 0;
  }
  if (port == 0) {
    std::fprintf(stderr, "qexsrv: cannot listen on %s:%d\n", settings.listen.host.c_str(),
                 settings.listen.port);
    return kExitFailed;
  }
  if (settings.certFile.empty() && !isLoopbackHost(settings.listen.host)) {
    std::fprintf(stderr,
                 "qexsrv: WARNING: serving plain HTTP on a network address; passwords and "
                 "session tokens travel in clear\n");
  }
  std::fprintf(stderr, "qexsrv: serving %s (database %s)\n", urlOf(settings, port).c_str(),
               QSRV_Path(server));
  std::fflush(stderr);
  svr.listen_after_bind();
  std::fprintf(stderr, "qexsrv: stopped%s\n", stopper.signalled() ? " on a signal" : "");
  return stopper.signalled() ? kExitOk : kExitFailed;
}

}  // namespace

bool parseListenAddress(const std::string &text, ListenAddress *out, std::string *error) {
  auto fail = [error](const char *why) {
    if (error != nullptr) *error = why;
    return false;
  };
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("give the address as ADDR:PORT");
  std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return fail("an IPv6 address goes in brackets");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return fail("an IPv6 address goes in brackets: [ADDR]:PORT");
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return fail("the port is a number from 0 to 65535");
  int p = std::stoi(port);
  if (p > 65535) return fail("the port is a number from 0 to 65535");
  out->host = host;
  out->port = p;
  return true;
}

bool isLoopbackHost(const std::string &host) {
  if (host == "localhost") return true;
  unsigned char v4[4], v6[16];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(v6, loop, sizeof loop) == 0;
  }
  return false;
}

bool checkServeSettings(const ServeSettings &s, std::string *error) {
  auto fail = [error](const std::string &why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (s.certFile.empty() != s.keyFile.empty())
    return fail("--tls-cert and --tls-key go together");
  if (s.certFile.empty() && !isLoopbackHost(s.listen.host) && !s.insecurePlainHttp)
    return fail("serving " + s.listen.host +
                " needs TLS (--tls-cert and --tls-key); only loopback addresses may be served "
                "in plain HTTP without --insecure-plain-http");
  if (s.workers < 1 || s.queuedConnections < 1 || s.maxBodyBytes < 1)
    return fail("the worker pool, the queue and the body size must be at least 1");
  return true;
}

int serve(const ServeSettings &settings) {
  std::string why;
  if (!checkServeSettings(settings, &why)) {
    std::fprintf(stderr, "qexsrv: %s\n", why.c_str());
    return kExitFailed;
  }
  char err[kErrorBytes] = {0};
  int created = 0;
  QSRV_Server *server = nullptr;
  if (QSRV_Open(settings.db.empty() ? nullptr : settings.db.c_str(), &server, &created, err,
                sizeof err) != QSRV_OK) {
    std::fprintf(stderr, "qexsrv: cannot open the database: %s\n", err);
    return kExitFailed;
  }
  if (created != 0) {
    std::fprintf(stderr, "qexsrv: created %s with the demo topology\n", QSRV_Path(server));
  }
  QSRV_SetLoginWait(server, settings.loginWaitSeconds);
  int rc;
  if (settings.certFile.empty()) {
    httplib::Server svr;
    rc = run(server, svr, settings);
  } else {
    httplib::SSLServer svr(settings.certFile.c_str(), settings.keyFile.c_str());
    if (!svr.is_valid()) {
      std::fprintf(stderr, "qexsrv: cannot use the certificate %s with the key %s\n",
                   settings.certFile.c_str(), settings.keyFile.c_str());
      rc = kExitFailed;
    } else {
      rc = run(server, svr, settings);
    }
  }
  QSRV_Close(server);
  return rc;
}

}  // namespace qexsrv
