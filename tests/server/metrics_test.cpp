/*
** metrics_test.cpp - the service's counts as the exposition writer tells
** them: which latency bucket an answer falls in at each edge, statuses
** outside the counted set, the sum, the front's counts and the database
** size.  The format itself is read by a real parser in the e2e tests.
*/
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "srvmetrics.h"

namespace {

using qexsrv::Metrics;
using qexsrv::RequestKind;
using std::chrono::microseconds;

// Feeds Metrics objects by hand and looks up single samples in the text that exposition() returns.
// Each test starts from a new object, so an expected count is just what that test recorded.
// Bucket() spells the name of a histogram sample and ValueOf() reads its number. The bounds stand
// in rising order, which the bucket test needs because buckets are cumulative: an answer counted
// at one bound is counted at the later ones too.
const std::vector<std::string> BOUNDS = {"0.001", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25",
                                         "0.5",   "1",     "2.5",  "5",     "10",   "30",  "+Inf"};

/* The value of the one line that starts with sample followed by a blank;
** -1 when there is no such line. */
long long ValueOf(const std::string &text, const std::string &sample) {
  // The newline put before both strings ties the match to the start of a line, the first line
  // included; the blank at the end stops a name from matching a longer one.
  const std::string start = "\n" + sample + " ";
  const size_t at = ("\n" + text).find(start);
  // The position found is in the copy with the extra newline, one ahead of text, hence the - 1.
  // For text "a 5" and sample "a", at is 0 and start has 3 characters, so reading begins at offset
  // 2, the 5.
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + start.size() - 1);
}

std::string Bucket(const std::string &kind, const std::string &le) {
  return "qexsrv_http_request_duration_seconds_bucket{kind=\"" + kind + "\",le=\"" + le + "\"}";
}

TEST(Metrics, AnAnswerFallsInTheFirstBucketThatHoldsItsLatency) {
  // Bounds are inclusive: 1000 microseconds still count at 0.001, while 1001 go to 0.005. A
  // negative latency falls in the lowest bucket, and anything above 30 seconds is counted at +Inf
  // alone.
  const struct {
    long long micros;
    const char *first; /* the lowest bound that counts it */
  } cases[] = {
      {-5, "0.001"},    {0, "0.001"},       {1000, "0.001"},        {1001, "0.005"},
      {5000, "0.005"},  {99999, "0.1"},     {100000, "0.1"},        {1000001, "2.5"},
      {30000000, "30"}, {30000001, "+Inf"}, {3600000000LL, "+Inf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.micros);
    Metrics m("/nonexistent/server.db");
    m.recordAnswer(RequestKind::kStatement, 200, microseconds(c.micros));
    const std::string text = m.exposition();
    bool reached = false;
    for (const std::string &le : BOUNDS) {
      // Once true it stays true: for 99999 microseconds the samples are 0 up to 0.05 and 1 from
      // 0.1 on.
      reached = reached || le == c.first;
      EXPECT_EQ(ValueOf(text, Bucket("statement", le)), reached ? 1 : 0) << le;
      // Expecting 0 also proves the line is there, since ValueOf() gives -1 for a missing one.
      EXPECT_EQ(ValueOf(text, Bucket("login", le)), 0) << le;
    }
    EXPECT_EQ(ValueOf(text, "qexsrv_http_requests_total{kind=\"statement\",code=\"200\"}"), 1);
  }
}

TEST(Metrics, StatusesOutsideTheCountedSetAreOtherAndTheSumIsInSeconds) {
  Metrics m("/nonexistent/server.db");
  // The three latencies add up to 1500 + 2500 + 1000000 = 1004000 microseconds, told as 1.004000
  // seconds.
  m.recordAnswer(RequestKind::kOther, 302, microseconds(1500));
  m.recordAnswer(RequestKind::kOther, 404, microseconds(2500));
  m.recordAnswer(RequestKind::kOther, 404, microseconds(1000000));
  const std::string text = m.exposition();
  EXPECT_EQ(ValueOf(text, "qexsrv_http_requests_total{kind=\"other\",code=\"other\"}"), 1);
  EXPECT_EQ(ValueOf(text, "qexsrv_http_requests_total{kind=\"other\",code=\"404\"}"), 2);
  EXPECT_EQ(text.find("302"), std::string::npos);
  // Compared as text because ValueOf() reads a whole number and would see just the 1.
  EXPECT_NE(text.find("\nqexsrv_http_request_duration_seconds_sum{kind=\"other\"} 1.004000\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(ValueOf(text, "qexsrv_http_request_duration_seconds_count{kind=\"other\"}"), 3);
}

TEST(Metrics, TheFrontsCountsTheLoginsAndTheDatabaseSizeAreTold) {
  char dir[] = "/tmp/qexmetricsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string db = std::string(dir) + "/server.db";
  Metrics m(db);
  // A missing database is told as size 0, not by leaving the line out.
  EXPECT_EQ(ValueOf(m.exposition(), "qexsrv_database_size_bytes"), 0) << "no file yet";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next exposition.
  std::ofstream(db, std::ios::binary) << std::string(4096, 'x');
  EXPECT_EQ(ValueOf(m.exposition(), "qexsrv_database_size_bytes"), 4096);
  std::ofstream(db + "-wal", std::ios::binary) << std::string(100, 'y');
  qexsrv::FrontCounters *front = m.front();
  // Each front count gets a value of its own, so two samples mixed up would show.
  front->open = 7;
  front->queued = 3;
  front->answering = 2;
  front->refusedConnections = 4;
  front->refusedPerPeer = 5;
  front->refusedQueueFull = 6;
  m.recordServerWait();
  m.recordLoginFailure();
  m.recordLoginFailure();
  m.recordLoginThrottled();
  const std::string text = m.exposition();
  const struct {
    const char *sample;
    long long value;
  } want[] = {
      {"qexsrv_database_size_bytes", 4196},
      {"qexsrv_http_connections_open", 7},
      {"qexsrv_http_requests_queued", 3},
      {"qexsrv_http_requests_in_flight", 2},
      {"qexsrv_busy_refusals_total{bound=\"connections\"}", 4},
      {"qexsrv_busy_refusals_total{bound=\"peer\"}", 5},
      {"qexsrv_busy_refusals_total{bound=\"queue\"}", 6},
      {"qexsrv_busy_refusals_total{bound=\"server_wait\"}", 1},
      {"qexsrv_login_failures_total", 2},
      {"qexsrv_login_throttled_total", 1},
  };
  for (const auto &w : want) EXPECT_EQ(ValueOf(text, w.sample), w.value) << w.sample;
  // The files go first, because rmdir() removes an empty directory only.
  std::remove((db + "-wal").c_str());
  std::remove(db.c_str());
  rmdir(dir);
}

}  // namespace
