/*
** srvfront.cpp - the front of qexsrv serve, on Asio with Beast's HTTP parser
** and OpenSSL.
**
** One thread runs every connection: a slow client costs a socket and a few
** kilobytes, never a worker.  Each phase has one deadline for the whole of
** it (handshake, head, body, write), so a client that drips bytes is cut
** off at the same time as one that sends nothing.  A raw head is checked
** strictly before Beast parses it.  Workers see only complete requests.
*/
#include "srvfront.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "srvhttphead.h"
#include "srvlimits.h"
#include "srvtlsstream.h"

namespace qexsrv {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using PlainStream = tcp::socket;

/* TLS 1.2 suites: forward secrecy (ECDHE) and AEAD only.  TLS 1.3 suites
** are all of that kind. */
constexpr const char *kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char *kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
/* Key exchange groups, ours first.  Fixed here so that the system's TLS
** settings cannot move them: an ephemeral key lives as long as its
** connection, and a P-384 pair costs some 4 KB where an X25519 pair costs
** a few hundred bytes.  Offering P-384 as well would let a client that
** sends a P-384 share first have it.  Every TLS 1.3 client must support
** P-256, so one that offers neither is refused. */
constexpr const char *kTlsGroups = "X25519:P-256";

/* A fixed set of threads taking complete requests from a bounded queue. */
class WorkerPool {
 public:
  WorkerPool(int workers, int queued) : maxQueued_(static_cast<size_t>(queued)) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~WorkerPool() { shutdown(); }
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  /* false when the queue is full: the caller answers busy at once. */
  bool submit(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || jobs_.size() >= maxQueued_) return false;
    jobs_.push_back(std::move(job));
    hasJob_.notify_one();
    return true;
  }
  void shutdown() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    hasJob_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        hasJob_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable hasJob_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

std::string lastTlsError() {
  unsigned long e = ERR_get_error();
  char buf[256] = {0};
  if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
  return e != 0 ? std::string(": ") + buf : std::string();
}

using TlsContext = std::shared_ptr<SSL_CTX>;

TlsContext makeTlsContext(const FrontSettings &s, std::string *why) {
  ERR_clear_error();
  TlsContext ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (ctx == nullptr) {
    *why = "cannot make a TLS context" + lastTlsError();
    return nullptr;
  }
  SSL_CTX *c = ctx.get();
  bool ok = SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(c, kTls12Ciphers) == 1 &&
            SSL_CTX_set_ciphersuites(c, kTls13Suites) == 1 &&
            SSL_CTX_set1_groups_list(c, kTlsGroups) == 1;
  if (!ok) {
    *why = "cannot set the TLS profile" + lastTlsError();
    return nullptr;
  }
  SSL_CTX_set_options(
      c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  /* An idle connection then holds no record buffers. */
  SSL_CTX_set_mode(c, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                          SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(c, s.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(c, s.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(c) != 1) {
    *why =
        "cannot use the certificate " + s.certFile + " with the key " + s.keyFile + lastTlsError();
    return nullptr;
  }
  return ctx;
}

std::string addressText(const asio::ip::address &a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

class Front;

/* What the front needs of a connection, whatever its stream. */
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;
  virtual void start() = 0;
  /* At stop: ends the connection unless an answer is being made or sent. */
  virtual void stopReading() = 0;
};

class Front {
 public:
  Front(const FrontSettings &s, const FrontHooks &h)
      : settings_(s),
        hooks_(h),
        acceptor_(ioc_),
        retry_(ioc_),
        stopSignals_(ioc_, SIGTERM, SIGINT),
        reloadSignal_(ioc_, SIGHUP),
        pool_(s.workers, s.queuedRequests),
        counters_(h.counters != nullptr ? *h.counters : spare_) {}

  FrontEnd run(std::string *why);

  asio::io_context &ioc() { return ioc_; }
  const FrontSettings &settings() const { return settings_; }
  const FrontHooks &hooks() const { return hooks_; }
  WorkerPool &pool() { return pool_; }
  FrontCounters &counters() { return counters_; }
  bool stopping() const { return stopping_; }
  void closed(Connection *c, const std::string &peer);
  /* Every read of a head passes through here on the front's one thread;
  ** a connection keeps only the bytes it was sent. */
  asio::mutable_buffer readScratch() { return asio::buffer(readScratch_); }

 private:
  bool listen(FrontEnd *end, std::string *why);
  void accept();
  void onAccept(const beast::error_code &ec, tcp::socket socket);
  void waitForSignals();
  void reload();
  void stop();

  const FrontSettings &settings_;
  const FrontHooks &hooks_;
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  asio::signal_set stopSignals_, reloadSignal_;
  TlsContext tls_;
  WorkerPool pool_;
  FrontCounters spare_; /* counted when the caller keeps no counters */
  FrontCounters &counters_;
  bool stopping_ = false;
  std::unordered_set<Connection *> live_;
  std::unordered_map<std::string, int> perPeer_;
  std::vector<char> readScratch_ = std::vector<char>(kHttpReadScratchBytes);
};

template <class Stream>
Stream makeStream(tcp::socket &&socket, SSL_CTX *ctx);
template <>
PlainStream makeStream(tcp::socket &&socket, SSL_CTX *) {
  /* Heads are read only once the socket is ready, and never wait there. */
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  return std::move(socket);
}
template <>
TlsStream makeStream(tcp::socket &&socket, SSL_CTX *ctx) {
  return TlsStream(std::move(socket), ctx);
}

template <class Stream>
class Conn : public Connection {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
  enum class State { kHandshake, kHead, kBody, kAnswering, kWriting, kClosing, kClosed };
  using Parser = http::request_parser<http::string_body>;
  using Response = http::response<http::string_body>;

 public:
  Conn(Front &front, tcp::socket &&socket, TlsContext tls, std::string peer, int peerPort)
      : front_(front),
        tls_(std::move(tls)),
        stream_(makeStream<Stream>(std::move(socket), tls_.get())),
        deadline_(front.ioc()),
        peer_(std::move(peer)),
        peerPort_(peerPort) {}

  void start() override {
    auto self = shared_from_this();
    if constexpr (kTls) {
      state_ = State::kHandshake;
      setDeadline(seconds(front_.settings().tlsTimeoutSeconds));
      stream_.async_handshake([self, this](const beast::error_code &ec) {
        if (ec) return close();
        beginRequest(true);
      });
    } else {
      beginRequest(true);
    }
  }

  void stopReading() override {
    if (state_ == State::kHandshake || state_ == State::kHead || state_ == State::kBody) close();
  }

 private:
  static std::chrono::seconds seconds(int n) { return std::chrono::seconds(n); }
  tcp::socket &lowest() {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  /* One deadline per phase.  Reading a head or a body, reading is ended so
  ** that the read's handler answers 400; in any other phase the connection
  ** just ends. */
  void setDeadline(Clock::duration d) {
    timedOut_ = false;
    deadline_.expires_after(d);
    /* A wait that had already fired when this one was set is stale. */
    const unsigned phase = ++phase_;
    auto self = shared_from_this();
    deadline_.async_wait([self, this, phase](const beast::error_code &ec) {
      if (ec || phase != phase_ || state_ == State::kClosed) return;
      timedOut_ = true;
      if (state_ == State::kHead || state_ == State::kBody) {
        /* Ending the receiving side stops a read whether it is pending now
        ** or about to be started by a composed read; the answer can still
        ** be sent. */
        beast::error_code ignored;
        lowest().shutdown(tcp::socket::shutdown_receive, ignored);
        lowest().cancel(ignored);
      } else {
        close();
      }
    });
  }
  void clearDeadline() {
    ++phase_;
    deadline_.cancel();
  }
  std::string_view buffered() const {
    auto d = buffer_.data();
    return std::string_view(static_cast<const char *>(d.data()), d.size());
  }

  /* The first request's head is due from the start; a kept-alive
  ** connection may idle until the first byte of the next. */
  void beginRequest(bool first) {
    state_ = State::kHead;
    request_ = FrontRequest();
    request_.peerAddress = peer_;
    request_.peerPort = peerPort_;
    parser_.reset();
    /* A kept-alive connection waiting for its next request holds no buffer. */
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    scanned_ = 0;
    headStarted_ = first || buffer_.size() > 0;
    setDeadline(seconds(headStarted_ ? front_.settings().headerTimeoutSeconds
                                     : front_.settings().idleTimeoutSeconds));
    if (buffer_.size() > 0) return examineHead();
    readMore();
  }

  template <class Handler>
  void waitReadable(Handler &&h) {
    if constexpr (kTls) {
      stream_.async_wait_readable(std::forward<Handler>(h));
    } else {
      stream_.async_wait(tcp::socket::wait_read, std::forward<Handler>(h));
    }
  }
  size_t readNow(asio::mutable_buffer into, beast::error_code &ec) {
    if constexpr (kTls) {
      return stream_.read_now(into.data(), into.size(), ec);
    } else {
      return stream_.read_some(into, ec);
    }
  }

  /* Waits until the client has sent something, then hands it to got(ec,
  ** bytes) from the front's scratch buffer; the bytes are valid only
  ** during the call.  A connection waiting here holds no buffer of its own. */
  template <class Got>
  void readArrived(Got got) {
    auto self = shared_from_this();
    waitReadable([self, this, got = std::move(got)](const beast::error_code &ec) mutable {
      if (ec) return got(ec, std::string_view());
      takeArrived(std::move(got));
    });
  }
  template <class Got>
  void takeArrived(Got got) {
    const asio::mutable_buffer scratch = front_.readScratch();
    beast::error_code ec;
    const size_t n = readNow(scratch, ec);
    if (ec == asio::error::would_block) return readArrived(std::move(got));
    if (ec == asio::error::try_again) {
      auto self = shared_from_this();
      lowest().async_wait(tcp::socket::wait_write,
                          [self, this, got = std::move(got)](const beast::error_code &e) mutable {
                            if (e) return got(e, std::string_view());
                            takeArrived(std::move(got));
                          });
      return;
    }
    got(ec, std::string_view(static_cast<const char *>(scratch.data()), n));
  }

  void readMore() {
    readArrived([this](const beast::error_code &ec, std::string_view got) { onRead(ec, got); });
  }

  void onRead(const beast::error_code &ec, std::string_view got) {
    if (state_ != State::kHead) return;
    if (!got.empty()) {
      const asio::mutable_buffer to = buffer_.prepare(got.size());
      std::memcpy(to.data(), got.data(), got.size());
      buffer_.commit(got.size());
    }
    /* Bytes that arrived as the deadline passed do not buy more time. */
    if (timedOut_) return buffer_.size() > 0 ? refuse(400) : close();
    if (ec) return close();
    if (!headStarted_) {
      headStarted_ = true;
      setDeadline(seconds(front_.settings().headerTimeoutSeconds));
    }
    examineHead();
  }

  void examineHead() {
    const std::string_view bytes = buffered();
    size_t headBytes = 0;
    const HeadScan scan = scanHead(bytes, scanned_, &headBytes);
    scanned_ = bytes.size();
    if (scan == HeadScan::kBad) return refuse(400);
    if (scan == HeadScan::kIncomplete) {
      if (bytes.size() > kHttpMaxHeadBytes) return refuse(400);
      return readMore();
    }
    std::string why;
    if (headBytes > kHttpMaxHeadBytes || !checkHead(bytes.substr(0, headBytes), &why)) {
      return refuse(400);
    }
    parser_ = std::make_unique<Parser>();
    parser_->header_limit(static_cast<std::uint32_t>(kHttpMaxHeadBytes));
    parser_->body_limit(front_.settings().maxBodyBytes);
    parser_->eager(false);
    beast::error_code ec;
    const size_t used = parser_->put(asio::buffer(bytes.data(), headBytes), ec);
    buffer_.consume(used);
    if (ec == http::error::body_limit) return refuse(413);
    if (ec || !parser_->is_header_done()) return refuse(400);
    const auto &head = parser_->get();
    request_.method = std::string(head.method_string());
    const std::string_view target = head.target();
    request_.path = std::string(target.substr(0, target.find('?')));
    keepAlive_ = head.keep_alive();
    if (!front_.hooks().routes(request_.method, request_.path)) return refuse(404);
    if (parser_->is_done()) return dispatch();
    state_ = State::kBody;
    setDeadline(seconds(front_.settings().bodyTimeoutSeconds));
    readBody(equalsNoCase(head[http::field::expect], "100-continue"));
  }

  void readBody(bool sayContinue) {
    auto self = shared_from_this();
    if (sayContinue) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self, this](const beast::error_code &ec, size_t) {
                          if (ec) return close();
                          readBody(false);
                        });
      return;
    }
    http::async_read(stream_, buffer_, *parser_, [self, this](const beast::error_code &ec, size_t) {
      if (state_ != State::kBody) return;
      if (ec == http::error::body_limit) return refuse(413);
      if (timedOut_) return refuse(400);
      if (ec) return close();
      dispatch();
    });
  }

  void dispatch() {
    state_ = State::kAnswering;
    clearDeadline();
    request_.body = std::move(parser_->get().body());
    started_ = Clock::now();
    std::shared_ptr<Connection> self = shared_from_this();
    auto guard = asio::make_work_guard(front_.ioc());
    FrontCounters &counted = front_.counters();
    /* Counted before it can be taken, so the gauge never goes below zero. */
    counted.queued++;
    const bool queued = front_.pool().submit([self, guard, this, &counted]() mutable {
      counted.queued--;
      counted.answering++;
      FrontReply reply;
      try {
        front_.hooks().answer(request_, &reply);
      } catch (const std::exception &) {
        reply = FrontReply();
        front_.hooks().refusal(500, &reply);
      }
      counted.answering--;
      asio::post(front_.ioc(), [self = std::move(self), reply = std::move(reply), this]() mutable {
        answer(std::move(reply), false);
      });
      guard.reset();
    });
    if (!queued) {
      counted.queued--;
      counted.refusedQueueFull++;
      refuse(503);
    }
  }

  /* An answer of the front itself; the connection ends after it, but for a
  ** 404 whose request was read whole. */
  void refuse(int status) {
    FrontReply reply;
    reply.status = status;
    front_.hooks().refusal(status, &reply);
    started_ = Clock::now();
    const bool whole = parser_ != nullptr && parser_->is_done();
    answer(std::move(reply), !(status == 404 && whole));
  }

  void answer(FrontReply reply, bool closeAfter) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_);
    front_.hooks().log(request_, reply, elapsed);
    const FrontSettings &s = front_.settings();
    /* A request not understood leaves the rest of the stream in doubt. */
    const bool keep = keepAlive_ && !closeAfter && reply.status != 400 && !front_.stopping() &&
                      ++served_ < s.requestsPerConnection;
    response_ = std::make_unique<Response>(static_cast<http::status>(reply.status), 11);
    response_->set(http::field::content_type, reply.contentType);
    for (const auto &h : reply.headers) response_->set(h.first, h.second);
    if (keep) {
      response_->set(http::field::keep_alive,
                     "timeout=" + std::to_string(s.idleTimeoutSeconds) +
                         ", max=" + std::to_string(s.requestsPerConnection));
    }
    response_->keep_alive(keep);
    response_->body() = std::move(reply.body);
    response_->prepare_payload();
    state_ = State::kWriting;
    setDeadline(seconds(s.writeTimeoutSeconds));
    auto self = shared_from_this();
    http::async_write(stream_, *response_, [self, this, keep](const beast::error_code &ec, size_t) {
      response_.reset();
      if (ec) return close();
      if (keep && !front_.stopping()) return beginRequest(false);
      finish();
    });
  }

