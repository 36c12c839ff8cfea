/*
** srvload.cpp - what concurrent clients get from one qexsrv serve on
** loopback: read throughput at 1, 8 and 32 clients, the p99 of readers
** with and without clients that log in before every read, and the p99 of
** a normal query with and without connections that send statements which
** run into the statement limit.  Prints the rows of the benchmark table.
**
**   srvload --qexsrv PATH [--smoke]
**
** Everything lives in a temporary directory of its own, removed at the end.
** Nothing here fails on a time: a goal not reached prints "no".
*/
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Seeds a database through the qexsrv program, starts its service on a free loopback port and
// prints table rows of throughput and latency measured by client threads. main runs prepare,
// startService and measure in that order: users and nodes go into the database before the service
// opens it, and the port is learned from the service's log. Each phase in measure joins its
// threads before the next one begins, so one phase does not load another. The loaded phases run
// readFor beside a Load, whose background threads stop when it is stopped or destroyed. Connection
// carries the HTTP exchanges for readers, writers and logins alike.
constexpr const char *kPassword = "bench-load-password";
// Bounds one send or recv, not a whole request: an answer that arrives in pieces may take longer
// in total.
constexpr int kIoLimitSeconds = 30;
constexpr int kStartLimitMs = 20000;
// The pause between two looks at the service's log, so startService looks at most 20000 / 20 =
// 1000 times.
constexpr int kTickMs = 20;
// The most bytes a Connection holds unread; an answer that goes beyond it counts as no answer.
constexpr size_t kAnswerBytesMax = 1u << 20;
// Given to the service as --workers; it equals the largest number of readers in measure, 32.
constexpr int kWorkers = 32;
constexpr int kOtherClients = 8;     /* whose p99 is measured under load */
constexpr int kLoginClients = 4;     /* that log in before every read */
constexpr int kLongClients = 4;      /* that send statements into the limit */
constexpr int kLongUsers = 2;        /* the long clients' users, each within its bound */
constexpr int kLongStartMs = 300;    /* long statements under way before measuring */
// The rows spell this goal out as "≤ 2×" in their own text, so both have to change together.
constexpr double kLatencyRatioGoal = 2.0;

// The defaults are the full run; --smoke replaces nodes and seconds together. nodes has to stay
// above 1, because prepare divides by nodes - 1.
struct Options {
  std::string qexsrv;
  bool smoke = false;
  int nodes = 20000;
  double seconds = 3.0; /* each measured phase */
};

