/*
** bench_server.cpp - one server request cycle (request envelope written,
** handled, answer released) on a fresh demo database and, when
** QEX_BENCH_LARGE_DB names one, on a copy of a large database.
**
** Every database used lives in a temporary directory of its own that is
** removed at the end; the large database itself is never written.
*/
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "transport/hostenvelope.h"
#include "qexsrv.h"

namespace {

/* The statements of one deploy conversation on the demo topology. */
const char *const NODE_LOOKUP =
    "SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE='node1' AND PRODUCT IN ('WS', 'YP', 'GN')";
const char *const DEPLOY =
    "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND "
    "PRODUCT = 'ab' AND COMMAND = 'SETCONFIG' AND CONTEXT = 'V=1;I=;S=sect;E=key=val'";
/* Bytes of an error reason from the server. */
const size_t SERVER_ERROR_SIZE = 256;

/* Copies the file and the write-ahead log the server keeps beside it; no
** one writes the source meanwhile. */
bool copyDatabase(const std::string &from, const std::string &to) {
  std::error_code ec;
  if (!std::filesystem::copy_file(from, to, ec)) return false;
  const std::string log = from + "-wal";
  if (!std::filesystem::exists(log, ec)) return true;
  return std::filesystem::copy_file(log, to + "-wal", ec);
}

/* An open server on a database in a temporary directory of its own. */
class BenchServer {
 public:
  /* source empty: a new demo database; else a copy of that file. */
  explicit BenchServer(const std::string &source) {
    char pattern[] = "/tmp/qexbench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::string path = dir_ + "/server.db";
    if (!source.empty() && !copyDatabase(source, path)) return;
    char err[SERVER_ERROR_SIZE] = "";
    int created = 0;
    if (QSRV_Open(path.c_str(), &server_, &created, err, sizeof err) != QSRV_OK) {
      fprintf(stderr, "bench: cannot open %s: %s\n", path.c_str(), err);
      server_ = nullptr;
      return;
    }
    struct passwd *pw = getpwuid(geteuid());
    char *token = nullptr;
    int may = 0;
    if (pw == nullptr || QSRV_Login(server_, pw->pw_name, &token, &may) != QSRV_OK) return;
    token_ = token;
    QSRV_Free(token);
  }
  ~BenchServer() {
    if (server_ != nullptr) QSRV_Close(server_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  BenchServer(const BenchServer &) = delete;
  BenchServer &operator=(const BenchServer &) = delete;

  bool ready() const { return server_ != nullptr && !token_.empty(); }

  /* One cycle; false when the server did not answer with a result table. */
  bool cycle(const std::string &statement) {
    std::string envelope;
    if (qexcliapp::WriteRequestEnvelope(statement, token_, qexcliapp::RequestMode::RUN,
                                        &envelope) != qexcliapp::EnvelopeStatus::OK) {
      return false;
    }
    char *answer = nullptr;
    int rc = QSRV_Handle(server_, envelope.c_str(), &answer);
    bool good = rc == QSRV_OK && answer != nullptr && std::string(answer).find("qex:Result") !=
                                                          std::string::npos;
    if (answer != nullptr) QSRV_Free(answer);
    return good;
  }

 private:
  std::string dir_;
  QSRV_Server *server_ = nullptr;
  std::string token_;
};

void serveRepeatedly(benchmark::State &state, const std::string &source, const char *statement) {
  BenchServer server(source);
  if (!server.ready()) {
    state.SkipWithError("the server could not be opened");
    return;
  }
  for (auto _ : state) {
    if (!server.cycle(statement)) {
      state.SkipWithError("the server did not answer with a table");
      break;
    }
  }
}

void registerOn(const std::string &label, const std::string &source) {
  benchmark::RegisterBenchmark(("BM_ServerNodeLookup/" + label).c_str(),
                               [source](benchmark::State &s) { serveRepeatedly(s, source, NODE_LOOKUP); });
  benchmark::RegisterBenchmark(("BM_ServerReconfigure/" + label).c_str(),
                               [source](benchmark::State &s) { serveRepeatedly(s, source, DEPLOY); });
}

}  // namespace

int main(int argc, char **argv) {
  registerOn("demo", "");
  const char *large = getenv("QEX_BENCH_LARGE_DB");
  if (large != nullptr && large[0] != '\0') registerOn("large", large);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