  /* Ends the connection so that the answer just written is read, not
  ** lost to a reset: the unread rest of the request is drained for a short
  ** while first. */
  void finish() {
    state_ = State::kClosing;
    setDeadline(std::chrono::milliseconds(kHttpLingerMilliseconds));
    if constexpr (kTls) stream_.notifyClose();
    beast::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_send, ignored);
    drain();
  }

  void drain() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    readArrived([this](const beast::error_code &ec, std::string_view got) {
      drained_ += got.size();
      if (ec || drained_ > kHttpMaxLingerBytes) return close();
      drain();
    });
  }

  void close() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    deadline_.cancel();
    beast::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
    front_.closed(this, peer_);
  }

  Front &front_;
  TlsContext tls_; /* the context this connection started with */
  Stream stream_;
  asio::steady_timer deadline_;
  unsigned phase_ = 0;
  bool timedOut_ = false;
  std::string peer_;
  int peerPort_;
  State state_ = State::kHead;
  beast::flat_buffer buffer_;
  size_t scanned_ = 0;
  bool headStarted_ = false;
  bool keepAlive_ = false;
  int served_ = 0;
  size_t drained_ = 0;
  /* Made only once a head is whole and while an answer is written: a
  ** connection still sending its head holds neither. */
  std::unique_ptr<Parser> parser_;
  std::unique_ptr<Response> response_;
  FrontRequest request_;
  Clock::time_point started_;
};

