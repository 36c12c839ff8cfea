/*
** srvhttp.cpp - qexsrv serve: what each request of the service means.  The
** front (srvfront) reads requests and writes answers; this file answers them
** through the server's C interface.
**
** Reading requests go to reading connections of their own (one per worker,
** no more than the cores); the one writer answers the rest, one at a time,
** and a request waits for either at most a bounded time.  A password is
** checked holding neither, one check at a time.  The statement budget
** bounds each one's work.
*/
#include "srvhttp.h"

#include <arpa/inet.h>
#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "cry.h"
#include "qexsrv.h"
#include "srvfront.h"
#include "srvlong.h"
#include "srvmetrics.h"
#include "srvrights.h"

namespace qexsrv {

namespace {

// Runs the HTTP service over one database: serve checks the settings, opens the writer connection
// and passes it to run, which opens the readers, builds the Service and gives the front its
// callbacks. A request goes through the route table to a handler, which borrows a reader or the
// writer for a bounded wait, calls the C interface and turns the return code into an HTTP status.
// Leases are scoped, so a connection goes back when its block ends. Handlers on different threads
// share the reader pool, the writer gate, the metrics and two mutexes, one for password checks and
// one for log lines.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr size_t kErrorBytes = 512;
// The format in utcNow gives 20 characters for a four-digit year, plus the terminating null.
constexpr size_t kTimeTextBytes = 32;
constexpr const char *kTypeText = "text/plain";
constexpr size_t kOutcomeBytes = 16;
/* A refused long statement's client may try again this soon. */
constexpr int kRetryLongSeconds = 1;
/* A request that waited past --server-wait for the writer or a reading
** connection: the server is busy (503), and its status says so too. */
constexpr int kServerWaitStatus = QSRV_ERR_BUSY;

// gmtime_r fills the caller's own struct; answered calls this before it takes the log lock, so
// several threads may be in here at once and the shared buffer of gmtime would not do.
std::string utcNow() {
  time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[kTimeTextBytes];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Goes by the path alone, so a request with the wrong method on the login path is still counted
// and logged as a login.
RequestKind kindOf(const std::string &path) {
  if (path == kPathSoap) return RequestKind::kStatement;
  if (path == kPathLogin) return RequestKind::kLogin;
  if (path == kPathLogout) return RequestKind::kLogout;
  if (path == kPathSession) return RequestKind::kSession;
  if (path == kPathHealth) return RequestKind::kHealth;
  if (path == kPathMetrics) return RequestKind::kMetrics;
  return RequestKind::kOther;
}

/* Log values are names and addresses; keep them on one line. */
std::string oneLine(const std::string &text) {
  // The space goes too, since spaces part the fields of a log line: "a b" becomes "a?b". The loop
  // reads unsigned chars so that bytes from 0x80 up do not compare as negative and fall under
  // 0x20. An empty value becomes "-", which keeps its field visible.
  std::string out;
  for (unsigned char c : text) out += (c < 0x20 || c == 0x7f || c == ' ') ? '?' : char(c);
  return out.empty() ? "-" : out;
}

/* The server's reason as the log's last field: quoted, on one line. */
std::string quotedReason(const std::string &reason) {
  // Spaces may stay here because the quotes mark the ends of the field; a quote inside the text
  // would end it early, so it becomes '?'.
  std::string out = " reason=\"";
  for (unsigned char c : reason) out += (c < 0x20 || c == 0x7f || c == '"') ? '?' : char(c);
  return out + "\"";
}

/* The reason of an HTTP status as the log and the error bodies give it. */
const char *reasonOf(int status) {
  switch (status) {
    case 200: return "ok";
    case 400: return "bad-request";
    case 401: return "refused";
    case 403: return "forbidden";
    case 404: return "not-found";
    case 405: return "method-not-allowed";
    case 408: return "timeout";
    case 413: return "too-large";
    case 414: return "uri-too-long";
    case 429: return "throttled";
    case 503: return "busy";
    case 507: return "disk-full";
    default: return status >= 500 ? "server-error" : "error";
  }
}

// The zeroing comes before clear(), which only resets the length and leaves the bytes in the
// buffer. sodium_memzero is used because a plain memset of memory that is not read again may be
// optimised away. It reaches this string's own buffer only, so each copy needs its own wipe.
void wipe(std::string &s) {
  if (!s.empty()) sodium_memzero(&s[0], s.size());
  s.clear();
}

/* Parses a JSON object body; a key given twice in any object makes it
** unreadable, as two readers could take either value. */
nlohmann::json parseObject(const std::string &text) {
  // A stack with one key set for each object now open. {"a":1,"a":2} finds the second "a" in the
  // same set and is refused, while {"a":{"a":1}} passes, as the inner key goes into a set of its
  // own.
  std::vector<std::unordered_set<std::string>> seen;
  bool repeated = false;
  nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event,
                                                nlohmann::json &parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end && !seen.empty()) seen.pop_back();
    if (event == E::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    // The callback only watches. Returning false would drop the value from the result and let the
    // rest of the body through, so a repeat is kept in the flag and judged after the parse.
    return true;
  };
  // The last argument turns exceptions off: malformed text comes back as a discarded value, which
  // callers must test for before they use it.
  nlohmann::json body = nlohmann::json::parse(text, watch, false);
  if (repeated) {
    if (body.is_object() && body.contains("password") && body["password"].is_string())
      wipe(body["password"].get_ref<std::string &>());
    // The same value as for a syntax error, so one is_discarded() test in the caller covers both.
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return body;
}

/* The reading connections beside the writer, each lent to one request at
** a time. */
class ReaderPool {
 public:
  ReaderPool() = default;
  ReaderPool(const ReaderPool &) = delete;
  ReaderPool &operator=(const ReaderPool &) = delete;
  // Closes from all_, which still lists a reader that is lent out, so no lease may be alive by
  // now. The pool is a local of run and therefore gone before serve closes the writer the readers
  // were opened on.
  ~ReaderPool() {
    for (QSRV_Server *r : all_) QSRV_Close(r);
  }

  /* Opens count readers on writer's database; false with why set. */
  bool open(QSRV_Server *writer, int count, std::string *why) {
    // When one fails, the readers opened before it stay in all_ and are closed by the destructor;
    // the caller has nothing to undo.
    for (int i = 0; i < count; ++i) {
      char err[kErrorBytes] = {0};
      QSRV_Server *r = nullptr;
      if (QSRV_OpenReader(writer, &r, err, sizeof err) != QSRV_OK) {
        *why = std::string("cannot open a reading connection: ") + err;
        return false;
      }
      all_.push_back(r);
      free_.push_back(r);
    }
    return true;
  }

  /* A free reader within the wait, or null. */
  QSRV_Server *take(int seconds) {
    // The predicate is tested before any waiting, so a free reader is handed out at once, and
    // again after each wake-up, so a spurious one does no harm. The lock is released during the
    // wait, which lets give() get in.
    std::unique_lock<std::mutex> lock(mu_);
    if (!ready_.wait_for(lock, std::chrono::seconds(seconds), [this] { return !free_.empty(); }))
      return nullptr;
    // The last reader given back is the first lent again.
    QSRV_Server *r = free_.back();
    free_.pop_back();
    return r;
  }

  // Takes only what take() lent, and once: a reader given twice would stand in free_ twice and be
  // lent to two requests together. The notify comes after the lock is released, so the woken
  // thread need not wait for it.
  void give(QSRV_Server *r) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      free_.push_back(r);
    }
    ready_.notify_one();
  }

