/*
** srvtlsstream.h - the front's TLS stream: OpenSSL reads and writes the
** non-blocking socket itself, and Asio only tells when the socket is ready.
** Asio's own TLS stream keeps two record buffers and a BIO pair for every
** connection (some 80 KiB); here a connection holds only OpenSSL's state,
** whose record buffers an idle connection gives back.
**
** Until the client's first record is whole in the socket's buffer, a
** connection holds no OpenSSL state at all: a client that stalls inside its
** first record costs a socket, not an SSL object and a record buffer.  Each
** later record too is left in the socket until it is whole, so that a
** client stalling inside one never makes OpenSSL hold a record buffer.
**
** Completions always run from the event loop, never inside the call that
** started the operation, as composed operations expect.
*/
#ifndef SRVTLSSTREAM_H
#define SRVTLSSTREAM_H

#include <errno.h>
#include <limits.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <utility>

namespace qexsrv {

class TlsStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;

  /* ctx must outlive the stream. */
  TlsStream(Socket &&socket, SSL_CTX *ctx) : socket_(std::move(socket)), ctx_(ctx) {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
  }
  ~TlsStream() { SSL_free(ssl_); }
  TlsStream(const TlsStream &) = delete;
  TlsStream &operator=(const TlsStream &) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  Socket &next_layer() { return socket_; }