void Front::closed(Connection *c, const std::string &peer) {
  live_.erase(c);
  counters_.open = static_cast<long>(live_.size());
  auto it = perPeer_.find(peer);
  if (it != perPeer_.end() && --it->second <= 0) perPeer_.erase(it);
}

bool Front::listen(FrontEnd *end, std::string *why) {
  beast::error_code ec;
  const std::string where =
      (settings_.host.find(':') != std::string::npos ? "[" + settings_.host + "]"
                                                     : settings_.host) +
      ":" + std::to_string(settings_.port);
  tcp::resolver resolver(ioc_);
  auto found = resolver.resolve(settings_.host, std::to_string(settings_.port),
                                tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    *why = "cannot resolve " + settings_.host + ": " + ec.message();
    *end = FrontEnd::kCannotListen;
    return false;
  }
  const tcp::endpoint at = found.begin()->endpoint();
  acceptor_.open(at.protocol(), ec);
  /* SO_REUSEADDR only: a restart may bind over old connections, but never
  ** beside a live listener (no SO_REUSEPORT). */
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (ec == asio::error::address_in_use) {
    *why = "address " + where + " is already in use";
    *end = FrontEnd::kAddressInUse;
    return false;
  }
  if (!ec) acceptor_.listen(kHttpListenBacklog, ec);
  if (ec) {
    *why = "cannot listen on " + where + ": " + ec.message();
    *end = FrontEnd::kCannotListen;
    return false;
  }
  return true;
}