 private:
  // Filled by open() without the lock, so open() has to finish before any thread calls take().
  // After that all_ stays as it is and only free_ changes, under mu_.
  std::vector<QSRV_Server *> all_;
  std::vector<QSRV_Server *> free_;
  std::mutex mu_;
  std::condition_variable ready_;
};

/* A reader lent for one scope. */
class ReaderLease {
 public:
  // The constructor may block for up to the given seconds. A wait that ran out leaves a null
  // reader, so callers test get() before using it.
  ReaderLease(ReaderPool &pool, int seconds) : pool_(pool), reader_(pool.take(seconds)) {}
  ~ReaderLease() {
    if (reader_ != nullptr) pool_.give(reader_);
  }
  // A copy would give the same reader back a second time.
  ReaderLease(const ReaderLease &) = delete;
  ReaderLease &operator=(const ReaderLease &) = delete;
  QSRV_Server *get() const { return reader_; }

 private:
  ReaderPool &pool_;
  QSRV_Server *reader_;
};

/* The one writer, taken by one request at a time within a wait. */
class WriterGate {
 public:
  // False leaves taken_ as it was, so only a caller that got true may call give(); WriterLease
  // keeps that rule through held_.
  bool take(int seconds) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!free_.wait_for(lock, std::chrono::seconds(seconds), [this] { return !taken_; }))
      return false;
    taken_ = true;
    return true;
  }
  void give() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      taken_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool taken_ = false;
};

