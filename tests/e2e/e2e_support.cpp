/*
** e2e_support.cpp - process spawning and state reading for the whole-run
** tests.
*/
#include "e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cry.h"
#include "qexsrv.h"
#include "srvstate.h"

namespace e2e {

// Provides whole-run tests with real processes: it starts programs with a controlled environment,
// collects their output and reads the state they leave. Run starts a program and waits for it,
// while ServeProcess keeps a server running and learns its port from its log. Sandbox ties these
// together with one directory, database and key store, and sends client commands either straight
// to the program or, when QEX_E2E_TRANSPORT is "tls", through a server it started. In that mode it
// logs in before the first client command and again after a server command.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened adds nothing, so callers get the same empty string as for an
  // empty file.
  text << in.rdbuf();
  return text.str();
}

int SessionRows(const std::string &db) {
  sqlite3 *h = nullptr;
  // Stays -1 when the database, the table or the row cannot be read, which keeps failure apart
  // from a count of 0.
  int rows = -1;
  // Read-only, so that asking about a missing database does not create one.
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM SESSIONS", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      rows = sqlite3_column_int(s, 0);
    }
    // The statement must be finalized before the handle is closed. Both calls accept null, and the
    // handle needs closing even when opening failed.
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return rows;
}

namespace {

constexpr size_t ERROR_TEXT_MAX = 512;

/* The inherited environment without anything of ours, plus overrides.  An
** overridden name is not inherited as well: getenv would find the first. */
std::vector<std::string> Environment(const std::map<std::string, std::string> &overrides) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; e++) {
    // Settings of the user running the tests must not reach the programs. QEX_ names given as
    // overrides still get through, as they are added after this loop.
    if (std::strncmp(*e, "QEX_", 4) == 0) continue;
    const char *equals = std::strchr(*e, '=');
    // Compares the part before the equals sign: "PATH=/bin" is dropped when PATH is overridden. An
    // entry without an equals sign has no name to compare and is kept.
    if (equals != nullptr && overrides.count(std::string(*e, static_cast<size_t>(equals - *e))) > 0)
      continue;
    env.emplace_back(*e);
  }
  for (const auto &kv : overrides) env.push_back(kv.first + "=" + kv.second);
  return env;
}

// The result points into the strings of words, so words must stay alive and unchanged while it is
// used. The closing null is what ends an argument or environment list.
std::vector<char *> Pointers(std::vector<std::string> &words) {
  std::vector<char *> p;
  for (auto &w : words) p.push_back(&w[0]);
  p.push_back(nullptr);
  return p;
}

pid_t SpawnWith(const std::string &program, const std::vector<std::string> &words,
                const std::map<std::string, std::string> &env, const std::string &stdinFile,
                int stdinFlags, const std::string &outPath, const std::string &errPath,
                std::string *why) {
  // By custom the first argument is the program itself, so words holds only what follows it.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<std::string> envWords = Environment(env);
  std::vector<char *> argvP = Pointers(argv);
  std::vector<char *> envP = Pointers(envWords);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The files are opened in the child, so the test's own streams stay as they are. The mode is 0
  // because standard input is expected to exist already.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinFile.c_str(), stdinFlags, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // The program must be given by path, since PATH is not searched. The call returns its error
  // number directly instead of setting errno.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvP.data(), envP.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *why = "cannot spawn " + program + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

/* Waits at most limitMs for pid; the exit code, or -1. */
int WaitFor(pid_t pid, int limitMs) {
  constexpr int POLL_MS = 20;
  // Time is counted in sleeps, so the limit is approximate. A limit of 100 polls at 0, 20, 40, 60,
  // 80 and 100, six times in all.
  for (int waited = 0; waited <= limitMs; waited += POLL_MS) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal has no exit code and gives -1. Either way it is now reaped, and
    // its pid must not be used again.
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (got < 0 && errno != EINTR) return -1;
    usleep(POLL_MS * 1000);
  }
  // A value of its own for "still running": the child has not been reaped, and the caller has to
  // deal with it.
  return -2;
}