void Front::accept() {
  acceptor_.async_accept(
      [this](const beast::error_code &ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Front::onAccept(const beast::error_code &ec, tcp::socket socket) {
  if (stopping_ || !acceptor_.is_open()) return;
  if (ec) {
    /* Out of descriptors, say: try again shortly rather than spin. */
    retry_.expires_after(std::chrono::milliseconds(kHttpAcceptRetryMilliseconds));
    retry_.async_wait([this](const beast::error_code &e) {
      if (!e && !stopping_) accept();
    });
    return;
  }
  beast::error_code peerError;
  const tcp::endpoint remote = socket.remote_endpoint(peerError);
  if (!peerError) {
    const std::string peer = addressText(remote.address());
    int &fromPeer = perPeer_[peer];
    const bool full = static_cast<int>(live_.size()) >= settings_.maxConnections;
    if (full || fromPeer >= settings_.maxConnectionsPerPeer) {
      (full ? counters_.refusedConnections : counters_.refusedPerPeer)++;
      if (fromPeer == 0) perPeer_.erase(peer);
      socket.close(peerError); /* refused at once: nothing read, nothing queued */
    } else {
      socket.set_option(tcp::no_delay(true), peerError);
      std::shared_ptr<Connection> c;
      if (tls_ != nullptr) {
        c = std::make_shared<Conn<TlsStream>>(*this, std::move(socket), tls_, peer, remote.port());
      } else {
        c = std::make_shared<Conn<PlainStream>>(*this, std::move(socket), nullptr, peer,
                                                remote.port());
      }
      ++fromPeer;
      live_.insert(c.get());
      counters_.open = static_cast<long>(live_.size());
      c->start();
    }
  }
  accept();
}

void Front::waitForSignals() {
  stopSignals_.async_wait([this](const beast::error_code &ec, int) {
    if (!ec) stop();
  });
  reloadSignal_.async_wait([this](const beast::error_code &ec, int) {
    if (ec) return;
    reload();
    if (!stopping_) waitForSignals();
  });
}

void Front::reload() {
  if (tls_ == nullptr) {
    hooks_.notice("qexsrv: SIGHUP: serving plain HTTP, no certificate to reload");
    return;
  }
  std::string why;
  TlsContext fresh = makeTlsContext(settings_, &why);
  if (fresh == nullptr) {
    hooks_.notice("qexsrv: SIGHUP: " + why + "; the certificate in use is kept");
    return;
  }
  tls_ = std::move(fresh);
  hooks_.notice("qexsrv: SIGHUP: reloaded the certificate " + settings_.certFile + " and the key " +
                settings_.keyFile);
}

void Front::stop() {
  stopping_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
  reloadSignal_.cancel(ignored);
  stopSignals_.cancel(ignored);
  std::vector<Connection *> now(live_.begin(), live_.end());
  for (Connection *c : now) c->stopReading();
}

/* Enough descriptors for the connection bound and the server's own files. */
bool raiseDescriptorLimit(int connections, std::string *why) {
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return true;
  const rlim_t need = static_cast<rlim_t>(connections) + kHttpSpareDescriptors;
  if (lim.rlim_cur >= need) return true;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= need ? need : lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur >= need) return true;
  *why = std::to_string(connections) + " connections (--max-connections) need " +
         std::to_string(static_cast<unsigned long long>(need)) +
         " file descriptors; this process may open " +
         std::to_string(static_cast<unsigned long long>(lim.rlim_cur));
  return false;
}

FrontEnd Front::run(std::string *why) {
  if (!raiseDescriptorLimit(settings_.maxConnections, why)) return FrontEnd::kDescriptors;
  if (!settings_.certFile.empty()) {
    tls_ = makeTlsContext(settings_, why);
    if (tls_ == nullptr) return FrontEnd::kBadCertificate;
  }
  FrontEnd failed = FrontEnd::kCannotListen;
  if (!listen(&failed, why)) return failed;
  waitForSignals();
  accept();
  beast::error_code ec;
  hooks_.listening(acceptor_.local_endpoint(ec).port());
  ioc_.run();
  pool_.shutdown();
  return FrontEnd::kSignalled;
}

}  // namespace

FrontEnd runFront(const FrontSettings &settings, const FrontHooks &hooks, std::string *why) {
  /* OpenSSL writes the sockets itself: a peer gone must be an error, not a signal. */
  signal(SIGPIPE, SIG_IGN);
  Front front(settings, hooks);
  return front.run(why);
}

}  // namespace qexsrv
