/*
** srvtlsstream.h - the front's TLS stream: OpenSSL reads and writes the
** non-blocking socket itself, and Asio only tells when the socket is ready.
** Asio's own TLS stream keeps two record buffers and a BIO pair for every
** connection (some 80 KiB); here a connection holds only OpenSSL's state,
** whose record buffers an idle connection gives back.
**
** Completions always run from the event loop, never inside the call that
** started the operation, as composed operations expect.
*/
#ifndef SRVTLSSTREAM_H
#define SRVTLSSTREAM_H

#include <limits.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <utility>

namespace qexsrv {

class TlsStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;

  TlsStream(Socket &&socket, SSL_CTX *ctx) : socket_(std::move(socket)), ssl_(SSL_new(ctx)) {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    if (ssl_ != nullptr && SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle())) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (ssl_ != nullptr) SSL_set_accept_state(ssl_);
  }
  ~TlsStream() { SSL_free(ssl_); }
  TlsStream(const TlsStream &) = delete;
  TlsStream &operator=(const TlsStream &) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  Socket &next_layer() { return socket_; }

  template <class Handler>
  void async_handshake(Handler &&handler) {
    step(Op::kHandshake, nullptr, 0,
         [h = std::forward<Handler>(handler)](const boost::system::error_code &ec, size_t) mutable {
           h(ec);
         });
  }
  /* With nothing buffered, waits for the socket first: OpenSSL would take
  ** a record buffer to wait in, and a slow client would hold it. */
  template <class Buffers, class Handler>
  void async_read_some(const Buffers &buffers, Handler &&handler) {
    boost::asio::mutable_buffer b = firstMutable(buffers);
    if (ssl_ == nullptr || SSL_has_pending(ssl_) == 1) {
      return step(Op::kRead, b.data(), b.size(), std::forward<Handler>(handler));
    }
    socket_.async_wait(Socket::wait_read, [this, b, h = std::forward<Handler>(handler)](
                                              const boost::system::error_code &ec) mutable {
      if (ec) return h(ec, size_t{0});
      step(Op::kRead, b.data(), b.size(), std::move(h));
    });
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
  SSL *ssl_;
};

}  // namespace qexsrv

#endif /* SRVTLSSTREAM_H */