// Uses TMPDIR unless it is unset or empty, then /tmp. The caller owns the directory and has to
// remove it.
std::string MakeTempDir(const char *name) {
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + name +
                      ".XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable copy with a
  // closing NUL.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

// words must not be empty, since its first entry, the openssl subcommand, is named in the failure
// message.
bool Openssl(const std::string &dir, const std::vector<std::string> &words) {
  Outcome o = Run(dir, "/usr/bin/openssl", words, {});
  if (o.exitCode != 0) std::fprintf(stderr, "openssl %s: %s\n", words[0].c_str(), o.err.c_str());
  return o.exitCode == 0;
}

/* A key and a certificate for the names at dir/base.{key,pem}, signed by
** the CA at dir/ca.{key,pem}, or self-signed when signed is false. */
bool MakeCertificate(const std::string &dir, const std::string &base, const std::string &names,
                     bool signed_) {
  const std::string at = dir + "/" + base, ca = dir + "/ca";
  std::vector<std::string> req = {"req", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                  at + ".key", "-subj", "/CN=" + base};
  if (!signed_) {
    req.insert(req.end(), {"-x509", "-days", "2", "-out", at + ".pem"});
    // The CA passes no names, and an empty subjectAltName would not be a valid extension.
    if (!names.empty()) req.insert(req.end(), {"-addext", "subjectAltName=" + names});
    return Openssl(dir, req);
  }
  req.insert(req.end(), {"-out", at + ".csr"});
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // openssl reads it. The names go in at signing because openssl x509 does not take extensions
  // over from a request by default.
  std::ofstream(at + ".ext") << "subjectAltName=" << names << "\n";
  return Openssl(dir, req) &&
         Openssl(dir, {"x509", "-req", "-in", at + ".csr", "-CA", ca + ".pem", "-CAkey",
                       ca + ".key", "-CAcreateserial", "-out", at + ".pem", "-days", "2",
                       "-extfile", at + ".ext"});
}

// Holds the certificates for as long as the tests run. If making one of them fails, files stays
// empty, which callers detect by an empty caCert.
struct TlsDir {
  std::string dir;
  TlsFiles files;
  TlsDir() {
    dir = MakeTempDir("qextls");
    // The CA must come first because it signs "server" and "other". "other" has a good signature
    // but the wrong name; "stranger" has the server's names but is signed only by itself.
    const bool ok = MakeCertificate(dir, "ca", "", false) &&
                    MakeCertificate(dir, "server", "DNS:localhost,IP:127.0.0.1", true) &&
                    MakeCertificate(dir, "other", "DNS:elsewhere.invalid", true) &&
                    MakeCertificate(dir, "stranger", "DNS:localhost,IP:127.0.0.1", false);
    if (!ok) return;
    files = TlsFiles{dir + "/ca.pem",    dir + "/server.pem", dir + "/server.key",
                     dir + "/other.pem", dir + "/other.key",  dir + "/stranger.pem",
                     dir + "/stranger.key"};
  }
  ~TlsDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

Outcome Run(const std::string &dir, const std::string &program,
            const std::vector<std::string> &words, const std::map<std::string, std::string> &env,
            const std::string &stdinFile, int stdinFlags) {
  // The process id and the counter together keep the file names apart when several threads or test
  // processes share a directory.
  static std::atomic<int> serial{0};
  const std::string tag = std::to_string(getpid()) + "." + std::to_string(serial++);
  const std::string outPath = dir + "/stdout." + tag + ".txt";
  const std::string errPath = dir + "/stderr." + tag + ".txt";
  Outcome outcome;
  /* A program that makes a database makes its key pair too: never in the
  ** key store of the user running the tests. */
  std::map<std::string, std::string> withStore = env;
  // emplace leaves an existing entry alone, so a key store chosen by the caller wins over this
  // default.
  withStore.emplace("QEX_KEYSTORE", dir + "/keys");
  pid_t pid =
      SpawnWith(program, words, withStore, stdinFile, stdinFlags, outPath, errPath, &outcome.err);
  if (pid < 0) return outcome;
  int status = 0;
  // This wait has no time limit; it repeats only when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return outcome;
  }
  // After a signal exitCode keeps its initial value, though the output gathered so far is still
  // returned.
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return outcome;
}

const TlsFiles &TestTls() {
  // Made on the first call and kept until the process ends, so the slow key generation is done
  // once and the returned reference stays valid.
  static TlsDir made;
  return made.files;
}

ServeProcess::~ServeProcess() {
  // A test that fails before Stop leaves no server behind. The end is forced here, without the
  // orderly shutdown that Stop asks for.
  if (pid_ > 0) Kill();
}

bool ServeProcess::Start(const std::string &dir, const std::string &db,
                         const std::string &keyStore, const std::vector<std::string> &extra,
                         std::string *why) {
  constexpr int START_LIMIT_MS = 10000, POLL_MS = 20;
  logPath_ = dir + "/serve." + std::to_string(getpid()) + ".log";
  // Port 0 lets the system choose a free port, so servers of parallel tests do not collide. The
  // real number is read from the log below.
  std::vector<std::string> words{"--db", db, "serve", "--listen", "127.0.0.1:0"};
  words.insert(words.end(), extra.begin(), extra.end());
  const bool tls = std::find(extra.begin(), extra.end(), "--tls-cert") != extra.end();
  // Standard error is the log; standard output is thrown away.
  pid_ = SpawnWith(QEX_TEST_QEXSRV, words,
                   {{"QEX_KEYSTORE", keyStore}, {"QEX_MSG_DIR", QEX_TEST_MESSAGE_DIR}},
                   "/dev/null", O_RDONLY, "/dev/null", logPath_, why);
  if (pid_ < 0) return false;
  const std::string mark = "serving http";
  for (int waited = 0; waited < START_LIMIT_MS; waited += POLL_MS) {
    const std::string log = ReadFile(logPath_);
    size_t at = log.find(mark);
    // The address is looked for only after the mark, so an address in an earlier log line is not
    // taken for the listening one.
    size_t colon = at == std::string::npos ? at : log.find("127.0.0.1:", at);
    if (colon != std::string::npos) {
      port_ = std::atoi(log.c_str() + colon + std::strlen("127.0.0.1:"));
      url_ = (tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
      return port_ > 0;
    }
    int status = 0;
    // Notices a server that gave up at once, so the test fails with its log instead of waiting ten
    // seconds. The child is reaped here, hence pid_ is cleared so that no later signal goes to a
    // reused pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *why = "qexsrv serve ended at start:\n" + log;
      return false;
    }
    usleep(POLL_MS * 1000);
  }
  *why = "qexsrv serve did not start in time:\n" + ReadFile(logPath_);
  // Comes after the log was read into the message and ends the server that never reported its
  // port.
  Kill();
  return false;
}

// Returns the server's own exit code after SIGTERM. The result is -1 when none was running, when
// it ended by a signal, or when it had to be killed after 15 seconds.
int ServeProcess::Stop() {
  constexpr int STOP_LIMIT_MS = 15000;
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int rc = WaitFor(pid_, STOP_LIMIT_MS);
  if (rc == -2) {
    Kill();
    return -1;
  }
  pid_ = -1;
  return rc;
}

void ServeProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Waiting after SIGKILL reaps the child so that it does not stay behind as a zombie.
  WaitFor(pid_, 5000);
  pid_ = -1;
}

