/*
** srvmetrics.cpp - counting what qexsrv serve does, and writing it out in
** the text exposition format (0.0.4).  Every metric's name, type and help
** are in kFamilies; exposition() is the only writer.
**
** Counts are read one by one, without a lock.  The requests counter and
** the histogram's counts come from one reading and always agree; under
** load the other counts (and the histogram's sum) may be a request ahead
** or behind them.
*/
#include "srvmetrics.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace qexsrv {

namespace {

// Room for the longest number written here: a 64-bit count takes at most 20 characters, and
// seconds() at most 14 digits, a point and 6 more, plus the closing NUL.
constexpr size_t kNumberBytes = 32;

// The values are indexes into kFamilies, so both must keep the same order. kFamilyCount stays
// last, as it is the number of families.
enum Family {
  kRequests,
  kLatency,
  kInFlight,
  kQueued,
  kConnectionsOpen,
  kLoginFailures,
  kLoginThrottled,
  kBusyRefusals,
  kDatabaseBytes,
  kFamilyCount
};

struct FamilyInfo {
  Family id;
  const char *name;
  const char *type;
  const char *help;
};

/* Every metric the service tells, in the order written. */
constexpr FamilyInfo kFamilies[] = {
    {kRequests, "qexsrv_http_requests_total", "counter",
     "Requests answered, by kind and HTTP status code."},
    {kLatency, "qexsrv_http_request_duration_seconds", "histogram",
     "Seconds from a request's arrival in whole to its answer, by kind."},
    {kInFlight, "qexsrv_http_requests_in_flight", "gauge", "Requests a worker is answering now."},
    {kQueued, "qexsrv_http_requests_queued", "gauge", "Complete requests waiting for a worker."},
    {kConnectionsOpen, "qexsrv_http_connections_open", "gauge", "Connections open now."},
    {kLoginFailures, "qexsrv_login_failures_total", "counter",
     "Logins refused for their user name and password."},
    {kLoginThrottled, "qexsrv_login_throttled_total", "counter",
     "Logins refused unheard while their user or peer had to wait."},
    {kBusyRefusals, "qexsrv_busy_refusals_total", "counter",
     "Connections closed at once or requests answered busy at a bound, by bound."},
    {kDatabaseBytes, "qexsrv_database_size_bytes", "gauge",
     "Bytes of the database file and its write-ahead log."},
};
// Evaluated while compiling: an entry out of place fails in the loop, and a missing or extra one
// fails the comparison of sizes. This is what lets family() index the table without a search.
constexpr bool familiesInOrder() {
  for (size_t i = 0; i < sizeof kFamilies / sizeof kFamilies[0]; i++) {
    if (kFamilies[i].id != static_cast<Family>(i)) return false;
  }
  return sizeof kFamilies / sizeof kFamilies[0] == kFamilyCount;
}
static_assert(familiesInOrder(), "kFamilies must list every family once, in the order of Family");

// Indexed by the value of RequestKind, with "other" last as the fallback. A new kind needs its
// name at the same position; a list that is too short would still compile and leave null pointers
// at the end.
constexpr const char *kKindNames[kRequestKinds] = {"login",  "logout",  "statement", "health",
                                                   "metrics", "session", "other"};
constexpr const char *kOtherStatus = "other";

/* The bounds behind a busy refusal. */
constexpr const char *kBoundConnections = "connections";
constexpr const char *kBoundPeer = "peer";
constexpr const char *kBoundQueue = "queue";
constexpr const char *kBoundServerWait = "server_wait";

// There is no range check, so id must be a real family and not kFamilyCount.
const FamilyInfo &family(Family id) { return kFamilies[id]; }

// Called once for each family, before its samples, since the format wants HELP and TYPE only once
// per metric name.
void head(std::string *out, Family id) {
  const FamilyInfo &f = family(id);
  *out += std::string("# HELP ") + f.name + " " + f.help + "\n";
  *out += std::string("# TYPE ") + f.name + " " + f.type + "\n";
}

/* name{labels} value; labels is already "k=\"v\",..." or empty. */
void sample(std::string *out, const std::string &name, const std::string &labels,
            const std::string &value) {
  *out += name;
  if (!labels.empty()) *out += "{" + labels + "}";
  *out += " " + value + "\n";
}

// The value goes in unescaped, so it must hold no quote, backslash or line break. The callers here
// pass constant names and formatted numbers.
std::string label(const char *key, const std::string &value) {
  return std::string(key) + "=\"" + value + "\"";
}

std::string number(std::uint64_t n) {
  char buf[kNumberBytes];
  std::snprintf(buf, sizeof buf, "%" PRIu64, n);
  return buf;
}

std::string signedNumber(long long n) {
  char buf[kNumberBytes];
  std::snprintf(buf, sizeof buf, "%lld", n);
  return buf;
}

std::string seconds(std::uint64_t micros) {
  char buf[kNumberBytes];
  // Whole-number arithmetic avoids rounding, and the fraction is padded to six digits: 2000050
  // microseconds give 2 and 50, written "2.000050".
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%06" PRIu64, micros / 1000000, micros % 1000000);
  return buf;
}

/* A bucket bound: "0.005", "1", "2.5". */
std::string bound(std::int64_t micros) {
  char buf[kNumberBytes];
  // %g drops trailing zeros but keeps only six significant digits, so bounds that differ beyond
  // those would get the same label.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(micros) / 1e6);
  return buf;
}

/* A missing file (no log yet) is 0 bytes. */
long long fileBytes(const std::string &path) {
  struct stat st;
  // Any other failure of stat also counts as 0, so an unreadable path shows as an empty file and
  // not as an error.
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

}  // namespace

const char *kindName(RequestKind kind) {
  const size_t i = static_cast<size_t>(kind);
  // A value outside the enum gets the last name, "other", instead of reading past the table.
  return i < kRequestKinds ? kKindNames[i] : kKindNames[kRequestKinds - 1];
}

Metrics::Metrics(std::string databasePath) : databasePath_(std::move(databasePath)) {}

size_t Metrics::statusSlot(int status) {
  size_t i = 0;
  for (int s : kCountedStatuses) {
    if (s == status) return i;
    i++;
  }
  // A status that is not listed shares the last slot, which writeRequests labels "other".
  return kStatusSlots - 1;
}

void Metrics::recordAnswer(RequestKind kind, int status, std::chrono::microseconds elapsed) {
  size_t k = static_cast<size_t>(kind);
  if (k >= kRequestKinds) k = static_cast<size_t>(RequestKind::kOther);
  // A negative duration becomes 0; cast to unsigned it would add an enormous number to the sum.
  const std::int64_t micros = elapsed.count() > 0 ? elapsed.count() : 0;
  // Finds the first bucket whose bound is not exceeded. A time equal to a bound stays in that
  // bucket, one microsecond more moves on, and the last bucket has no bound and takes the rest.
  size_t b = 0;
  while (b < kLatencyBuckets - 1 && micros > kLatencyBucketMicros[b]) b++;
  // A single increment records kind, status and bucket together, so the requests counter and the
  // histogram can both be derived from it. Relaxed order is enough because no other data is
  // published through these counters.
  answers_[k][statusSlot(status)][b].fetch_add(1, std::memory_order_relaxed);
  latencyMicros_[k].fetch_add(static_cast<std::uint64_t>(micros), std::memory_order_relaxed);
}

void Metrics::recordLoginFailure() { loginFailures_.fetch_add(1, std::memory_order_relaxed); }
void Metrics::recordLoginThrottled() { loginThrottled_.fetch_add(1, std::memory_order_relaxed); }
void Metrics::recordServerWait() { serverWait_.fetch_add(1, std::memory_order_relaxed); }

void Metrics::writeRequests(const AnswerCounts &counts, std::string *out) const {
  head(out, kRequests);
  for (size_t k = 0; k < kRequestKinds; k++) {
    for (size_t s = 0; s < kStatusSlots; s++) {
      const std::string code =
          s < kStatusSlots - 1 ? signedNumber(kCountedStatuses[s]) : kOtherStatus;
      std::uint64_t n = 0;
      // The requests counter has no storage of its own; it is the sum over the latency buckets.
      // Every kind and code is written, also at 0, so each series exists before its first request.
      for (size_t b = 0; b < kLatencyBuckets; b++) n += counts.n[k][s][b];
      sample(out, family(kRequests).name, label("kind", kKindNames[k]) + "," + label("code", code),
             number(n));
    }
  }
}

/* Buckets are kept apart and summed here, so each bound counts every
** request at or below it, and +Inf is the count. */
void Metrics::writeLatency(const AnswerCounts &counts, std::string *out) const {
  head(out, kLatency);
  const std::string name = family(kLatency).name;
  for (size_t k = 0; k < kRequestKinds; k++) {
    const std::string kind = label("kind", kKindNames[k]);
    // Runs on across the buckets of one kind and is not reset between them. Counts of 3, 2 and 1
    // are written as 3, 5 and 6, and the final 6 serves both +Inf and _count.
    std::uint64_t below = 0;
    for (size_t b = 0; b < kLatencyBuckets; b++) {
      for (size_t s = 0; s < kStatusSlots; s++) below += counts.n[k][s][b];
      const std::string le = b < kLatencyBuckets - 1 ? bound(kLatencyBucketMicros[b]) : "+Inf";
      sample(out, name + "_bucket", kind + "," + label("le", le), number(below));
    }
    sample(out, name + "_sum", kind, seconds(latencyMicros_[k].load(std::memory_order_relaxed)));
    sample(out, name + "_count", kind, number(below));
  }
}

void Metrics::writeBusy(std::string *out) const {
  head(out, kBusyRefusals);
  // Four samples of one family, told apart by the bound label, so the head is written once. Three
  // counts are kept in front_; the fourth comes from recordServerWait.
  const std::pair<const char *, const Count *> bounds[] = {
      {kBoundConnections, &front_.refusedConnections},
      {kBoundPeer, &front_.refusedPerPeer},
      {kBoundQueue, &front_.refusedQueueFull},
      {kBoundServerWait, &serverWait_},
  };
  for (const auto &b : bounds) {
    sample(out, family(kBusyRefusals).name, label("bound", b.first),
           number(b.second->load(std::memory_order_relaxed)));
  }
}

void Metrics::writeSingles(std::string *out) const {
  // Gauges can fall as well as rise and are handled as signed numbers, unlike the counters below.
  // Each one is a family with a single unlabelled sample and so gets its own head.
  const std::pair<Family, long long> gauges[] = {
      {kInFlight, front_.answering.load(std::memory_order_relaxed)},
      {kQueued, front_.queued.load(std::memory_order_relaxed)},
      {kConnectionsOpen, front_.open.load(std::memory_order_relaxed)},
  };
  for (const auto &g : gauges) {
    head(out, g.first);
    sample(out, family(g.first).name, "", signedNumber(g.second));
  }
  const std::pair<Family, const Count *> counters[] = {
      {kLoginFailures, &loginFailures_},
      {kLoginThrottled, &loginThrottled_},
  };
  for (const auto &c : counters) {
    head(out, c.first);
    sample(out, family(c.first).name, "", number(c.second->load(std::memory_order_relaxed)));
  }
  head(out, kDatabaseBytes);
  // Both files are measured anew on each call. SQLite names the log after the database file with
  // "-wal" added, and a log that is absent adds 0.
  sample(out, family(kDatabaseBytes).name, "",
         signedNumber(fileBytes(databasePath_) + fileBytes(databasePath_ + "-wal")));
}

std::string Metrics::exposition() const {
  // The counts are copied before anything is written, and both writers get the same copy. Reading
  // the live counters twice would let a request that ends in between appear in one metric and not
  // in the other.
  AnswerCounts counts;
  for (size_t k = 0; k < kRequestKinds; k++) {
    for (size_t s = 0; s < kStatusSlots; s++) {
      for (size_t b = 0; b < kLatencyBuckets; b++) {
        counts.n[k][s][b] = answers_[k][s][b].load(std::memory_order_relaxed);
      }
    }
  }
  std::string out;
  writeRequests(counts, &out);
  writeLatency(counts, &out);
  writeSingles(&out);
  writeBusy(&out);
  return out;
}

}  // namespace qexsrv
