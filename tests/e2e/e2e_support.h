/*
** e2e_support.h - runs the real qexcli and qexsrv programs against a fresh
** server database and key store, and reads the server's state back.
*/
#ifndef QEX_TESTS_E2E_SUPPORT_H
#define QEX_TESTS_E2E_SUPPORT_H

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "srvadmin.h"

namespace e2e {

/* What a finished program left behind. */
struct Outcome {
  int exitCode = -1;  /* -1 when it did not exit normally */
  std::string out;
  std::string err;
  std::string all() const { return out + err; }
};

/* Runs program with words (argv[0] added) in the environment of the test
** less every QEX_ variable, plus env; stdin from stdinFile (or /dev/null),
** output captured through files in dir. */
Outcome Run(const std::string &dir, const std::string &program,
            const std::vector<std::string> &words, const std::map<std::string, std::string> &env,
            const std::string &stdinFile = "/dev/null", int stdinFlags = O_RDONLY);

/* A throwaway certificate authority and certificates it signs, made with
** the openssl command. */
struct TlsFiles {
  std::string caCert;            /* trust anchor */
  std::string cert, key;         /* for localhost and 127.0.0.1 */
  std::string otherNameCert, otherNameKey;  /* same CA, another host name */
  std::string strangerCert, strangerKey;    /* self-signed, unknown to the CA */
};
/* Made once per process, removed at its exit; empty paths when openssl failed. */
const TlsFiles &TestTls();

/* qexsrv serve as a child process on a free loopback port. */
class ServeProcess {
 public:
  ServeProcess() = default;
  ~ServeProcess();  /* stops it if still running */
  ServeProcess(const ServeProcess &) = delete;
  ServeProcess &operator=(const ServeProcess &) = delete;

  /* Starts qexsrv --db db serve --listen 127.0.0.1:0 <extra>; waits until it
  ** says where it serves.  false with the log in *why when it does not. */
  bool Start(const std::string &dir, const std::string &db, const std::string &keyStore,
             const std::vector<std::string> &extra, std::string *why);
  /* SIGTERM, then the exit code (-1: did not exit in time, was killed). */
  int Stop();
  void Kill();  /* SIGKILL, no clean stop */
  void Signal(int sig) const; /* any other signal, e.g. SIGHUP */

  int port() const { return port_; }
  /* https://localhost:PORT or http://127.0.0.1:PORT */
  const std::string &url() const { return url_; }
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string url_, logPath_;
};

/* One stored configuration entry, as the server lists it. */
struct ConfigRow {
  std::string agent, product, instance, section, key, value;
};

class Sandbox {
 public:
  Sandbox();   /* a new temporary directory with nothing in it yet */
  ~Sandbox();  /* removes it */
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  const std::string &dir() const { return dir_; }
  const std::string &db() const { return db_; }
  const std::string &keyStore() const { return keys_; }

  /* With QEX_E2E_TRANSPORT=tls in the environment the sandbox runs its own
  ** qexsrv serve over TLS and every qexcli run goes through it, in a session
  ** of qexcli login made before the first run and again after each change
  ** through Server(); otherwise qexcli uses its embedded server. */
  bool network() const { return serve_ != nullptr; }
  const ServeProcess *serve() const { return serve_.get(); }

  /* qexcli with these words after the program name. */
  Outcome Cli(const std::vector<std::string> &words,
              const std::map<std::string, std::string> &env = {}) const;
  /* qexcli with these words, its standard input a terminal on which typed
  ** has been typed, followed by the end of input. */
  Outcome CliOnTerminal(const std::vector<std::string> &words, const std::string &typed) const;
  /* qexcli with these words, reading input on its standard input. */
  Outcome CliWithInput(const std::vector<std::string> &words, const std::string &input) const;
  /* qexcli addsystem with these words. */
  Outcome Addsystem(const std::vector<std::string> &words) const;
  /* qexsrv --db <db> with these words. */
  Outcome Server(const std::vector<std::string> &words) const;
  /* The same on a terminal, as CliOnTerminal. */
  Outcome ServerOnTerminal(const std::vector<std::string> &words, const std::string &typed) const;
  const std::string &keys() const { return keys_; }

  /* The server's listings, read in-process from the same database. */
  qexsrv::TextTable List(qexsrv::Listing what) const;
  std::vector<ConfigRow> Configs() const;

 private:
  Outcome Spawn(const std::string &program, const std::vector<std::string> &words,
                const std::map<std::string, std::string> &env,
                const std::string *input = nullptr, const char *terminal = nullptr) const;
  /* run with the path of a terminal on which typed waits. */
  Outcome OnTerminal(const std::string &typed,
                     const std::function<Outcome(const char *terminal)> &run) const;
  Outcome RunCli(const std::vector<std::string> &words,
                 const std::map<std::string, std::string> &env, const std::string *input,
                 const char *terminal) const;

  std::string dir_, db_, keys_;
  std::unique_ptr<ServeProcess> serve_;
  mutable bool loggedIn_ = false;
};

/* Makes the store's first key pair unless it holds one; false on failure. */
bool MakeFirstKeyPair(const std::string &keyStore);

/* The password of the current user in network sandboxes. */
constexpr const char *NETWORK_PASSWORD = "e2e-pass-word";

/* Whether the server lists an agent of that product on that node. */
bool HasAgent(const Sandbox &box, const std::string &node, const std::string &product);

/* The name of the user running the tests, as the host logs in. */
std::string CurrentUser();

/* Number of non-overlapping occurrences of needle in text. */
int Count(const std::string &text, const std::string &needle);

/* A finished program's exit code and both outputs, for a failed check. */
std::string Describe(const Outcome &o);

/* A connection to the loopback port from 127.0.0.N, each read and write
** bounded by ioLimitSeconds; -1 when it cannot be made. */
int ConnectFrom(int lastByte, int port, int ioLimitSeconds);

/* Runs sql on the database file directly (a test's own change of state). */
bool Exec(const std::string &db, const std::string &sql);

/* A whole file's bytes; empty when it cannot be read. */
std::string ReadFile(const std::string &path);

/* Rows of the server's session table in the file db; -1 when unreadable. */
int SessionRows(const std::string &db);

/* A loopback port nothing listens on, held for the object's life so that
** no other test's server takes it; port() is 0 when none could be had. */
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort &) = delete;
  ClosedPort &operator=(const ClosedPort &) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int fd6_ = -1;
  int port_ = 0;
};

}  // namespace e2e

#endif  // QEX_TESTS_E2E_SUPPORT_H