void ServeProcess::Signal(int sig) const {
  // Only sends the signal; the server still counts as running, and Stop or Kill has to follow.
  if (pid_ > 0) kill(pid_, sig);
}

std::string ServeProcess::Log() const { return ReadFile(logPath_); }

bool MakeFirstKeyPair(const std::string &keyStore) {
  const char *old = std::getenv("QEX_KEYSTORE");
  // Copied before setenv, because changing the variable may make the pointer from getenv invalid.
  const std::string saved = old != nullptr ? old : "";
  // The key calls find their store through the environment, so the variable is switched for this
  // one call and put back afterwards.
  setenv("QEX_KEYSTORE", keyStore.c_str(), 1);
  char fingerprint[CRY_FINGERPRINT_SIZE];
  const int rc = CRY_PairCreateFirst(fingerprint, sizeof fingerprint, nullptr);
  // A variable that was unset is removed again, not left as an empty string.
  if (old != nullptr) setenv("QEX_KEYSTORE", saved.c_str(), 1);
  else unsetenv("QEX_KEYSTORE");
  return rc == CRY_OK;
}

Sandbox::Sandbox() {
  dir_ = MakeTempDir("qexe2e");
  db_ = dir_ + "/server.db";
  keys_ = dir_ + "/keys";
  const char *transport = std::getenv("QEX_E2E_TRANSPORT");
  // Without the TLS setting the sandbox is complete here, and client commands run directly on the
  // database.
  if (transport == nullptr || std::strcmp(transport, "tls") != 0) return;
  const TlsFiles &tls = TestTls();
  if (tls.caCert.empty()) throw std::runtime_error("cannot make the test certificates");
  const std::string passwordFile = dir_ + "/password";
  std::ofstream(passwordFile) << NETWORK_PASSWORD << "\n";
  // The user is added before the server starts, with the password read from a file on standard
  // input so that it does not appear among the arguments.
  Outcome added = Run(dir_, QEX_TEST_QEXSRV,
                      {"--db", db_, "user", "add", CurrentUser(), "--password-stdin"}, {},
                      passwordFile);
  if (added.exitCode != 0) throw std::runtime_error("cannot add the user: " + added.err);
  /* Client and server share the one store here, so the runs seal to the
  ** server's pair; the server is its first user. */
  if (!MakeFirstKeyPair(keys_)) throw std::runtime_error("cannot make the server's key pair");
  serve_ = std::make_unique<ServeProcess>();
  std::string why;
  // Comes last: the server needs the database, the user and the key pair made above.
  if (!serve_->Start(dir_, db_, keys_, {"--tls-cert", tls.cert, "--tls-key", tls.key}, &why)) {
    throw std::runtime_error(why);
  }
}

