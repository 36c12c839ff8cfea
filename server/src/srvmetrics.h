/*
** srvmetrics.h - the counters of qexsrv serve and their one writer, the
** text a metrics scraper reads.  Every count is an atomic: recording one
** takes no lock, and a scrape never holds up a request.  Label values come
** from the fixed sets below only, never from a request (no user, node or
** token can reach a name or a label).
*/
#ifndef SRVMETRICS_H
#define SRVMETRICS_H

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "srvfront.h"

namespace qexsrv {

/* Content-Type of the exposition text. */
constexpr const char *kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

/* What a request was, by its path; the log line names it the same way. */
enum class RequestKind { kLogin, kLogout, kStatement, kHealth, kMetrics, kSession, kOther };
constexpr size_t kRequestKinds = 7;
const char *kindName(RequestKind kind);

/* The HTTP statuses the service answers; any other is counted as "other". */
constexpr int kCountedStatuses[] = {200, 400, 401, 404, 413, 429, 500, 503};
constexpr size_t kStatusSlots = sizeof kCountedStatuses / sizeof kCountedStatuses[0] + 1;

/* Upper bounds of the latency buckets, in microseconds, rising; +Inf follows. */
constexpr std::int64_t kLatencyBucketMicros[] = {1000,    5000,     10000,   25000,   50000,
                                                 100000,  250000,   500000,  1000000, 2500000,
                                                 5000000, 10000000, 30000000};
constexpr size_t kLatencyBuckets = sizeof kLatencyBucketMicros / sizeof kLatencyBucketMicros[0] + 1;

class Metrics {
 public:
  /* databasePath: the file whose size (with its write-ahead log) is told. */
  explicit Metrics(std::string databasePath);
  Metrics(const Metrics &) = delete;
  Metrics &operator=(const Metrics &) = delete;

  /* Once per answer, however it was made: the front's refusals too. */
  void recordAnswer(RequestKind kind, int status, std::chrono::microseconds elapsed);
  /* A login refused for its user and password (not for its form). */
  void recordLoginFailure();
  /* A login refused unheard because its user or peer must wait. */
  void recordLoginThrottled();
  /* A request answered busy because the server stayed taken too long. */
  void recordServerWait();

  /* The front's own counts (connections, queue, refusals at its bounds). */
  FrontCounters *front() { return &front_; }

  /* The whole exposition, every metric and every label set, zeros too. */
  std::string exposition() const;

 private:
  using Count = std::atomic<std::uint64_t>;
  /* Answers by kind, status and latency bucket, read once per scrape. */
  struct AnswerCounts {
    std::uint64_t n[kRequestKinds][kStatusSlots][kLatencyBuckets];
  };
  static size_t statusSlot(int status);
  void writeRequests(const AnswerCounts &counts, std::string *out) const;
  void writeLatency(const AnswerCounts &counts, std::string *out) const;
  void writeBusy(std::string *out) const;
  void writeSingles(std::string *out) const;

  std::string databasePath_;
  FrontCounters front_;
  /* One cell per answer's kind, status and bucket (not cumulative): the
  ** requests counter and the histogram are both summed from one reading of
  ** it, so a scrape never shows a request in one and not the other. */
  Count answers_[kRequestKinds][kStatusSlots][kLatencyBuckets] = {};
  Count latencyMicros_[kRequestKinds] = {};
  Count loginFailures_{0};
  Count loginThrottled_{0};
  Count serverWait_{0};
};

}  // namespace qexsrv

#endif /* SRVMETRICS_H */