/* The writer taken for one scope, when it came within the wait. */
class WriterLease {
 public:
  // Blocks like ReaderLease. A lease that did not get the writer still exists, so held() must be
  // tested before the writer connection is touched.
  WriterLease(WriterGate &gate, int seconds) : gate_(gate), held_(gate.take(seconds)) {}
  ~WriterLease() {
    if (held_) gate_.give();
  }
  WriterLease(const WriterLease &) = delete;
  WriterLease &operator=(const WriterLease &) = delete;
  bool held() const { return held_; }

 private:
  WriterGate &gate_;
  bool held_;
};

// One instance serves all requests, so what belongs to a single request lives in the handler's
// locals and in the FrontReply, not in fields.
class Service {
 public:
  // Keeps references and a plain pointer and owns none of them; run declares the metrics and the
  // readers before the service so that they outlive it.
  Service(QSRV_Server *server, const ServeSettings &settings, Metrics &metrics,
          ReaderPool &readers)
      : server_(server), settings_(settings), metrics_(metrics), readers_(readers) {}

  // Method and path must both match, so a GET of the login path gives false. It is static because
  // the front gets it as a plain function.
  static bool routes(const std::string &method, const std::string &path) {
    return find(method, path) != nullptr;
  }

  void answer(const FrontRequest &req, FrontReply *res) {
    const Route *route = find(req.method, req.path);
    if (route == nullptr) return refusal(404, res);
    (this->*route->handle)(req, res);
  }

  // Sets status, type and body but leaves headers, user, reason and outcome alone. Handlers can
  // therefore fill those in first and still refuse; a changed body, however, must be set after
  // this call.
  static void refusal(int status, FrontReply *res) {
    res->status = status;
    res->contentType = kTypeText;
    res->body = std::string(reasonOf(status)) + "\n";
  }