  /* Ends with an error, before any OpenSSL state exists, when the first
  ** record is not a handshake record of a length TLS allows. */
  template <class Handler>
  void async_handshake(Handler &&handler) {
    awaitRecord(true, [h = std::forward<Handler>(handler)](const boost::system::error_code &ec,
                                                           size_t) mutable { h(ec); });
  }
  /* With nothing buffered, waits for a whole record first: OpenSSL would
  ** take a record buffer to wait in, and a slow client would hold it. */
  template <class Buffers, class Handler>
  void async_read_some(const Buffers &buffers, Handler &&handler) {
    boost::asio::mutable_buffer b = firstMutable(buffers);
    if (ssl_ == nullptr || SSL_has_pending(ssl_) == 1) {
      return step(Op::kRead, b.data(), b.size(), std::forward<Handler>(handler));
    }
    awaitRecord(false, [this, b, h = std::forward<Handler>(handler)](
                           const boost::system::error_code &ec, size_t) mutable {
      if (ec) return h(ec, size_t{0});
      step(Op::kRead, b.data(), b.size(), std::move(h));
    });
  }
  /* Completes once read_now may have bytes to give: at once when OpenSSL
  ** holds decrypted bytes already, else when a whole record is in the
  ** socket.  A record OpenSSL has begun (after a key update, say) leaves
  ** the socket amid a record, where only a plain wait makes sense. */
  template <class Handler>
  void async_wait_readable(Handler &&handler) {
    auto done = [h = std::forward<Handler>(handler)](const boost::system::error_code &ec,
                                                     size_t) mutable { h(ec); };
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return complete(std::move(done), {}, 0);
    if (ssl_ != nullptr && SSL_has_pending(ssl_) == 1) {
      socket_.async_wait(
          Socket::wait_read,
          [done = std::move(done)](const boost::system::error_code &ec) mutable { done(ec, 0); });
      return;
    }
    awaitRecord(false, std::move(done));
  }
  /* Reads without waiting into the caller's buffer, which should hold a
  ** whole record's plaintext so that OpenSSL keeps none of it (and with it
  ** no record buffer).  would_block: wait for the socket to be readable;
  ** try_again: wait for it to be writable (OpenSSL answers a key update). */
  size_t read_now(void *data, size_t size, boost::system::error_code &ec) {
    ec = {};
    if (ssl_ == nullptr) {
      ec = boost::asio::error::bad_descriptor;
      return 0;
    }
    if (size == 0) return 0;
    ERR_clear_error();
    const int n =
        SSL_read(ssl_, data, static_cast<int>(std::min(size, static_cast<size_t>(INT_MAX))));
    if (n > 0) return static_cast<size_t>(n);
    const int e = SSL_get_error(ssl_, n);
    ERR_clear_error();
    ec = e == SSL_ERROR_WANT_READ     ? boost::asio::error::would_block
         : e == SSL_ERROR_WANT_WRITE  ? boost::asio::error::try_again
         : e == SSL_ERROR_ZERO_RETURN ? boost::system::error_code(boost::asio::error::eof)
                                      : boost::asio::error::connection_reset;
    return 0;
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers &buffers, Handler &&handler) {
    boost::asio::const_buffer b = firstConst(buffers);
    step(Op::kWrite, const_cast<void *>(b.data()), b.size(), std::forward<Handler>(handler));
  }
  /* Sends close_notify once; the peer's is not waited for. */
  void notifyClose() {
    if (ssl_ != nullptr && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
  }

 private:
  enum class Op { kHandshake, kRead, kWrite };
  enum class Record { kWhole, kPartial, kRefused, kEnded };

  /* A record head: content type, version (2 bytes), length (2 bytes). */
  static constexpr size_t kRecordHeadBytes = 5;
  static constexpr unsigned char kChangeCipherSpecRecord = 20;
  static constexpr unsigned char kHandshakeRecord = 22;
  static constexpr unsigned char kApplicationDataRecord = 23;
  static constexpr unsigned char kRecordVersionMajor = 3;
  /* The longest plaintext record TLS allows; a client's first record is one. */
  static constexpr size_t kMaxPlainRecordBytes = 16384;
  /* The longest protected record: TLS 1.2 allows 2048 bytes over the
  ** plaintext (TLS 1.3 only 256). */
  static constexpr size_t kMaxRecordBytes = kMaxPlainRecordBytes + 2048;

  /* Wakeups in a row that brought no new byte: past this the kernel is
  ** reporting a readiness that is not there, and the connection ends
  ** rather than spin. */
  static constexpr int kMaxIdleWakeups = 16;

  /* Looks at what the client has sent so far without taking it; *need is
  ** the bytes that must be queued before it is worth looking again.  The
  ** first record must be a handshake record; a later one any kind TLS
  ** sends after the handshake has begun. */
  Record peekRecord(bool first, size_t *need, size_t *queuedNow) {
    const int fd = static_cast<int>(socket_.native_handle());
    unsigned char head[kRecordHeadBytes];
    *need = kRecordHeadBytes;
    *queuedNow = 0;
    const ssize_t n = recv(fd, head, sizeof head, MSG_PEEK);
    if (n == 0) return Record::kEnded;
    if (n < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Record::kPartial
                                                                       : Record::kEnded;
    }
    const bool knownType =
        first ? head[0] == kHandshakeRecord
              : head[0] >= kChangeCipherSpecRecord && head[0] <= kApplicationDataRecord;
    if (!knownType) return Record::kRefused;
    if (n >= 2 && head[1] != kRecordVersionMajor) return Record::kRefused;
    *queuedNow = static_cast<size_t>(n);
    if (*queuedNow < kRecordHeadBytes) return peerStillSending(fd);
    const size_t length = (static_cast<size_t>(head[3]) << 8) | head[4];
    if (length == 0 || length > (first ? kMaxPlainRecordBytes : kMaxRecordBytes)) {
      return Record::kRefused;
    }
    *need = kRecordHeadBytes + length;
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) return Record::kEnded;
    *queuedNow = static_cast<size_t>(queued);
    return *queuedNow >= *need ? Record::kWhole : peerStillSending(fd);
  }

