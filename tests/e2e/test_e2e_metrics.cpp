/*
** test_e2e_metrics.cpp - GET /metrics of a loopback qexsrv serve, read by
** the Prometheus client's own text parser (metrics_parse.py): the counts
** move with the requests that were made, the histogram agrees with them,
** and no label carries anything but its fixed values.
*/
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

using e2e::Outcome;
using e2e::Sandbox;
using e2e::ServeProcess;
using nlohmann::json;

namespace {

constexpr const char *PASSWORD = "right-pass-word";
constexpr const char *PYTHON = "/usr/bin/python3";
constexpr int IO_LIMIT_SECONDS = 10;
// Checked before each recv of at most 4096 bytes, so an answer can end up to 4095 bytes longer.
// What lies beyond is left unread and no error is raised.
constexpr size_t ANSWER_BYTES_MAX = 256 * 1024;

/* The only label values the service may give. */
const std::set<std::string> KINDS = {"login", "logout", "statement", "health", "metrics", "session", "other"};
// CheckShape sums the request counter over this set for each kind, so a code the service exports
// must be here or the sum no longer matches the histogram's count.
const std::set<std::string> CODES = {"200", "400", "401", "404",  "413",
                                     "429", "500", "503", "other"};
const std::set<std::string> BOUNDS = {"connections", "peer", "queue", "server_wait"};
// Compared as text and by position with the buckets in the order they were read, so both the order
// and the spelling count: "1" matches, "1.0" would not.
const std::vector<std::string> LE = {"0.001", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25",
                                     "0.5",   "1",     "2.5",  "5",     "10",   "30",  "+Inf"};

using e2e::Describe;

/* A connection from 127.0.0.N, bounded as the test's reads are. */
int ConnectFrom(int lastByte, int port) {
  return e2e::ConnectFrom(lastByte, port, IO_LIMIT_SECONDS);
}

// One send call must take everything, as a short write counts as failure. MSG_NOSIGNAL makes a
// connection the server has already closed return an error instead of raising SIGPIPE, which would
// end the whole test program.
bool SendAll(int fd, const std::string &bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

/* Everything the server sends until it closes (every request here says
** Connection: close), or empty when nothing came. */
std::string ReadToClose(int fd) {
  std::string got;
  char buf[4096];
  while (got.size() < ANSWER_BYTES_MAX) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // End of stream, an expired wait and a reset all end the loop alike, and what came before is
    // kept. A connection dropped without an answer therefore reads as empty, which the tests take
    // as a refusal.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string Request(const std::string &method, const std::string &path, const std::string &body) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// A failed connect, a failed send and a connection closed unanswered all give the empty string.
// StatusOf turns that into 0, so a comparison with a real status fails.
std::string Exchange(int port, const std::string &request) {
  int fd = ConnectFrom(1, port);
  if (fd < 0) return "";
  std::string got = SendAll(fd, request) ? ReadToClose(fd) : "";
  close(fd);
  return got;
}

int StatusOf(const std::string &answer) {
  // The prefix is nine characters long, so atoi starts at the code and stops at the blank after
  // it: "HTTP/1.1 404 Not Found" gives 404.
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string BodyOf(const std::string &answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// The password goes in unescaped, so it must hold no quote or backslash.
std::string LoginBody(const std::string &password) {
  return "{\"user\":\"alice\",\"password\":\"" + password + "\"}";
}

// Token and SQL are placed in the XML as they are, so neither may hold "<" or "&"; single quotes
// are fine. An empty token still makes a well-formed envelope, with an empty session element.
std::string Statement(const std::string &token, const std::string &sql) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Header><qex:Session>" +
         token + "</qex:Session></soap:Header><soap:Body><qex:Query><qex:SQL>" + sql +
         "</qex:SQL></qex:Query></soap:Body></soap:Envelope>";
}

long long FileBytes(const std::string &path) {
  struct stat st;
  // A missing file counts as 0, so the sum over the database and its "-wal" file also holds when
  // there is no such second file.
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

/* One scrape as the parser read it. */
struct Scrape {
  std::string raw; /* the whole HTTP answer */
  bool parsed = false;
  std::vector<json> families; /* as the parser read them */
  std::string parseLog;       /* what went wrong, when something did */

  bool ok() const { return parsed; }
  /* The value of the sample with exactly these labels; -1 when absent. */
  double Value(const std::string &sample,
               const std::map<std::string, std::string> &labels = {}) const {
    for (const json &f : families) {
      for (const json &s : f["samples"]) {
        // The label maps must be equal as a whole: with the default empty map only a sample
        // without labels matches. All families are searched because a histogram's samples have
        // names of their own, such as the family's name with "_count" added.
        if (s["name"] == sample && s["labels"].get<std::map<std::string, std::string>>() == labels)
          return s["value"].get<double>();
      }
    }
    return -1;
  }
  const json *Family(const std::string &name) const {
    for (const json &f : families) {
      if (f["name"] == name) return &f;
    }
    return nullptr;
  }
};

// Each test gets a fresh sandbox with one user, alice, and starts the server itself because the
// limits differ. Members are destroyed in reverse order, so serve_ goes before the sandbox whose
// paths it was given.
class MetricsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QEX_KEYSTORE", box_.keyStore().c_str(), 1);
    const std::string file = box_.dir() + "/pw-alice";
    // The stream is a temporary, closed at the end of this statement, so the password is on disk
    // before the command that reads it runs.
    std::ofstream(file) << PASSWORD << "\n";
    Outcome o = e2e::Run(box_.dir(), QEX_TEST_QEXSRV,
                         {"--db", box_.db(), "user", "add", "alice", "--password-stdin"}, {}, file);
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
  }

  // Returns void because ASSERT_TRUE leaves by a plain return, which a function with a result
  // could not compile.
  void Start(const std::vector<std::string> &extra) {
    std::string why;
    ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(), extra, &why)) << why;
  }

  // The body goes through scrape.txt to the parser script, whose JSON output becomes the families.
  // The parsed flag is set last, so every early return leaves it false, with the reason in
  // parseLog. Each call overwrites scrape.txt.
  Scrape Parse(const std::string &answer) const {
    Scrape s;
    s.raw = answer;
    const std::string text = box_.dir() + "/scrape.txt";
    std::ofstream(text, std::ios::binary) << BodyOf(answer);
    Outcome o = e2e::Run(box_.dir(), PYTHON, {QEX_TEST_METRICS_PARSER}, {}, text);
    if (o.exitCode != 0) {
      s.parseLog = Describe(o);
      return s;
    }
    // The last argument turns exceptions off: bad JSON gives a discarded value, tested next, and
    // the test can report the parser's output instead of ending on a throw.
    json read = json::parse(o.out, nullptr, false);
    if (read.is_discarded() || !read.contains("families") || !read["families"].is_array()) {
      s.parseLog = "the parser's output is not JSON:\n" + Describe(o);
      return s;
    }
    for (const json &f : read["families"]) s.families.push_back(f);
    s.parsed = true;
    return s;
  }

  Scrape Get() const { return Parse(Exchange(serve_.port(), Request("GET", "/metrics", ""))); }

  // The token is empty for every status but 200, and also when a 200 carries none, so callers
  // check status and token separately.
  std::string Login(const std::string &password, int *status) const {
    const std::string a =
        Exchange(serve_.port(), Request("POST", "/qex/login", LoginBody(password)));
    *status = StatusOf(a);
    json j = json::parse(BodyOf(a), nullptr, false);
    return *status == 200 && j.is_object() && j.contains("token") ? j["token"].get<std::string>()
                                                                  : "";
  }

  Sandbox box_;
  ServeProcess serve_;
};

/* What every scrape must be, whatever was counted: every family typed and
** described, every label a fixed one with a fixed value, each kind's
** histogram cumulative over the fixed bounds, its count the requests of
** that kind. */
void CheckShape(const Scrape &s) {
  // A failed ASSERT leaves only this function, not the test that called it. That is why callers
  // test ok() again before they use the values.
  ASSERT_TRUE(s.ok()) << s.parseLog << "\n" << s.raw;
  EXPECT_EQ(StatusOf(s.raw), 200) << s.raw;
  // The line breaks at both ends make this match the whole header line, so extra parameters or a
  // different charset fail.
  EXPECT_NE(s.raw.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
            std::string::npos)
      << s.raw.substr(0, s.raw.find("\r\n\r\n"));
  // For each kind, the bounds and counts in the order they were exposed. They are not sorted, so
  // that a wrong order shows in the comparison with LE.
  std::map<std::string, std::vector<std::pair<std::string, double>>> buckets;
  for (const json &f : s.families) {
    SCOPED_TRACE(f["name"].get<std::string>());
    EXPECT_NE(f["type"], "unknown") << "no TYPE line";
    EXPECT_FALSE(f["help"].get<std::string>().empty()) << "no HELP line";
    for (const json &sample : f["samples"]) {
      for (const auto &[key, value] : sample["labels"].items()) {
        const std::string v = value.get<std::string>();
        if (key == "kind") {
          EXPECT_TRUE(KINDS.count(v)) << v;
        } else if (key == "code") {
          EXPECT_TRUE(CODES.count(v)) << v;
        } else if (key == "bound") {
          EXPECT_TRUE(BOUNDS.count(v)) << v;
        } else if (key == "le") {
          buckets[sample["labels"]["kind"].get<std::string>()].emplace_back(
              v, sample["value"].get<double>());
        } else {
          ADD_FAILURE() << "label " << key << "=" << v;
        }
      }
    }
  }
  // Every kind label was checked against KINDS above, so equal sizes mean that no kind lacks its
  // histogram, even one that has had no request.
  ASSERT_EQ(buckets.size(), KINDS.size());
  const std::string histogram = "qexsrv_http_request_duration_seconds";
  for (const auto &[kind, row] : buckets) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(row.size(), LE.size());
    double counted = 0;
    for (const std::string &code : CODES) {
      // An absent sample adds -1, so a kind and code pair that is not exported spoils the sum and
      // shows as a mismatch with the count.
      counted += s.Value("qexsrv_http_requests_total", {{"kind", kind}, {"code", code}});
    }
    for (size_t i = 0; i < row.size(); i++) {
      EXPECT_EQ(row[i].first, LE[i]);
      if (i > 0) {
        // A bucket counts every request up to its bound. One that took 0.03 s adds 1 to "0.05" and
        // all later buckets and leaves "0.025" and those before it alone, so the row can never
        // fall.
        EXPECT_GE(row[i].second, row[i - 1].second) << "not cumulative at " << LE[i];
      }
    }
    EXPECT_EQ(row.back().second, s.Value(histogram + "_count", {{"kind", kind}}));
    EXPECT_EQ(s.Value(histogram + "_count", {{"kind", kind}}), counted);
    EXPECT_GE(s.Value(histogram + "_sum", {{"kind", kind}}), 0);
  }
}