// A file that cannot be opened gives an empty string, so startService may look at the log before
// there is anything in it.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/* Runs words with stdin from inText; the exit status. */
int runProgram(const std::vector<std::string> &words, const std::string &inText,
               const std::string &log) {
  // The child is started but not waited for: the result is its pid, or -1 when the spawn failed.
  // Callers that need the exit status pass it to waitExit, while startService keeps the pid of the
  // running service.
  const std::string inPath = log + ".in";
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // child opens it as stdin.
  std::ofstream(inPath) << inText;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> argv;
  // The pointers refer into words, which outlives the spawn; the list has to end with a null
  // pointer.
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first word must be a path to the program. The child
  // inherits the environment that main has set up.
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Without the check on pid, a failed spawn's -1 would make waitpid wait for any child at all. A
// child ended by a signal also gives -1, so only a normal exit with 0 reads as success.
int waitExit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* One keep-alive connection to the service that opens again when closed. */
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { drop(); }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  /* POSTs body to path; the HTTP status (0: no answer) and the body. */
  int post(const std::string &path, const std::string &body, std::string *answer) {
    // The second attempt always works on a new connection, because every failure below drops the
    // old one. A kept connection that the service closed while idle is noticed only when it is
    // used.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !open()) return 0;
      const std::string req = "POST " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
      int status = 0;
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
      // end the whole benchmark. A partial send counts as a failure too.
      if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size()) &&
          (status = receive(answer)) > 0) {
        return status;
      }
      drop(); /* closed by the server between requests: once more */
    }
    return 0;
  }

 private:
  bool open() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    struct timeval limit = {kIoLimitSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int one = 1;
    // Sends small requests at once; waiting to gather more data would show up in the measured
    // latencies.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      drop();
      return false;
    }
    // Bytes left over from the previous connection would otherwise be taken for the start of the
    // next answer.
    buffered_.clear();
    return true;
  }
  // May be called repeatedly: fd_ is -1 afterwards, which is also what makes post open a new
  // connection.
  void drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Appends whatever one recv delivers. False means closed, failed, timed out or over
  // kAnswerBytesMax; receive then gives up with 0.
  bool fill() {
    char buf[16384];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(n));
    return buffered_.size() <= kAnswerBytesMax;
  }
  // Reads one answer in two steps: up to the blank line for the head, then as many bytes as
  // Content-Length names. A recv may end anywhere, so both steps work on buffered_ and call fill
  // only while something is lacking.
  int receive(std::string *answer) {
    size_t end;
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return 0;
    }
    const std::string head = buffered_.substr(0, end);
    buffered_.erase(0, end + 4);
    if (head.rfind("HTTP/1.1 ", 0) != 0) return 0;
    // "HTTP/1.1 " is nine characters long, so for "HTTP/1.1 200 OK" the number is read from "200
    // OK" and gives 200.
    const int status = static_cast<int>(strtol(head.c_str() + 9, nullptr, 10));
    std::string lower = head;
    // Header names may come in any case, so they are searched for in a lower-case copy.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const size_t cl = lower.find("content-length:");
    // The 15 skips "content-length:" itself, and strtoul skips the blank after it. Without the
    // header the body is taken as empty.
    const size_t length = cl == std::string::npos ? 0 : strtoul(lower.c_str() + cl + 15, nullptr, 10);
    while (buffered_.size() < length) {
      if (!fill()) return 0;
    }
    *answer = buffered_.substr(0, length);
    buffered_.erase(0, length);
    // The answer is already copied out, so the connection can go now; the next post opens a new
    // one instead of spending its first attempt on this one.
    if (lower.find("connection: close") != std::string::npos) drop();
    return status;
  }

  int port_;
  int fd_ = -1;
  std::string buffered_;
};

// Both strings go into the XML unescaped, so a statement passed here must not contain "<" or "&".
std::string envelope(const std::string &sql, const std::string &token) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:qex=\"urn:qex:monitoring:1\"><soap:Header><qex:Session>" +
         token + "</qex:Session></soap:Header><soap:Body><qex:Query><qex:SQL>" + sql +
         "</qex:SQL></qex:Query></soap:Body></soap:Envelope>";
}

/* Nodes one read lists: a page of a listing run. */
constexpr int kListedNodes = 100;

/* A read: the agents of kListedNodes seeded nodes from node on. */
std::string lookup(int node) {
  // The six padded digits make text order equal number order, which BETWEEN relies on. Node 1
  // gives 'host000001' to 'host000100', both ends included, hence the - 1.
  char from[32], to[32];
  snprintf(from, sizeof from, "host%06d", node);
  snprintf(to, sizeof to, "host%06d", node + kListedNodes - 1);
  return std::string("SELECT NODE, PRODUCT, HOSTADDR, VERSION FROM Q7SRV.INODESTS WHERE NODE ") +
         "BETWEEN '" + from + "' AND '" + to + "'";
}

/* Compares every pair of nodes' addresses: it runs into the statement limit. */
const char *const kLongStatement =
    "SELECT count(*) FROM Q7SRV.INODESTS a, Q7SRV.INODESTS b "
    "WHERE a.HOSTADDR || b.HOSTADDR LIKE '*no-such-address*'";