  /* A client that has stopped sending before its record is whole can never
  ** finish it. */
  static Record peerStillSending(int fd) {
    struct pollfd p = {fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) < 0) return Record::kEnded;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ? Record::kEnded : Record::kPartial;
  }

  /* The socket reports readable only once need bytes are queued (or the
  ** client is gone): the bytes stay in the kernel, so a plain wait would
  ** wake at once, again and again. */
  void setLowWater(size_t bytes) {
    const int value = static_cast<int>(std::min(bytes, kRecordHeadBytes + kMaxRecordBytes));
    if (value == lowWater_) return;
    if (setsockopt(static_cast<int>(socket_.native_handle()), SOL_SOCKET, SO_RCVLOWAT, &value,
                   sizeof value) == 0) {
      lowWater_ = value;
    }
  }

  /* Completes once a whole record is in the socket; for the first, makes
  ** the OpenSSL state and starts the handshake on it. */
  template <class Handler>
  void awaitRecord(bool first, Handler &&h) {
    size_t need = 0, queued = 0;
    const Record seen = peekRecord(first, &need, &queued);
    idleWakeups_ = queued > lastQueued_ ? 0 : idleWakeups_ + 1;
    lastQueued_ = queued;
    if (seen != Record::kPartial) {
      setLowWater(1);
      idleWakeups_ = 0;
      lastQueued_ = 0;
    }
    switch (seen) {
      case Record::kWhole:
        if (!first) return complete(std::forward<Handler>(h), {}, 0);
        if (!makeSsl()) {
          return complete(std::forward<Handler>(h), boost::asio::error::no_memory, 0);
        }
        return step(Op::kHandshake, nullptr, 0, std::forward<Handler>(h));
      case Record::kPartial:
        if (idleWakeups_ > kMaxIdleWakeups) {
          setLowWater(1);
          return complete(std::forward<Handler>(h), boost::asio::error::connection_aborted, 0);
        }
        setLowWater(need);
        socket_.async_wait(Socket::wait_read, [this, first, h = std::forward<Handler>(h)](
                                                  const boost::system::error_code &ec) mutable {
          if (ec) return complete(std::move(h), ec, 0);
          awaitRecord(first, std::move(h));
        });
        return;
      case Record::kRefused:
        return complete(std::forward<Handler>(h), boost::asio::error::connection_refused, 0);
      case Record::kEnded: return complete(std::forward<Handler>(h), boost::asio::error::eof, 0);
    }
  }

  bool makeSsl() {
    ssl_ = ctx_ != nullptr ? SSL_new(ctx_) : nullptr;
    if (ssl_ != nullptr && SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle())) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (ssl_ != nullptr) SSL_set_accept_state(ssl_);
    return ssl_ != nullptr;
  }

  template <class Buffers>
  static boost::asio::mutable_buffer firstMutable(const Buffers &buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return b;
    }
    return boost::asio::mutable_buffer();
  }
  template <class Buffers>
  static boost::asio::const_buffer firstConst(const Buffers &buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() > 0) return b;
    }
    return boost::asio::const_buffer();
  }

  template <class Handler>
  void complete(Handler &&h, const boost::system::error_code &ec, size_t n) {
    boost::asio::post(socket_.get_executor(),
                      [h = std::forward<Handler>(h), ec, n]() mutable { h(ec, n); });
  }

  template <class Handler>
  void step(Op op, void *data, size_t size, Handler &&h) {
    if (ssl_ == nullptr) {
      return complete(std::forward<Handler>(h), boost::asio::error::bad_descriptor, 0);
    }
    if (op != Op::kHandshake && size == 0) return complete(std::forward<Handler>(h), {}, 0);
    const int want = static_cast<int>(std::min(size, static_cast<size_t>(INT_MAX)));
    ERR_clear_error();
    int n = op == Op::kHandshake ? SSL_do_handshake(ssl_)
            : op == Op::kRead    ? SSL_read(ssl_, data, want)
                                 : SSL_write(ssl_, data, want);
    if (n > 0) {
      return complete(std::forward<Handler>(h), {},
                      op == Op::kHandshake ? 0 : static_cast<size_t>(n));
    }
    const int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      socket_.async_wait(e == SSL_ERROR_WANT_READ ? Socket::wait_read : Socket::wait_write,
                         [this, op, data, size, h = std::forward<Handler>(h)](
                             const boost::system::error_code &ec) mutable {
                           if (ec) return h(ec, size_t{0});
                           step(op, data, size, std::move(h));
                         });
      return;
    }
    ERR_clear_error();
    const boost::system::error_code ec = e == SSL_ERROR_ZERO_RETURN
                                             ? boost::system::error_code(boost::asio::error::eof)
                                             : boost::asio::error::connection_reset;
    complete(std::forward<Handler>(h), ec, 0);
  }

  Socket socket_;
  SSL_CTX *ctx_;
  SSL *ssl_ = nullptr; /* none until the first record is whole */
  int lowWater_ = 1;   /* the socket's SO_RCVLOWAT */
  size_t lastQueued_ = 0;
  int idleWakeups_ = 0;
};

}  // namespace qexsrv

#endif /* SRVTLSSTREAM_H */