// Gives -1 for a pair that is not exported, so comparing with 0 also proves that the series is
// there.
double Requests(const Scrape &s, const std::string &kind, const std::string &code) {
  return s.Value("qexsrv_http_requests_total", {{"kind", kind}, {"code", code}});
}

double Busy(const Scrape &s, const std::string &bound) {
  return s.Value("qexsrv_busy_refusals_total", {{"bound", bound}});
}

TEST_F(MetricsRun, CountsMoveWithRequestsAndReadAsTheFormat) {
  Start({"--max-per-peer", "2", "--max-connections", "4"});
  const Scrape first = Get();
  CheckShape(first);
  if (!first.ok()) return;
  for (const std::string &kind : KINDS) {
    // All 63 pairs, 7 kinds by 9 codes, must be present at 0. The scrape being answered is not yet
    // in its own counts; it appears in the next one.
    for (const std::string &code : CODES) EXPECT_EQ(Requests(first, kind, code), 0) << kind << code;
  }
  EXPECT_EQ(first.Value("qexsrv_http_requests_in_flight"), 1) << "the scrape itself is answered";
  EXPECT_EQ(first.Value("qexsrv_http_requests_queued"), 0);
  EXPECT_EQ(first.Value("qexsrv_http_connections_open"), 1);
  EXPECT_EQ(first.Value("qexsrv_login_failures_total"), 0);
  EXPECT_EQ(first.Value("qexsrv_database_size_bytes"),
            FileBytes(box_.db()) + FileBytes(box_.db() + "-wal"));

  int status = 0;
  const std::string token = Login(PASSWORD, &status);
  ASSERT_EQ(status, 200);
  ASSERT_FALSE(token.empty());
  const std::string sql = "SELECT NODE FROM Q7SRV.INODESTS WHERE NODE = 'node1'";
  EXPECT_EQ(StatusOf(Exchange(serve_.port(), Request("POST", "/qex/soap", Statement(token, sql)))),
            200);
  EXPECT_EQ(StatusOf(Exchange(serve_.port(), Request("POST", "/qex/soap", Statement("", sql)))),
            401);
  EXPECT_EQ(StatusOf(Exchange(serve_.port(), Request("GET", "/alice/node1", ""))), 404);
  /* Wrong passwords until the throttle answers, as a guesser would meet it. */
  constexpr int GUESSES_MAX = 15;
  int refused = 0, throttled = 0;
  for (int i = 0; i < GUESSES_MAX && throttled == 0; i++) {
    Login("wrong-pass-word", &status);
    ASSERT_TRUE(status == 401 || status == 429) << status;
    (status == 401 ? refused : throttled)++;
  }
  EXPECT_EQ(throttled, 1) << "no login was throttled";
  EXPECT_EQ(StatusOf(Exchange(serve_.port(),
                              Request("POST", "/qex/logout", "{\"token\":\"" + token + "\"}"))),
            200);

  /* Past the bound per address, then past the bound in all. */
  std::vector<int> held{ConnectFrom(5, serve_.port()), ConnectFrom(5, serve_.port())};
  // The address already holds its two connections, so this one meets the bound per address while
  // the total is still below four. It must come before the next two, which fill the total.
  const int third = ConnectFrom(5, serve_.port());
  held.push_back(ConnectFrom(6, serve_.port()));
  held.push_back(ConnectFrom(6, serve_.port()));
  // This address holds nothing yet, so only the bound of four in all can turn it away.
  const int fifth = ConnectFrom(7, serve_.port());
  for (int fd : {third, fifth}) {
    // The connect itself succeeds even past a bound; the refusal is that the server closes without
    // sending a byte.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadToClose(fd), "") << "a connection past a bound was answered";
    close(fd);
  }
  for (int fd : held) {
    ASSERT_GE(fd, 0);
    close(fd);
  }
  /* The front may not have seen them go yet: a scrape it still refuses is
  ** one more refusal in all. */
  constexpr int ATTEMPTS_MAX = 100, PAUSE_MS = 20;
  int refusedScrapes = 0;
  std::string answer;
  for (int i = 0; i < ATTEMPTS_MAX && answer.empty(); i++) {
    answer = Exchange(serve_.port(), Request("GET", "/metrics", ""));
    if (answer.empty()) {
      refusedScrapes++;
      std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS));
    }
  }
  const Scrape after = Parse(answer);
  CheckShape(after);
  if (!after.ok()) return;
  const std::map<std::pair<std::string, std::string>, double> expected = {
      {{"login", "200"}, 1},
      {{"login", "401"}, double(refused)},
      {{"login", "429"}, double(throttled)},
      {{"statement", "200"}, 1},
      {{"statement", "401"}, 1},
      {{"logout", "200"}, 1},
      {{"other", "404"}, 1},
      {{"metrics", "200"}, 1},
  };
  for (const std::string &kind : KINDS) {
    for (const std::string &code : CODES) {
      const auto it = expected.find({kind, code});
      // Pairs not listed must still be 0, so a request filed under a wrong kind or code fails
      // twice: where it is missing and where it turned up.
      EXPECT_EQ(Requests(after, kind, code), it == expected.end() ? 0 : it->second)
          << kind << " " << code;
    }
  }
  EXPECT_EQ(after.Value("qexsrv_login_failures_total"), refused);
  EXPECT_EQ(after.Value("qexsrv_login_throttled_total"), throttled);
  EXPECT_EQ(Busy(after, "peer"), 1);
  EXPECT_EQ(Busy(after, "connections"), 1 + refusedScrapes);
  EXPECT_EQ(Busy(after, "queue"), 0);
  EXPECT_EQ(Busy(after, "server_wait"), 0);
  EXPECT_EQ(after.Value("qexsrv_http_connections_open"), 1);
  /* A login hashes its password: it takes time, and the histogram shows it. */
  EXPECT_GT(after.Value("qexsrv_http_request_duration_seconds_sum", {{"kind", "login"}}), 0);
  EXPECT_EQ(BodyOf(after.raw).find("alice"), std::string::npos);
  EXPECT_EQ(BodyOf(after.raw).find("node1"), std::string::npos);
  // The token was asserted non-empty earlier; an empty one would be found at position 0 and fail
  // this check.
  EXPECT_EQ(BodyOf(after.raw).find(token), std::string::npos);
  EXPECT_EQ(StatusOf(Exchange(serve_.port(), Request("POST", "/metrics", "x"))), 404);
  EXPECT_EQ(serve_.Stop(), 0);
}