// Uses a connection of its own, closed on return, so every login also costs a connect. An empty
// string stands for any failure; user and password are placed in the JSON unescaped and must not
// contain quotes or backslashes.
std::string login(int port, const std::string &user) {
  Connection c(port);
  std::string answer;
  const std::string body = "{\"user\":\"" + user + "\",\"password\":\"" + kPassword + "\"}";
  if (c.post("/qex/login", body, &answer) != 200) return std::string();
  const size_t at = answer.find("\"token\":\"");
  if (at == std::string::npos) return std::string();
  // The 9 is the length of "token":" with its quotes; the token runs from there to the next quote.
  return answer.substr(at + 9, answer.find('"', at + 9) - at - 9);
}

// The status alone is not enough: a body that contains "Fault" is refused even with 200.
bool goodRead(int status, const std::string &answer) {
  return status == 200 && answer.find("Fault") == std::string::npos;
}

// What one reader thread collects, and also the sum over all of them; done equals the number of
// latencies.
struct Phase {
  long long done = 0;
  std::vector<double> latenciesMs;
};

/* clients readers for seconds, each on its own connection, while running. */
Phase readFor(int port, const std::string &token, int clients, double seconds, int nodes) {
  // One slot per thread, sized before the threads start: each writes only to its own slot, so no
  // lock is needed, and the slots are read after the joins.
  std::vector<Phase> each(clients);
  std::vector<std::thread> threads;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Connection c(port);
      std::string answer;
      // The deadline is checked between reads only, so a read begun before it is finished and
      // still counted.
      for (int n = 0; Clock::now() < until; ++n) {
        const auto start = Clock::now();
        // The factor spreads the clients over different nodes, and n moves each one on by a node
        // per read. With 2000 nodes, client 1 starts at 1 + 7919 % 1900 = 320, so it lists
        // host000320 to host000419. The modulus keeps the whole page within the seeded nodes: the
        // highest start is 1900, whose page ends at 1999.
        const int status = c.post("/qex/soap", envelope(lookup(1 + (i * 7919 + n) % std::max(1, nodes - kListedNodes)), token),
                                  &answer);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // A failed read adds neither to the count nor to the latencies.
        if (!goodRead(status, answer)) continue;
        ++each[i].done;
        each[i].latenciesMs.push_back(ms);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  Phase all;
  for (Phase &p : each) {
    all.done += p.done;
    all.latenciesMs.insert(all.latenciesMs.end(), p.latenciesMs.begin(), p.latenciesMs.end());
  }
  return all;
}

// Takes its vector by value because it sorts it. No samples give 0, which the callers treat as no
// ratio to be had.
double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The index is cut down to a whole number: 250 samples give 247.5, so index 247, the 248th
  // smallest. With 50 samples it is index 49, the largest.
  return v[std::min(v.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(v.size())))];
}

/* Background clients that run until stop is set. */
class Load {
 public:
  // Joins before the members go away, since the threads still use stop_ and count.
  ~Load() { stop(); }
  template <class F>
  void start(int count, F body) {
    // Each thread gets its own copy of body, but what body captured by reference is shared and has
    // to live until stop returns.
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, body, i] { body(i, stop_); });
  }
  // Waits for the request each thread has under way, as bodies look at the flag between requests.
  // A second call finds no threads and does nothing. stop_ stays set, so a stopped Load cannot be
  // started again.
  void stop() {
    stop_ = true;
    for (std::thread &t : threads_) t.join();
    threads_.clear();
  }
  std::atomic<long long> count{0};

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// reached is worked out by the caller and not from ratio here, so a missing reference can print a
// ratio of 0 and still say "no".
void row(const std::string &figure, const std::string &measured, const std::string &reference,
         double ratio, const std::string &goal, bool reached) {
  printf("| %s | %s | %s | %.2f× | %s | %s |\n", figure.c_str(), measured.c_str(),
         reference.c_str(), ratio, goal.c_str(), reached ? "yes" : "no");
}

/* A figure the table shows without a goal of its own. */
void note(const std::string &figure, const std::string &measured, const std::string &reference,
          double ratio) {
  printf("| %s | %s | %s | %.2f× | — | — |\n", figure.c_str(), measured.c_str(),
         reference.c_str(), ratio);
}

