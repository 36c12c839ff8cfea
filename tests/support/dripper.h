/*
** dripper.h - slow clients for loopback tests and measurements: each holds
** one connection to a server (plain or TLS) and sends the head of a request
** one byte at a time, from several loopback source addresses.  A TLS client
** may instead stop inside a record: it sends the head of its first record,
** or of a record after the handshake, and lets the record's body trickle.
** One thread
** drives them all; every loop is bounded in count and in time.
*/
#ifndef QEX_TESTS_SUPPORT_DRIPPER_H
#define QEX_TESTS_SUPPORT_DRIPPER_H

#include <atomic>
#include <thread>
#include <vector>

namespace support {

class Drippers {
 public:
  /* Where a TLS client stops: in the head of its request, or inside a
  ** record it never finishes. */
  enum class Stall { kInHead, kInFirstRecord, kInLaterRecord };

  struct Options {
    int port = 0;
    bool tls = false;
    Stall stall = Stall::kInHead; /* with tls */
    int count = 0;
    int sourceAddresses = 1; /* 127.0.0.2, 127.0.0.3, ... in turn */
    int intervalMs = 3000;   /* between two bytes of one client */
    int maxSeconds = 60;     /* the thread ends by itself after this */
    int maxReconnects = 20;  /* per client, after the server cut it off */
  };

  explicit Drippers(const Options &options);
  ~Drippers(); /* stops the thread and closes every connection */
  Drippers(const Drippers &) = delete;
  Drippers &operator=(const Drippers &) = delete;

  /* Waits until every client has connected and sent its first byte, or
  ** until limitMs has passed; whether they all did. */
  bool WaitAllConnected(int limitMs) const;
  int Open() const { return open_; }
  int Reconnects() const { return reconnects_; }

 private:
  struct Client;
  void Loop();

  Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0}, everConnected_{0}, reconnects_{0};
  std::thread thread_;
};

}  // namespace support

#endif  // QEX_TESTS_SUPPORT_DRIPPER_H
