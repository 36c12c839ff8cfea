/*
** srvfront.h - the event-driven front of qexsrv serve.  One thread accepts
** and reads every connection without blocking, under deadlines for the TLS
** handshake, the whole head and the whole body; only complete requests go
** to the worker pool, and the front writes their answers back.  It knows
** HTTP and TLS, not what a request means: that is the caller's hooks.
*/
#ifndef SRVFRONT_H
#define SRVFRONT_H

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qexsrv {

struct FrontRequest {
  std::string method;
  std::string path; /* the target without its query */
  std::string body;
  std::string peerAddress;
  int peerPort = 0;
};

struct FrontReply {
  int status = 500;
  std::string contentType = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user;    /* for the log line only */
  std::string outcome; /* what the server said the answer came to, for the log line */
  std::string reason;  /* why the server refused or failed, for the log line */
};

struct FrontSettings {
  std::string host;
  int port = 0;
  std::string certFile, keyFile; /* both empty: plain HTTP */
  size_t maxBodyBytes = 0;
  int workers = 1;
  int queuedRequests = 1;
  int headerTimeoutSeconds = 1;
  int bodyTimeoutSeconds = 1;
  int tlsTimeoutSeconds = 1;
  int idleTimeoutSeconds = 1;
  int writeTimeoutSeconds = 1;
  int requestsPerConnection = 1;
  int maxConnections = 1;
  int maxConnectionsPerPeer = 1;
};

/* The front's own state, counted for the caller's metrics; written by the
** front and its workers, readable at any time without a lock. */
struct FrontCounters {
  std::atomic<long> open{0};                        /* connections open */
  std::atomic<long> queued{0};                      /* complete requests waiting for a worker */
  std::atomic<long> answering{0};                   /* requests a worker is answering */
  std::atomic<std::uint64_t> refusedConnections{0}; /* closed at once: --max-connections */
  std::atomic<std::uint64_t> refusedPerPeer{0};     /* closed at once: --max-per-peer */
  std::atomic<std::uint64_t> refusedQueueFull{0};   /* answered 503: the queue was full */
};

struct FrontHooks {
  /* Whether a handler answers method and path; the others are answered
  ** 404 before their body is read. */
  std::function<bool(const std::string &method, const std::string &path)> routes;
  /* Answers a complete request; runs on a worker. */
  std::function<void(const FrontRequest &, FrontReply *)> answer;
  /* The answer to a request the front refuses itself (400, 404, 413, 503). */
  std::function<void(int status, FrontReply *)> refusal;
  /* Once per answer, on the front's thread, before it is written; elapsed
  ** runs from the request's arrival in whole. */
  std::function<void(const FrontRequest &, const FrontReply &, std::chrono::microseconds elapsed)>
      log;
  /* Once, when the listener is bound and signals are taken. */
  std::function<void(int port)> listening;
  /* Lines for the operator (reloads, refusals to reload). */
  std::function<void(const std::string &line)> notice;
  /* Where the front counts its state; null: nowhere. */
  FrontCounters *counters = nullptr;
};

enum class FrontEnd {
  kSignalled,    /* SIGTERM or SIGINT: stopped cleanly */
  kAddressInUse, /* another socket holds the address and port */
  kCannotListen, /* any other failure to listen */
  kBadCertificate,
  kDescriptors, /* the connection bound needs more descriptors than allowed */
};

/* Serves until SIGTERM or SIGINT.  SIGHUP reads the certificate and key
** again; new handshakes use them, connections in flight keep theirs. */
FrontEnd runFront(const FrontSettings &settings, const FrontHooks &hooks, std::string *why);

}  // namespace qexsrv

#endif /* SRVFRONT_H */