  /* Every answer, the front's refusals too: counted, then logged. */
  void answered(const FrontRequest &req, const FrontReply &res, std::chrono::microseconds elapsed) {
    const RequestKind kind = kindOf(req.path);
    metrics_.recordAnswer(kind, res.status, elapsed);
    // The cast cuts off fractions: 1999 microseconds are logged as ms=1, while the metrics get the
    // full value.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::string line = utcNow() + " peer=" + oneLine(req.peerAddress) + ":" +
                       std::to_string(req.peerPort) + " user=" + oneLine(res.user) +
                       " kind=" + kindName(kind) + " status=" + std::to_string(res.status) +
                       " outcome=" + outcomeOf(res) + " ms=" + std::to_string(ms);
    if (!res.reason.empty()) line += quotedReason(res.reason);
    // The line is complete before the lock is taken, so threads queue only for the write itself
    // and lines do not mix.
    std::lock_guard<std::mutex> lock(logMu_);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

 private:
  void soap(const FrontRequest &req, FrontReply *res) {
    // The body is passed on as a C string, which ends at the first null byte; without this test
    // the server would see only the part before it.
    if (req.body.find('\0') != std::string::npos) return refuse(res, 400, QSRV_ERR_REQUEST);
    char *answer = nullptr;
    char user[kMaxNameBytes + 1] = {0};
    char outcome[kOutcomeBytes] = {0};
    /* Secrets are answered in clear only where no one else reads them. */
    const int channel = !settings_.certFile.empty() || isLoopbackHost(req.peerAddress)
                            ? QSRV_CHANNEL_PRIVATE
                            : QSRV_CHANNEL_OPEN;
    // Shared by both tries below, so the writer gets exactly the request the reader got, with the
    // same output buffers.
    auto handleOn = [&](QSRV_Server *server) {
      return QSRV_HandleOver(server, req.body.c_str(), req.peerAddress.c_str(), channel, &answer,
                             user, sizeof user, outcome, sizeof outcome);
    };
    int rc;
    {
      // The block ends the lease before the wait for the writer, so a statement queued for the
      // writer does not keep a reader from others.
      ReaderLease reader(readers_, settings_.serverWaitSeconds);
      if (reader.get() == nullptr) {
        metrics_.recordServerWait();
        return refuse(res, 503, kServerWaitStatus);
      }
      rc = handleOn(reader.get());
    }
    /* The server itself says which requests write. */
    if (rc == QSRV_ERR_WRITER) {
      WriterLease writer(writer_, settings_.serverWaitSeconds);
      if (!waitForServer(writer)) return refuse(res, 503, kServerWaitStatus);
      rc = handleOn(server_);
    }
    // Set before the branches, so that a refused statement is logged with its user and reason too;
    // refuse() does not clear them.
    res->reason = QSRV_LastReason();
    res->user = user;
    res->outcome = outcome;
    if (rc == QSRV_ERR_LIMIT) {
      // refuse() comes first because it writes its own short body, which the longer text then
      // replaces. Only this 503 carries Retry-After here; other codes that map to 503 take the
      // last branch.
      refuse(res, 503, rc);
      res->headers.emplace_back("Retry-After", std::to_string(kRetryLongSeconds));
      res->body = std::string(reasonOf(503)) + ": " + kTooManyLongText + "\n";
    } else if (rc == QSRV_OK && answer != nullptr) {
      res->status = 200;
      res->headers.emplace_back(kStatusHeader, std::to_string(rc));
      res->contentType = "text/xml; charset=utf-8";
      res->body = answer;
    } else {
      refuse(res, httpStatusOf(rc), rc);
    }
    // Done after the branches, as a call that failed may have set an answer too. The reply body
    // holds its own copy.
    if (answer != nullptr) QSRV_Free(answer);
  }

  void login(const FrontRequest &req, FrontReply *res) {
    // Tested before the parse, so an oversized body costs no parsing.
    if (req.body.size() > kMaxLoginBodyBytes) return refuse(res, 413, QSRV_ERR_REQUEST);
    nlohmann::json body = parseObject(req.body);
    // The order matters: contains() must come before [], which on a non-const object would add a
    // missing key as null, and the type tests come before get<std::string>(), which throws on
    // other types.
    if (body.is_discarded() || !body.is_object() || !body.contains("user") ||
        !body.contains("password") || !body["user"].is_string() ||
        !body["password"].is_string()) {
      return refuse(res, 400, QSRV_ERR_REQUEST);
    }
    std::string user = body["user"].get<std::string>();
    std::string password = body["password"].get<std::string>();
    // From here the local password is the handler's working copy, and the ways out below wipe it.
    wipe(body["password"].get_ref<std::string &>());
    // Set before the check, so that a refused login is logged with the name it claimed.
    res->user = user;
    /* Read at each login, so that a renewed pair reaches the next client;
    ** without one no session is opened, as none could seal a secret. */
    char publicKey[CRY_PUBLIC_KEY_TEXT_SIZE] = {0};
    char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
    if (CRY_PairActive(publicKey, sizeof publicKey, fingerprint, sizeof fingerprint) != CRY_OK) {
      wipe(password);
      return refuse(res, 500, QSRV_ERR_DATABASE);
    }
    char *token = nullptr;
    unsigned rights = 0;
    long long expires = 0;
    long wait = 0;
    const int rc = checkLogin(req, user, &password, &token, &rights, &expires, &wait);
    res->reason = QSRV_LastReason();
    wipe(password);
    // The status header carries QSRV_ERR_SESSION instead of rc, so a client that reads only that
    // header sees a refused session; the 429 and Retry-After tell the two apart. The wait was
    // filled in by QSRV_LoginStart.
    if (rc == QSRV_ERR_THROTTLED) {
      metrics_.recordLoginThrottled();
      res->headers.emplace_back("Retry-After", std::to_string(wait));
      return refuse(res, 429, QSRV_ERR_SESSION);
    }
    // Only a refused login counts as a failure; a busy server or a database error does not.
    if (rc == QSRV_ERR_SESSION) {
      metrics_.recordLoginFailure();
    }
    if (rc != QSRV_OK || token == nullptr) {
      if (token != nullptr) QSRV_Free(token);
      return refuse(res, httpStatusOf(rc), rc);
    }
    /* mayAddSystems stays for clients that know no list of rights. */
    nlohmann::json answer = {{"user", user},
                             {"token", token},
                             {"expires", expires},
                             {"mayAddSystems", (rights & QSRV_RIGHT_ADD) != 0},
                             {"rights", qexsrv::rightNames(rights)},
                             {"publicKey", publicKey},
                             {"keyFingerprint", fingerprint}};
    // The JSON object has its own copy by now, so the C buffer is zeroed before it is freed. The
    // order cannot be turned round, as the memory is no longer ours after QSRV_Free.
    sodium_memzero(token, strlen(token));
    QSRV_Free(token);
    std::string text = answer.dump();
    wipe(answer["token"].get_ref<std::string &>());
    res->status = 200;
    res->headers.emplace_back(kStatusHeader, std::to_string(QSRV_OK));
    res->contentType = "application/json";
    res->body = text;
    wipe(text);
  }

  /* A login in its three steps: what it reads on a reader, the password
  ** check holding only its own lock, what it writes with the writer. */
  int checkLogin(const FrontRequest &req, const std::string &user, std::string *password,
                 char **token, unsigned *rights, long long *expires, long *wait) {
    // Carries the login from step to step: QSRV_LoginStart makes it, QSRV_LoginCheck works on it,
    // and after a good start both ways out hand it to QSRV_LoginFinish.
    QSRV_PendingLogin *pending = nullptr;
    int rc;
    {
      ReaderLease reader(readers_, settings_.serverWaitSeconds);
      if (reader.get() == nullptr) {
        metrics_.recordServerWait();
        return kServerWaitStatus;
      }
      rc = QSRV_LoginStart(reader.get(), user.c_str(), req.peerAddress.c_str(), 0, &pending, wait);
    }
    if (rc != QSRV_OK) return rc;
    {
      // No reader or writer is held during this slow step. The verdict is not looked at here; it
      // travels in pending and comes out as the return code of QSRV_LoginFinish.
      std::lock_guard<std::mutex> lock(passwordMu_);
      QSRV_LoginCheck(pending, password->c_str());
    }
    // Wiped before the wait for the writer, so the password does not stay in memory for that long.
    // The early returns above skip this, which is why login wipes it again.
    wipe(*password);
    WriterLease writer(writer_, settings_.serverWaitSeconds);
    if (!waitForServer(writer)) {
      QSRV_LoginFinish(nullptr, pending, token, rights, expires); /* only releases it */
      return kServerWaitStatus;
    }
    return QSRV_LoginFinish(server_, pending, token, rights, expires);
  }

  /* The token of a body {"token": TEXT}; false with the refusal answered. */
  static bool takeToken(const FrontRequest &req, FrontReply *res, std::string *token) {
    if (req.body.size() > kMaxLoginBodyBytes) {
      refuse(res, 413, QSRV_ERR_REQUEST);
      return false;
    }
    nlohmann::json body = parseObject(req.body);
    if (body.is_discarded() || !body.is_object() || !body.contains("token") ||
        !body["token"].is_string()) {
      refuse(res, 400, QSRV_ERR_REQUEST);
      return false;
    }
    *token = body["token"].get<std::string>();
    // The caller now holds the token and has to wipe it on each way out.
    wipe(body["token"].get_ref<std::string &>());
    return true;
  }

  void logout(const FrontRequest &req, FrontReply *res) {
    std::string token;
    if (!takeToken(req, res, &token)) return;
    int rc;
    {
      // Ending a session changes the database, so this goes straight to the writer without trying
      // a reader.
      WriterLease writer(writer_, settings_.serverWaitSeconds);
      if (!waitForServer(writer)) {
        wipe(token);
        return refuse(res, 503, kServerWaitStatus);
      }
      rc = QSRV_Logout(server_, token.c_str());
      res->reason = QSRV_LastReason();
    }
    wipe(token);
    if (rc != QSRV_OK) return refuse(res, httpStatusOf(rc), rc);
    res->status = 200;
    res->headers.emplace_back(kStatusHeader, std::to_string(QSRV_OK));
    res->contentType = "application/json";
    res->body = "{}";
  }

  /* The session's user and the rights held now, for qexcli status. */
  void session(const FrontRequest &req, FrontReply *res) {
    std::string token;
    if (!takeToken(req, res, &token)) return;
    char *user = nullptr;
    unsigned rights = 0;
    int rc;
    {
      // Only reads, so a reader is enough and the answer need not wait for a running write.
      ReaderLease reader(readers_, settings_.serverWaitSeconds);
      if (reader.get() == nullptr) {
        metrics_.recordServerWait();
        wipe(token);
        return refuse(res, 503, kServerWaitStatus);
      }
      rc = QSRV_SessionRights(reader.get(), token.c_str(), &user, &rights);
      res->reason = QSRV_LastReason();
    }
    wipe(token);
    if (rc != QSRV_OK || user == nullptr) {
      if (user != nullptr) QSRV_Free(user);
      return refuse(res, httpStatusOf(rc), rc);
    }
    res->user = user;
    // The reply and the JSON object copy the name, so the library's string can be freed right
    // after.
    nlohmann::json answer = {{"user", user}, {"rights", qexsrv::rightNames(rights)}};
    QSRV_Free(user);
    res->status = 200;
    res->headers.emplace_back(kStatusHeader, std::to_string(QSRV_OK));
    res->contentType = "application/json";
    res->body = answer.dump();
  }

  /* No login and no details: whether the database answers a read. */
  void health(const FrontRequest &, FrontReply *res) {
    // Has a wait of its own instead of --server-wait. With no reader in that time the && below
    // skips QSRV_Check, and the answer is 503, the same as for a database that does not answer.
    ReaderLease reader(readers_, kHttpHealthWaitSeconds);
    if (reader.get() == nullptr) metrics_.recordServerWait();
    const bool answers = reader.get() != nullptr && QSRV_Check(reader.get()) == QSRV_OK;
    res->status = answers ? 200 : 503;
    res->contentType = kTypeText;
    res->body = answers ? "ok\n" : "unavailable\n";
  }

  /* No login, as for health: only counts, and never the writer's lock or a
  ** reader, so a scrape answers while all are taken. */
  void metrics(const FrontRequest &, FrontReply *res) {
    res->status = 200;
    res->contentType = kMetricsContentType;
    res->body = metrics_.exposition();
  }

  /* Whether the writer came within the wait; a busy refusal is counted when not. */
  bool waitForServer(const WriterLease &writer) {
    // Does no waiting itself: the lease waited when it was constructed, and this only reads the
    // result.
    if (writer.held()) return true;
    metrics_.recordServerWait();
    return false;
  }

  // Shortages that may pass (memory, busy, limit) become 503. A code not listed, such as
  // QSRV_ERR_DATABASE, gives 500. QSRV_ERR_THROTTLED is not listed because login turns it into 429
  // before it gets here.
  static int httpStatusOf(int rc) {
    switch (rc) {
      case QSRV_OK: return 200;
      case QSRV_ERR_REQUEST: return 400;
      case QSRV_ERR_SESSION: return 401;
      case QSRV_ERR_RIGHT: return 403;
      case QSRV_ERR_MEMORY:
      case QSRV_ERR_BUSY:
      case QSRV_ERR_LIMIT: return 503;
      case QSRV_ERR_FULL: return 507;
      default: return 500;
    }
  }

  // The HTTP status is coarser than rc, so the header gives the exact code: busy and limit are
  // both 503 but differ there. The header is appended, so a Retry-After set earlier stays.
  static void refuse(FrontReply *res, int httpStatus, int rc) {
    refusal(httpStatus, res);
    res->headers.emplace_back(kStatusHeader, std::to_string(rc));
  }

  // The server's own outcome counts only for 200 and 403; a 503 is logged as "busy" even if an
  // outcome was set. A SOAP fault can come with status 200, so without an outcome the body is
  // searched for one.
  static std::string outcomeOf(const FrontReply &res) {
    if ((res.status == 200 || res.status == 403) && !res.outcome.empty()) return res.outcome;
    if (res.status == 200) {
      return res.body.find("<soap:Fault") != std::string::npos ? "fault" : "ok";
    }
    return reasonOf(res.status);
  }

  // Handlers are held as member pointers, so they all need the same signature, and a new path
  // needs a row in kRoutes as well as its method.
  struct Route {
    const char *method;
    const char *path;
    void (Service::*handle)(const FrontRequest &, FrontReply *);
  };
  /* Every path the service answers. */
  static constexpr Route kRoutes[] = {
      {"POST", kPathSoap, &Service::soap},
      {"POST", kPathLogin, &Service::login},
      {"POST", kPathLogout, &Service::logout},
      {"POST", kPathSession, &Service::session},
      {"GET", kPathHealth, &Service::health},
      {"GET", kPathMetrics, &Service::metrics},
  };
  static const Route *find(const std::string &method, const std::string &path) {
    for (const Route &r : kRoutes) {
      if (method == r.method && path == r.path) return &r;
    }
    return nullptr;
  }

  // The writer connection, used only while a WriterLease on writer_ is held.
  QSRV_Server *server_;
  const ServeSettings &settings_;
  WriterGate writer_;
  Metrics &metrics_;
  ReaderPool &readers_;
  /* One password check at a time: each takes 64 MiB and a core. */
  std::mutex passwordMu_;
  std::mutex logMu_;
};

// The port is the one the front reports to the listening hook, not the one in the settings.
// parseListenAddress takes the brackets off an IPv6 host, so they are put back here: ::1 is shown
// as [::1].
std::string urlOf(const ServeSettings &s, int port) {
  std::string host = s.listen.host.find(':') != std::string::npos ? "[" + s.listen.host + "]"
                                                                   : s.listen.host;
  return std::string(s.certFile.empty() ? "http" : "https") + "://" + host + ":" +
         std::to_string(port);
}

// Copies field by field, so a new front setting has no effect until it is added here. The write
// timeout and the requests per connection are constants, not settings.
FrontSettings frontSettingsOf(const ServeSettings &s) {
  FrontSettings f;
  f.host = s.listen.host;
  f.port = s.listen.port;
  f.certFile = s.certFile;
  f.keyFile = s.keyFile;
  f.maxBodyBytes = s.maxBodyBytes;
  f.workers = s.workers;
  f.queuedRequests = s.queuedRequests;
  f.headerTimeoutSeconds = s.headerTimeoutSeconds;
  f.bodyTimeoutSeconds = s.bodyTimeoutSeconds;
  f.tlsTimeoutSeconds = s.tlsTimeoutSeconds;
  f.idleTimeoutSeconds = s.idleTimeoutSeconds;
  f.writeTimeoutSeconds = kHttpWriteTimeoutSeconds;
  f.requestsPerConnection = kHttpRequestsPerConnection;
  f.maxConnections = s.maxConnections;
  f.maxConnectionsPerPeer = s.maxConnectionsPerPeer;
  return f;
}

/* Readers past the cores only take turns on them, and crowd out the
** front's thread; workers beyond them wait for one. */
int readerCount(int workers) {
  // hardware_concurrency() may return 0 when the count is unknown; the workers then stand in for
  // the cores. With 16 workers on 4 cores the result is 4, or kHttpMaxReaders if that is less.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, std::min({workers, cores > 0 ? cores : workers, kHttpMaxReaders}));
}

// The order of the locals matters: the service refers to metrics and readers, and the hooks refer
// to the service, so each is declared after what it uses and destroyed before it. runFront returns
// only when serving has ended.
int run(QSRV_Server *server, const ServeSettings &settings) {
  Metrics metrics(QSRV_Path(server));
  ReaderPool readers;
  std::string why;
  if (!readers.open(server, readerCount(settings.workers), &why)) {
    std::fprintf(stderr, "qexsrv: %s\n", why.c_str());
    return kExitFailed;
  }
  Service service(server, settings, metrics, readers);
  FrontHooks hooks;
  hooks.counters = metrics.front();
  hooks.routes = &Service::routes;
  hooks.answer = [&service](const FrontRequest &q, FrontReply *r) { service.answer(q, r); };
  hooks.refusal = &Service::refusal;
  hooks.log = [&service](const FrontRequest &q, const FrontReply &r,
                         std::chrono::microseconds elapsed) { service.answered(q, r, elapsed); };
  hooks.listening = [&settings, server](int port) {
    // Reached only with --insecure-plain-http, as checkServeSettings refuses this combination
    // otherwise.
    if (settings.certFile.empty() && !isLoopbackHost(settings.listen.host)) {
      std::fprintf(stderr,
                   "qexsrv: WARNING: serving plain HTTP on a network address; passwords and "
                   "session tokens travel in clear\n");
    }
    std::fprintf(stderr, "qexsrv: serving %s (database %s)\n", urlOf(settings, port).c_str(),
                 QSRV_Path(server));
    std::fflush(stderr);
  };
  hooks.notice = [](const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  const FrontSettings front = frontSettingsOf(settings);
  // A stop by signal is the normal end and exits with 0. An address in use has its own exit code,
  // so whoever started the program can tell it from other failures.
  switch (runFront(front, hooks, &why)) {
    case FrontEnd::kSignalled:
      std::fprintf(stderr, "qexsrv: stopped on a signal\n");
      return kExitOk;
    case FrontEnd::kAddressInUse:
      std::fprintf(stderr, "qexsrv: %s\n", why.c_str());
      return kExitAddressInUse;
    default:
      std::fprintf(stderr, "qexsrv: %s\n", why.c_str());
      return kExitFailed;
  }
}

}  // namespace

// On failure *out is left untouched, and error may be null.
bool parseListenAddress(const std::string &text, ListenAddress *out, std::string *error) {
  auto fail = [error](const char *why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // The last colon parts host and port, as an IPv6 host has colons of its own: "[::1]:8080" gives
  // "[::1]" and "8080". Without brackets "::1:8080" would be ambiguous, so it is refused below. A
  // text that starts with its only colon has no host and is refused as well.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("give the address as ADDR:PORT");
  std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.front() == '[') {
    // Fewer than three characters would be "[]" or a lone bracket, with no address inside.
    if (host.size() < 3 || host.back() != ']') return fail("an IPv6 address goes in brackets");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return fail("an IPv6 address goes in brackets: [ADDR]:PORT");
  }
  // Five digits at most keep std::stoi within int, and digits only keep it from throwing. "70000"
  // passes here and is caught by the range test that follows; 0 is allowed.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return fail("the port is a number from 0 to 65535");
  int p = std::stoi(port);
  if (p > 65535) return fail("the port is a number from 0 to 65535");
  out->host = host;
  out->port = p;
  return true;
}

// Used for the address served and for the peer of a request. Names other than localhost are not
// looked up and count as not loopback; in IPv4 the whole 127 block counts.
bool isLoopbackHost(const std::string &host) {
  if (host == "localhost") return true;
  unsigned char v4[4], v6[16];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    // Compares the parsed bytes, so each spelling of the address matches, 0:0:0:0:0:0:0:1 as well
    // as ::1.
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(v6, loop, sizeof loop) == 0;
  }
  return false;
}