// Values from 100 on lose their decimals: 1234.5 reads/s prints without a fraction, 12.34 ms
// prints as "12.3 ms".
std::string figure(double v, const char *unit) {
  char buf[64];
  snprintf(buf, sizeof buf, v >= 100 ? "%.0f %s" : "%.1f %s", v, unit);
  return buf;
}

// An unknown word, or --qexsrv as the last word without a path, gives false, and main then prints
// the usage.
bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--qexsrv" && i + 1 < argc) {
      o->qexsrv = argv[++i];
    } else if (a == "--smoke") {
      o->smoke = true;
      o->nodes = 2000;
      o->seconds = 0.4;
    } else {
      return false;
    }
  }
  return !o->qexsrv.empty();
}

// pid is above 0 once the service was spawned, even if it never reported a port, and main ends it
// by that.
struct Service {
  pid_t pid = -1;
  int port = 0;
};

// Port 0 lets the system choose a free port, so the real one has to be read back from the log,
// which receives the service's stderr.
bool startService(const Options &o, const std::string &dir, Service *s) {
  const std::string log = dir + "/serve.log";
  s->pid = runProgram({o.qexsrv, "--db", dir + "/server.db", "serve", "--listen", "127.0.0.1:0",
                       "--workers", std::to_string(kWorkers)},
                      "", log);
  for (int waited = 0; s->pid > 0 && waited < kStartLimitMs; waited += kTickMs) {
    const std::string text = readFile(log);
    const size_t at = text.find("127.0.0.1:");
    if (text.find("serving") != std::string::npos && at != std::string::npos) {
      s->port = static_cast<int>(strtol(text.c_str() + at + 10, nullptr, 10));
      return s->port > 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
  fprintf(stderr, "srvload: qexsrv serve did not start:\n%s", readFile(log).c_str());
  return false;
}

/* The bytes of the file and its log. */
double stateBytes(const std::string &db) {
  std::error_code ec;
  double bytes = 0;
  // A file that is missing, as the -wal file may be, adds nothing to the sum.
  for (const std::string &f : {db, db + "-wal"}) {
    const auto n = std::filesystem::file_size(f, ec);
    if (!ec) bytes += static_cast<double>(n);
  }
  return bytes;
}

bool seed(const Options &o, const std::string &db, int nodes, const std::string &log) {
  if (waitExit(runProgram({o.qexsrv, "--db", db, "seed", "--nodes", std::to_string(nodes)}, "",
                          log)) == 0) {
    return true;
  }
  fprintf(stderr, "srvload: seeding failed:\n%s", readFile(log).c_str());
  return false;
}

bool prepare(const Options &o, const std::string &dir, double *bytesPerNode) {
  // The second database holds a single node, and its size stands for what a database takes anyway.
  // The difference is shared among the other nodes: in a smoke run, divided by 1999.
  const std::string db = dir + "/server.db", one = dir + "/one.db";
  if (!seed(o, db, o.nodes, dir + "/seed.log") || !seed(o, one, 1, dir + "/seed-one.log")) {
    return false;
  }
  *bytesPerNode = (stateBytes(db) - stateBytes(one)) / (o.nodes - 1);
  std::vector<std::string> users{"bench"};
  // Makes long0 and long1, the names measure logs in with.
  for (int u = 0; u < kLongUsers; ++u) users.push_back("long" + std::to_string(u));
  for (const std::string &u : users) {
    const std::string log = dir + "/user-" + u + ".log";
    if (waitExit(runProgram({o.qexsrv, "--db", db, "user", "add", u, "--password-stdin"},
                            std::string(kPassword) + "\n", log)) != 0) {
      fprintf(stderr, "srvload: cannot add %s:\n%s", u.c_str(), readFile(log).c_str());
      return false;
    }
  }
  const std::string log = dir + "/grant.log";
  // Only bench gets the right, because it alone sends the write commands; the long users just
  // read.
  if (waitExit(runProgram({o.qexsrv, "--db", db, "user", "grant", "bench"}, "", log)) != 0) {
    fprintf(stderr, "srvload: cannot grant the add right:\n%s", readFile(log).c_str());
    return false;
  }
  return true;
}

/* clients writers for seconds: each replaces one agent's configuration. */
double writesPerSecond(int port, const std::string &token, int clients, double seconds) {
  std::atomic<long long> done{0};
  std::vector<std::thread> threads;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Connection c(port);
      std::string answer;
      for (int n = 0; Clock::now() < until; ++n) {
        // Each client has a key of its own and a new value every time: client 3 in its round 17
        // sends E=k3=17.
        const std::string sql =
            "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND "
            "PRODUCT = 'ab' AND COMMAND = 'SETCONFIG' AND CONTEXT = 'V=1;I=;S=sect;E=k" +
            std::to_string(i) + "=" + std::to_string(n) + "'";
        const int status = c.post("/qex/soap", envelope(sql, token), &answer);
        // The command's own result is in the row, so a write counts only when RETVAL is 0, not by
        // the HTTP status alone.
        if (status == 200 && answer.find("<RETVAL>0</RETVAL>") != std::string::npos) ++done;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  return static_cast<double>(done) / seconds;
}

// Returns 1 only when a login fails; a missed goal still returns 0. The plain phase of each pair
// runs before its loaded one starts, so the reference is free of that load.
int measure(const Options &o, int port, double bytesPerNode) {
  const std::string token = login(port, "bench");
  std::vector<std::string> longTokens;
  for (int u = 0; u < kLongUsers; ++u) longTokens.push_back(login(port, "long" + std::to_string(u)));
  if (token.empty() || std::count(longTokens.begin(), longTokens.end(), "") > 0) {
    fprintf(stderr, "srvload: a login failed\n");
    return 1;
  }
  const unsigned cores = std::thread::hardware_concurrency();

  /* Throughput. */
  double rate[3] = {0, 0, 0};
  const int clients[3] = {1, 8, 32};
  for (int k = 0; k < 3; ++k) {
    const Phase p = readFor(port, token, clients[k], o.seconds, o.nodes);
    rate[k] = static_cast<double>(p.done) / o.seconds;
  }
  // The goal follows the machine but stops at 4: with 4 cores it is 0.75 * 4 = 3, with 8 it would
  // be 6 and is held at 4.
  const double goal = std::min(4.0, 0.75 * cores);
  char goalText[48];
  snprintf(goalText, sizeof goalText, "≥ %.2g×", goal);
  const std::string n = " (N=" + std::to_string(cores) + ")";
  note("server read throughput, 8 clients vs 1" + n, figure(rate[1], "reads/s"),
       figure(rate[0], "reads/s"), rate[0] > 0 ? rate[1] / rate[0] : 0);
  row("server read throughput, 32 clients vs 1" + n, figure(rate[2], "reads/s"),
      figure(rate[0], "reads/s"), rate[0] > 0 ? rate[2] / rate[0] : 0, goalText,
      rate[0] > 0 && rate[2] / rate[0] >= goal);

  /* Writes: one writer, a sync per commit. */
  {
    // Deploys the agent that the SETCONFIG writes name, product ab on node1, so this comes before
    // both write phases. The block closes the connection before they start.
    Connection c(port);
    std::string answer;
    c.post("/qex/soap",
           envelope("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' "
                    "AND PRODUCT = 'ab' AND COMMAND = 'DEPLOY' AND CONTEXT = "
                    "'V=1;I=;S=sect;E=key=val'",
                    token),
           &answer);
  }
  const double write1 = writesPerSecond(port, token, 1, o.seconds);
  const double write8 = writesPerSecond(port, token, 8, o.seconds);
  note("server write throughput, 8 clients vs 1" + n, figure(write8, "writes/s"),
       figure(write1, "writes/s"), write1 > 0 ? write8 / write1 : 0);
  printf("| database bytes per seeded node (%d nodes) | %s | — | — | — | — |\n", o.nodes,
         figure(bytesPerNode, "bytes").c_str());

  /* Readers with and without clients logging in before every read. */
  const double quiet = p99(readFor(port, token, kOtherClients, o.seconds, o.nodes).latenciesMs);
  double loaded = 0;
  {
    Load logins;
    // Each pass logs in over a fresh connection and then reads once with the new token over the
    // kept one. A failed login goes straight to the next pass.
    logins.start(kLoginClients, [&](int i, std::atomic<bool> &stop) {
      Connection c(port);
      std::string answer;
      while (!stop) {
        const std::string t = login(port, "bench");
        if (t.empty()) continue;
        c.post("/qex/soap", envelope(lookup(1 + i), t), &answer);
        logins.count++;
      }
    });
    // The logins run for the whole of this phase; the end of the block stops and joins them before
    // the next reference is measured.
    loaded = p99(readFor(port, token, kOtherClients, o.seconds, o.nodes).latenciesMs);
  }
  row("others' p99 while 4 clients log in on every run" + n, figure(loaded, "ms"),
      figure(quiet, "ms"), quiet > 0 ? loaded / quiet : 0, "≤ 2×",
      quiet > 0 && loaded / quiet <= kLatencyRatioGoal);

  /* A normal query with and without statements that run into the limit. */
  const double calm = p99(readFor(port, token, 1, o.seconds, o.nodes).latenciesMs);
  double busy = 0;
  double meanLongMs = 0;
  {
    Load longs;
    std::atomic<long long> longMsTotal{0};
    // The clients share the users in turn: 0 and 2 send as long0, 1 and 3 as long1.
    longs.start(kLongClients, [&](int i, std::atomic<bool> &stop) {
      Connection c(port);
      std::string answer;
      while (!stop) {
        const auto start = Clock::now();
        const int status =
            c.post("/qex/soap", envelope(kLongStatement, longTokens[i % kLongUsers]), &answer);
        // Only answers with status 200 enter the mean, so the total and the count cover the same
        // statements.
        if (status != 200) continue;
        longMsTotal += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                           .count();
        longs.count++;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kLongStartMs));
    busy = p99(readFor(port, token, 1, o.seconds, o.nodes).latenciesMs);
    // Stopped by hand so that the total and the count are final when the mean is taken. It also
    // has to come before the block ends: longMsTotal is destroyed before longs, and the threads
    // still add to it.
    longs.stop();
    if (longs.count > 0) meanLongMs = static_cast<double>(longMsTotal) / longs.count;
  }
  row("a normal query's p99 while 4 connections send statements into the time limit (" +
          std::to_string(o.nodes) + " nodes; each ran " + figure(meanLongMs, "ms") + ")" + n,
      figure(busy, "ms"), figure(calm, "ms"), calm > 0 ? busy / calm : 0, "≤ 2×",
      calm > 0 && busy / calm <= kLatencyRatioGoal);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    fprintf(stderr, "usage: srvload --qexsrv PATH [--smoke]\n");
    return 2;
  }
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name into it.
  char pattern[] = "/tmp/qexsrvload.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  /* Nothing of the user's own is read or written. */
  setenv("HOME", dir.c_str(), 1);
  // These are set before the first child is spawned, since each child gets the environment as it
  // is at that moment.
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("QEX_SERVER_DB", (dir + "/server.db").c_str(), 1);
  setenv("QEX_KEYSTORE", (dir + "/keys").c_str(), 1);
  Service s;
  int rc = 1;
  double bytesPerNode = 0;
  // If either step fails, rc stays 1 and the cleanup below still runs.
  if (prepare(o, dir, &bytesPerNode) && startService(o, dir, &s)) {
    rc = measure(o, s.port, bytesPerNode);
  }
  if (s.pid > 0) {
    kill(s.pid, SIGTERM);
    // The service has its database in the directory, so it must have ended before the directory is
    // removed.
    waitExit(s.pid);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