Sandbox::~Sandbox() {
  // The server is stopped before its directory goes, since its database and log lie in there.
  if (serve_ != nullptr) serve_->Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Outcome Sandbox::Spawn(const std::string &program, const std::vector<std::string> &words,
                       const std::map<std::string, std::string> &env, const std::string *input,
                       const char *terminal) const {
  /* The sandbox's own session file: the target of a run is the test's. */
  std::map<std::string, std::string> overrides{{"QEX_SERVER_DB", db_},
                                               {"QEX_KEYSTORE", keys_},
                                               {"QEX_MSG_DIR", QEX_TEST_MESSAGE_DIR},
                                               {"XDG_CONFIG_HOME", dir_ + "/config"}};
  // Assignment, not insertion, so values passed by the test replace the sandbox's own.
  for (const auto &kv : env) overrides[kv.first] = kv.second;
  /* A terminal, else a file holding the input, else nothing to read. */
  if (terminal != nullptr) return Run(dir_, program, words, overrides, terminal, O_RDWR);
  if (input == nullptr) return Run(dir_, program, words, overrides);
  const std::string inPath = dir_ + "/stdin.txt";
  // The stream is a temporary and is closed at the end of the statement, so the whole input is on
  // disk before the program starts. The next run with input overwrites the file.
  std::ofstream(inPath, std::ios::binary) << *input;
  return Run(dir_, program, words, overrides, inPath);
}

Outcome Sandbox::Cli(const std::vector<std::string> &words,
                     const std::map<std::string, std::string> &env) const {
  return RunCli(words, env, nullptr, nullptr);
}

Outcome Sandbox::CliOnTerminal(const std::vector<std::string> &words,
                               const std::string &typed) const {
  return OnTerminal(typed, [&](const char *terminal) { return RunCli(words, {}, nullptr, terminal); });
}

Outcome Sandbox::ServerOnTerminal(const std::vector<std::string> &words,
                                  const std::string &typed) const {
  std::vector<std::string> all{"--db", db_};
  all.insert(all.end(), words.begin(), words.end());
  // As in Server, the command may change what the user is allowed to do, so the next client
  // command logs in anew.
  loggedIn_ = false;
  return OnTerminal(typed, [&](const char *terminal) {
    return Spawn(QEX_TEST_QEXSRV, all, {}, nullptr, terminal);
  });
}

// Types the whole input into a pseudo-terminal before the program starts, then hands run the path
// of the terminal to use as standard input. The program therefore meets a real terminal, and no
// second thread is needed to type.
Outcome Sandbox::OnTerminal(const std::string &typed,
                            const std::function<Outcome(const char *terminal)> &run) const {
  Outcome failed;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    if (master >= 0) close(master);
    failed.err = "cannot open a terminal";
    return failed;
  }
  // Copied because ptsname returns a buffer that its next call overwrites.
  const std::string slavePath = ptsname(master);
  /* Held open so that what is typed waits in the terminal for the program. */
  int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  /* The end-of-file character at the start of a line ends the input. */
  const std::string keys = typed + "\x04";
  // A partial write counts as failure, as the program would wait for the rest. typed should end
  // with a line end; otherwise the end-of-file character only hands over the unfinished line.
  const bool typedAll =
      slave >= 0 && write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  Outcome o = typedAll ? run(slavePath.c_str()) : failed;
  if (!typedAll) o.err = "cannot type on the terminal";
  // Both ends stay open until run has returned, because closing the master earlier would hang up
  // the terminal under the program.
  if (slave >= 0) close(slave);
  close(master);
  return o;
}