// Looks only at the values and stops at the first problem; whether the certificate files can be
// read is not tested here.
bool checkServeSettings(const ServeSettings &s, std::string *error) {
  auto fail = [error](const std::string &why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // True when exactly one of the two is given.
  if (s.certFile.empty() != s.keyFile.empty())
    return fail("--tls-cert and --tls-key go together");
  if (s.certFile.empty() && !isLoopbackHost(s.listen.host) && !s.insecurePlainHttp)
    return fail("serving " + s.listen.host +
                " needs TLS (--tls-cert and --tls-key); only loopback addresses may be served "
                "in plain HTTP without --insecure-plain-http");
  if (s.workers < 1 || s.queuedRequests < 1 || s.maxBodyBytes < 1 || s.maxConnections < 1 ||
      s.maxConnectionsPerPeer < 1)
    return fail("the worker pool, the queue, the body size and the connection bounds must be at "
                "least 1");
  return true;
}

// The settings are checked before the database is opened, because QSRV_Open may create one and a
// refused start should not leave it behind.
int serve(const ServeSettings &settings) {
  std::string why;
  if (!checkServeSettings(settings, &why)) {
    std::fprintf(stderr, "qexsrv: %s\n", why.c_str());
    return kExitFailed;
  }
  char err[kErrorBytes] = {0};
  int created = 0;
  QSRV_Server *server = nullptr;
  // An empty path is passed as null, which leaves the choice to the library; messages therefore
  // take the path from QSRV_Path and not from the settings.
  if (QSRV_Open(settings.db.empty() ? nullptr : settings.db.c_str(), &server, &created, err,
                sizeof err) != QSRV_OK) {
    std::fprintf(stderr, "qexsrv: cannot open the database: %s\n", err);
    return kExitFailed;
  }
  if (created != 0) {
    std::fprintf(stderr, "qexsrv: created %s with the demo topology\n", QSRV_Path(server));
  }
  // Both are set before run opens the readers and takes the first request.
  QSRV_SetLoginWait(server, settings.loginWaitSeconds);
  QSRV_RefuseSecretKeyTexts(server);
  const int rc = run(server, settings);
  QSRV_Close(server);
  return rc;
}

}  // namespace qexsrv