/* One worker and room for two waiting: a slow statement holds the worker,
** a scrape and a probe wait behind it, and what comes next is refused. */
TEST_F(MetricsRun, QueuedRequestsAndQueueRefusalsAreCounted) {
  // Done before the server starts, so that the four-way join below has rows to multiply; over an
  // empty table it would end at once.
  Outcome seeded =
      e2e::Run(box_.dir(), QEX_TEST_QEXSRV, {"--db", box_.db(), "seed", "--nodes", "100"}, {});
  ASSERT_EQ(seeded.exitCode, 0) << Describe(seeded);
  Start({"--workers", "1", "--queue", "2"});
  int status = 0;
  const std::string token = Login(PASSWORD, &status);
  ASSERT_EQ(status, 200);
  /* Runs until the statement budget ends it: far longer than the sends below. */
  const std::string slow =
      "SELECT count(*) FROM Q7SRV.INODESTS a, Q7SRV.INODESTS b, Q7SRV.INODESTS c, "
      "Q7SRV.INODESTS d";
  constexpr int LATE = 3, STEP_MS = 20;
  const struct {
    std::string request;
    int status;
  } sent[] = {
      {Request("POST", "/qex/soap", Statement(token, slow)), 200},
      {Request("GET", "/metrics", ""), 200},
      {Request("GET", "/healthz", ""), 200},
  };
  std::vector<int> fds;
  for (const auto &s : sent) {
    fds.push_back(ConnectFrom(1, serve_.port()));
    ASSERT_TRUE(fds.back() >= 0 && SendAll(fds.back(), s.request));
    // The pause lets each request be taken in before the next is sent. The order matters: the
    // statement must have the worker first, and the scrape must stand ahead of the probe for the
    // queued count checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(STEP_MS));
  }
  for (int i = 0; i < LATE; i++) {
    fds.push_back(ConnectFrom(1, serve_.port()));
    ASSERT_TRUE(fds.back() >= 0 && SendAll(fds.back(), Request("GET", "/healthz", "")));
  }
  std::vector<std::string> answers;
  for (int fd : fds) {
    // Read in the order of sending, so answers 0 to 2 match sent and 3 to 5 are the late probes.
    answers.push_back(ReadToClose(fd));
    close(fd);
  }
  for (size_t i = 0; i < sizeof sent / sizeof sent[0]; i++) {
    EXPECT_EQ(StatusOf(answers[i]), sent[i].status) << i << ": " << answers[i];
  }
  int busy = 0;
  for (size_t i = sizeof sent / sizeof sent[0]; i < answers.size(); i++) {
    // A late probe may still get 200 if a place came free in time, so the number of refusals is
    // counted here and not fixed at three.
    EXPECT_TRUE(StatusOf(answers[i]) == 503 || StatusOf(answers[i]) == 200) << answers[i];
    busy += StatusOf(answers[i]) == 503;
  }
  EXPECT_GE(busy, 1) << "the queue never filled: the slow statement was not slow";
  const Scrape waited = Parse(answers[1]);
  CheckShape(waited);
  if (!waited.ok()) return;
  // With a single worker the slow statement has finished before the scrape runs, so the one
  // request in flight is the scrape itself.
  EXPECT_EQ(waited.Value("qexsrv_http_requests_in_flight"), 1);
  EXPECT_EQ(waited.Value("qexsrv_http_requests_queued"), 1) << "the probe behind the scrape";
  const Scrape last = Get();
  CheckShape(last);
  if (!last.ok()) return;
  EXPECT_EQ(Busy(last, "queue"), busy);
  // Unlike a connection past a bound, a request the full queue refuses is answered, with 503. Each
  // late probe refused therefore counts twice: as a queue refusal and as a health request.
  EXPECT_EQ(Requests(last, "health", "503"), busy);
  EXPECT_EQ(last.Value("qexsrv_http_requests_queued"), 0);
  EXPECT_EQ(last.Value("qexsrv_http_requests_in_flight"), 1);
  EXPECT_EQ(serve_.Stop(), 0);
}

}  // namespace