Outcome Sandbox::CliWithInput(const std::vector<std::string> &words,
                              const std::string &input) const {
  return RunCli(words, {}, &input, nullptr);
}

// The one way for client commands. Locally it passes them straight to Spawn; over the network it
// puts the server address and CA file in front and logs in first if needed.
Outcome Sandbox::RunCli(const std::vector<std::string> &words,
                        const std::map<std::string, std::string> &env, const std::string *input,
                        const char *terminal) const {
  if (!network()) return Spawn(QEX_TEST_QEXCLI, words, env, input, terminal);
  std::map<std::string, std::string> withSession{{"XDG_CONFIG_HOME", dir_ + "/config"}};
  const std::vector<std::string> server{"--server", serve_->url(), "--ca-file",
                                        TestTls().caCert};
  if (!loggedIn_) {
    std::vector<std::string> login = server;
    login.insert(login.end(), {"--user", CurrentUser(), "login"});
    std::map<std::string, std::string> withPassword = withSession;
    // The password goes only to the login. The command under test has to manage with the session
    // that the login left in the shared configuration directory.
    withPassword["QEX_PASSWORD"] = NETWORK_PASSWORD;
    Outcome in = Spawn(QEX_TEST_QEXCLI, login, withPassword);
    // A failed login is returned as the outcome, so the test shows its message and the command is
    // not run.
    if (in.exitCode != 0) return in;
    loggedIn_ = true;
  }
  std::vector<std::string> all = server;
  all.insert(all.end(), words.begin(), words.end());
  for (const auto &kv : env) withSession[kv.first] = kv.second;
  return Spawn(QEX_TEST_QEXCLI, all, withSession, input, terminal);
}

Outcome Sandbox::Addsystem(const std::vector<std::string> &words) const {
  std::vector<std::string> all{"addsystem"};
  all.insert(all.end(), words.begin(), words.end());
  // Goes through Cli, so it follows the transport chosen for the sandbox.
  return Cli(all);
}

Outcome Sandbox::Server(const std::vector<std::string> &words) const {
  std::vector<std::string> all{"--db", db_};
  all.insert(all.end(), words.begin(), words.end());
  /* A change of rights shows in the next login. */
  loggedIn_ = false;
  // Works on the database file itself, even while the sandbox's server is running on it.
  return Spawn(QEX_TEST_QEXSRV, all, {});
}

