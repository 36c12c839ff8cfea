/*
** qexcli.cpp - the CLI host program: sets up tracing, messages, the key
** store and a session with the embedded monitoring server, loads the command
** library and drives the command's request cycle.
*/
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cry.h"
#include "hostcycle.h"
#include "hostembedded.h"
#include "hostexit.h"
#include "hostlibrary.h"
#include "hostoptions.h"
#include "qexhost.h"
#include "qexsrv.h"
#include "trc1.h"

namespace qexhost {
namespace {

constexpr const char *CRYPTO_KEY_NAME = "default";
constexpr size_t PATH_TEXT_MAX = 4096;
constexpr size_t SERVER_ERROR_MAX = 512;

void Say(const std::string &text) { std::fprintf(stderr, "qexcli: %s\n", text.c_str()); }

/* Owns the server connection and the session token of the run. */
class ServerSession {
 public:
  ServerSession() = default;
  ~ServerSession() {
    if (token_ != nullptr) QSRV_Free(token_);
    if (server_ != nullptr) QSRV_Close(server_);
    QEXH_ClearSession();
  }
  ServerSession(const ServerSession &) = delete;
  ServerSession &operator=(const ServerSession &) = delete;

  bool Open(const std::string &db) {
    char err[SERVER_ERROR_MAX] = {0};
    int created = 0;
    int rc = QSRV_Open(db.empty() ? nullptr : db.c_str(), &server_, &created, err, sizeof(err));
    if (rc != QSRV_OK || server_ == nullptr) {
      Say(std::string("cannot open the server database: ") + (err[0] != '\0' ? err : "unknown reason"));
      return false;
    }
    if (created != 0) {
      const char *path = QSRV_Path(server_);
      Say(std::string("created the server database with the demo topology at ") +
          (path != nullptr ? path : "?"));
    }
    return true;
  }

  bool Login() {
    const struct passwd *pw = getpwuid(geteuid());
    if (pw == nullptr || pw->pw_name == nullptr || pw->pw_name[0] == '\0') {
      Say("cannot tell the name of the user running this program");
      return false;
    }
    const std::string user(pw->pw_name);
    int mayAddSystems = 0;
    int rc = QSRV_Login(server_, user.c_str(), &token_, &mayAddSystems);
    if (rc != QSRV_OK || token_ == nullptr) {
      Say("the server refused the login of user " + user + " (" +
          TransportStatusText(MapServerStatus(rc)) + ")");
      return false;
    }
    if (QEXH_SetSession(user.c_str(), mayAddSystems) != 0) {
      Say("cannot set up the session of user " + user);
      return false;
    }
    return true;
  }

  QSRV_Server *server() const { return server_; }
  std::string token() const { return token_ != nullptr ? token_ : ""; }

 private:
  QSRV_Server *server_ = nullptr;
  char *token_ = nullptr;
};

bool ConfigureTrace(const HostOptions &options) {
  if (!options.traceGiven && !options.traceFileGiven) return true;
  const char *levelText = options.traceGiven ? options.trace.c_str() : nullptr;
  const char *file = options.traceFileGiven ? options.traceFile.c_str() : nullptr;
  if (TRC1_Configure(levelText, file) != 0) {
    Say("cannot read the trace level \"" + options.trace + "\"");
    return false;
  }
  return true;
}

bool EnsureCryptoKey() {
  int created = 0;
  int rc = CRY_CreateKey(CRYPTO_KEY_NAME, &created);
  if (rc != CRY_OK) {
    Say(std::string("cannot create the encryption key \"") + CRYPTO_KEY_NAME +
        "\" (crypto status " + std::to_string(rc) + ")");
    return false;
  }
  if (created != 0) {
    char path[PATH_TEXT_MAX] = {0};
    if (CRY_KeyPath(CRYPTO_KEY_NAME, path, sizeof(path)) != CRY_OK) path[0] = '\0';
    Say(std::string("created the encryption key \"") + CRYPTO_KEY_NAME + "\" at " +
        (path[0] != '\0' ? path : "the key store") + " (readable by its owner only)");
  }
  return true;
}

/* A busy or read-only server is no internal error: the host's own line
** says what to do, in place of the command's generic message. */
bool ServerCondition(int status, const char *dbPath) {
  if (status == STATUS_SERVER_BUSY) {
    Say(TransportStatusText(status));
    return true;
  }
  if (status == STATUS_SERVER_READONLY) {
    Say(std::string("the server database ") + (dbPath != nullptr ? dbPath : "") +
        " cannot be written: the file or its folder is read-only");
    return true;
  }
  return false;
}

int ExitFor(const CycleResult &run, const char *dbPath) {
  if (run.outcome != CycleOutcome::FINISHED) {
    Say(std::string("protocol error: ") + CycleOutcomeText(run.outcome));
    return EXIT_PROTOCOL;
  }
  /* The command reports a failed request only as a code; say what failed. */
  const bool explained = ServerCondition(run.failedStatus, dbPath);
  if (run.failedStatus != STATUS_OK && !explained) {
    Say(std::string("the request could not be completed: ") + TransportStatusText(run.failedStatus));
  }
  if (!run.messageCode.empty() && !explained) QEXH_DisplayMessageCode(run.messageCode.c_str());
  if (run.commandResult < 0 || run.commandResult > COMMAND_RESULT_MAX) {
    Say("protocol error: the command ended with the result " +
        std::to_string(run.commandResult));
    return EXIT_PROTOCOL;
  }
  return run.commandResult;
}

int Run(int argc, char **argv) {
  HostOptions options;
  ParseResult parsed = ParseHostOptions(argc, argv, &options);
  if (parsed.outcome != ParseOutcome::RUN) return parsed.exitCode;

  if (!ConfigureTrace(options)) return EXIT_USAGE;
  if (!options.messages.empty() && QEXH_SetCatalogDir(options.messages.c_str()) != 0) {
    Say("cannot use the message directory " + options.messages);
    return EXIT_USAGE;
  }

  LoadedCommand command;
  const char *name = options.command.c_str();
  LibraryStatus loaded = LoadCommand(options.library, name, name, &command);
  if (loaded != LibraryStatus::OK) {
    Say("cannot use the command library " + options.library + ": " + command.detail);
    return EXIT_LIBRARY;
  }

  if (!EnsureCryptoKey()) return EXIT_KEY_STORE;

  ServerSession session;
  if (!session.Open(options.db) || !session.Login()) return EXIT_SERVER;
  EmbeddedTransport transport(session.server(), session.token());

  std::vector<const char *> words;
  words.push_back(argv[0]);
  for (int i = options.commandIndex; i < argc; i++) words.push_back(argv[i]);

  CycleOptions cycle;
  cycle.maxRoundTrips = options.maxRoundTrips;
  cycle.showRequests = options.showRequests ? stderr : nullptr;
  std::fflush(stdout);
  return ExitFor(RunCommand(command.entry, words, &transport, cycle), QSRV_Path(session.server()));
}

}  // namespace
}  // namespace qexhost

int main(int argc, char **argv) {
  int rc = qexhost::Run(argc, argv);
  std::fflush(stdout);
  return rc;
}