qexsrv::TextTable Sandbox::List(qexsrv::Listing what) const {
  QSRV_Server *server = nullptr;
  char err[ERROR_TEXT_MAX] = {0};
  int created = 0;
  qexsrv::TextTable table;
  // Opens the database inside the test process, so the state can be checked without going through
  // a program's printed output.
  if (QSRV_Open(db_.c_str(), &server, &created, err, sizeof(err)) != QSRV_OK) {
    throw std::runtime_error(std::string("cannot open the server database: ") + err);
  }
  std::string error;
  bool ok = qexsrv::listState(server->state, what, &table, &error);
  // Closed before the result is examined, so the throw below does not leave the database open.
  QSRV_Close(server);
  if (!ok) throw std::runtime_error("cannot list the server state: " + error);
  return table;
}

std::vector<ConfigRow> Sandbox::Configs() const {
  qexsrv::TextTable table = List(qexsrv::Listing::kConfigs);
  std::vector<ConfigRow> rows;
  for (const auto &r : table.rows) {
    // The columns are taken by position, so a listing with another number of them stops the test
    // here instead of filling the wrong fields.
    if (r.size() != 6) throw std::runtime_error("configuration listing changed shape");
    rows.push_back(ConfigRow{r[0], r[1], r[2], r[3], r[4], r[5]});
  }
  return rows;
}

/* Agents are listed by name, product and the node they run on. */
bool HasAgent(const Sandbox &box, const std::string &node, const std::string &product) {
  for (const auto &r : box.List(qexsrv::Listing::kAgents).rows) {
    // The size check comes first because the next two comparisons index into the row.
    if (r.size() >= 3 && r[1] == product && r[2] == node) return true;
  }
  return false;
}

std::string CurrentUser() {
  // Goes by the effective user id, not by a variable such as USER. Without an account entry the
  // result is empty.
  const struct passwd *pw = getpwuid(geteuid());
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

int Count(const std::string &text, const std::string &needle) {
  // An empty needle would be found at the same place forever, and the loop would not end.
  if (needle.empty()) return 0;
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    n++;
  }
  return n;
}

std::string Describe(const Outcome &o) {
  return "exit " + std::to_string(o.exitCode) + "\n--- stdout\n" + o.out + "--- stderr\n" + o.err;
}

// Connects to a local port from a chosen loopback address, so that one machine can appear as
// several clients. The caller owns the returned descriptor and closes it; any failure gives -1.
int ConnectFrom(int lastByte, int port, int ioLimitSeconds) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in from = {}, to = {};
  from.sin_family = to.sin_family = AF_INET;
  // A lastByte of 5 gives 0x7f000005, that is 127.0.0.5. The source port stays 0, so the system
  // picks one.
  from.sin_addr.s_addr = htonl(0x7f000000u + static_cast<uint32_t>(lastByte));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  // Set before connecting, so that a peer that does not answer cannot hold up the test for longer
  // than the limit on later reads and writes.
  struct timeval limit = {ioLimitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* Binds without listening: a connection to the port is refused, and no
** other socket can take the port while this one holds it. */
ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 in the address asks for any free port, and getsockname then tells which one it was. On
  // failure port_ keeps its initial value, and the destructor still closes the socket.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    return;
  }
  port_ = ntohs(a.sin_port);
  /* "localhost" may be tried on ::1 too: hold the same port there. */
  fd6_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int only = 1;
  struct sockaddr_in6 a6 = {};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  a6.sin6_port = htons(static_cast<uint16_t>(port_));
  /* Without ::1, or with its port taken, only the IPv4 side is held. */
  if (fd6_ >= 0 && (setsockopt(fd6_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0 ||
                    bind(fd6_, reinterpret_cast<sockaddr *>(&a6), sizeof a6) != 0)) {
    close(fd6_);
    // Marks the descriptor as gone so that the destructor does not close it a second time.
    fd6_ = -1;
  }
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) close(fd_);
  if (fd6_ >= 0) close(fd6_);
}

bool Exec(const std::string &db, const std::string &sql) {
  sqlite3 *h = nullptr;
  // Unlike SessionRows this opens for writing and creates a missing file. The text may hold
  // several statements separated by semicolons; the first failure stops the rest and gives false.
  bool ok = sqlite3_open(db.c_str(), &h) == SQLITE_OK &&
            sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(h);
  return ok;
}

}  // namespace e2e
