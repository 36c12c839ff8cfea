/*
** qexcli.cpp - the CLI host program: sets up tracing, messages, a session
** with the embedded monitoring server (and its key pair) or a network one,
** loads the command library and drives the command's request cycle.
*/
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cry.h"
#include "commands/cmdoutside.h"
#include "run/hostbatch.h"
#include "commands/hostcommand.h"
#include "commands/hostplanview.h"
#include "commands/hostresult.h"
#include "run/hostcycle.h"
#include "transport/hostembedded.h"
#include "hostexit.h"
#include "run/hostlibrary.h"
#include "sessions/hostlogin.h"
#include "sessions/hostrights.h"
#include "transport/hostnetwork.h"
#include "hostoptions.h"
#include "run/hostreport.h"
#include "run/hostworkers.h"
#include "qexhost.h"
#include "qexsrv.h"
#include "trc1.h"

namespace qexcliapp {
namespace {

/* A key file name, only to find the key store's directory from its path. */
constexpr const char *CRYPTO_KEY_NAME = "default";
/* Where the store keeps its key pairs, and the name qexkey knows them by. */
constexpr const char *PAIR_DIR_NAME = "pairs";
constexpr const char *PAIR_KEY_NAME = "pair";
constexpr size_t PATH_TEXT_MAX = 4096;
constexpr size_t SERVER_ERROR_MAX = 512;
constexpr const char *ENV_TRACE = "QEX_TRACE";
constexpr const char *ENV_TRACE_FILE = "QEX_TRACE_FILE";
/* TRC1_Configure's answer for a file it cannot open. */
constexpr int TRACE_FILE_UNOPENABLE = -2;
/* The trace file as the trace facility opens it: to append, owner only. */
constexpr int TRACE_FILE_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY;
constexpr mode_t TRACE_FILE_MODE = 0600;

void Say(const std::string &text) { Report().Error(text); }

/* Owns the server connection and the session token of the run. */
class ServerSession {
 public:
  ServerSession() = default;
  // Either pointer may still be null when Open or Login failed. The token is released while the
  // server that issued it is still open.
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
    created_ = created != 0;
    if (rc != QSRV_OK || server_ == nullptr) {
      const char *fromEnv = std::getenv("QEX_SERVER_DB");
      const std::string where = !db.empty() ? db
                                : (fromEnv != nullptr && fromEnv[0] != '\0')
                                    ? std::string(fromEnv)
                                    : std::string("(the per-user default; qexsrv where shows it)");
      Say("cannot open the server database " + where + ": " +
          (err[0] != '\0' ? err : "unknown reason") +
          "; give a file you can write with --db or QEX_SERVER_DB");
      return false;
    }
    if (created != 0) {
      const char *path = QSRV_Path(server_);
      Report().Note(std::string("created the server database with the demo topology at ") +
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
    user_ = pw->pw_name;
    unsigned held = 0;
    int rc = QSRV_LoginRights(server_, user_.c_str(), &token_, &held);
    if (rc != QSRV_OK || token_ == nullptr) {
      const std::string reason = QSRV_LastReason();
      Say("the server refused the login of user " + user_ + " (" +
          TransportStatusText(MapServerStatus(rc)) + (reason.empty() ? "" : ": " + reason) + ")");
      return false;
    }
    rights_ = RightsOfServer(held);
    return true;
  }

  QSRV_Server *server() const { return server_; }
  /* This run made the database: nothing can have been sealed to its server yet. */
  bool created() const { return created_; }
  std::string token() const { return token_ != nullptr ? token_ : ""; }
  const std::string &user() const { return user_; }
  Rights rights() const { return rights_; }

 private:
  static Rights RightsOfServer(unsigned bits) {
    Rights rights = RIGHT_NONE;
    if ((bits & QSRV_RIGHT_READ) != 0) rights |= RIGHT_READ;
    if ((bits & QSRV_RIGHT_ADD) != 0) rights |= RIGHT_ADD;
    if ((bits & QSRV_RIGHT_REVEAL) != 0) rights |= RIGHT_REVEAL;
    return rights;
  }

  QSRV_Server *server_ = nullptr;
  bool created_ = false;
  char *token_ = nullptr;
  std::string user_;
  Rights rights_ = RIGHT_NONE;
};

/* The trace file the settings name; empty for standard error ("-", "" or
** none), as the trace facility reads them. */
std::string TraceFilePath(const HostOptions &options) {
  const char *file =
      options.traceFileGiven ? options.traceFile.c_str() : std::getenv(ENV_TRACE_FILE);
  if (file == nullptr || std::strcmp(file, "-") == 0) return std::string();
  return file;
}

/* The options win over QEX_TRACE and QEX_TRACE_FILE; a setting from
** either that cannot be used is refused, never quietly replaced.  A
** worker of a parallel list passes privateFd, its own file: lines meant
** for a trace file go there, and the parent appends them in the order of
** the list (lines meant for standard error are captured with it). */
bool ConfigureTrace(const HostOptions &options, int privateFd) {
  const char *levelText = options.traceGiven ? options.trace.c_str() : nullptr;
  const char *file = options.traceFileGiven ? options.traceFile.c_str() : nullptr;
  const bool privately = privateFd >= 0 && !TraceFilePath(options).empty();
  const std::string own = "/proc/self/fd/" + std::to_string(privateFd);
  errno = 0;
  const int rc = TRC1_Configure(levelText, privately ? own.c_str() : file);
  if (rc == 0) return true;
  if (rc == TRACE_FILE_UNOPENABLE && privately) {
    Say(std::string("a worker process cannot trace into a file of its own: ") +
        std::strerror(errno) + "; run with --parallel 1");
    return false;
  }
  if (rc == TRACE_FILE_UNOPENABLE) {
    const int cause = errno;
    const char *path = file != nullptr ? file : std::getenv(ENV_TRACE_FILE);
    Say(std::string("cannot open the trace file ") + (path != nullptr ? path : "?") + " (" +
        (file != nullptr ? "--trace-file" : ENV_TRACE_FILE) + "): " + std::strerror(cause) +
        "; give a file you can write, or - for standard error");
    return false;
  }
  const char *level = levelText != nullptr ? levelText : std::getenv(ENV_TRACE);
  Say(std::string("cannot read the trace level \"") + (level != nullptr ? level : "") + "\" of " +
      (levelText != nullptr ? "--trace" : ENV_TRACE) +
      "; give off, all, a list of flow, detail and error, or a number");
  return false;
}

std::string ModeText(mode_t mode) {
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // regular file's 0100644 prints as 0644. Four digits and the terminator fit in the buffer.
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

/* Which check of an owner-only path failed, and the command that mends it. */
std::string OwnerOnlyProblem(const std::string &path, const char *what, const char *fixMode) {
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and the next test could never
  // match. A path that cannot be examined gives an empty answer, so the caller must read empty as
  // "nothing found", not as proof that the path is in order.
  if (lstat(path.c_str(), &st) != 0) return std::string();
  if (S_ISLNK(st.st_mode)) {
    return "the " + std::string(what) + " " + path +
           " is a symbolic link, which is refused; replace it with the real " + what;
  }
  if (st.st_uid != geteuid()) {
    return "the " + std::string(what) + " " + path + " belongs to another user; run: chown " +
           std::to_string(geteuid()) + " " + path;
  }
  // 077 covers the group and other bits: mode 0640 leaves 040 and is reported, while 0600 leaves 0
  // and passes.
  if ((st.st_mode & 077) != 0) {
    return "the " + std::string(what) + " " + path + " is open to others (mode " +
           ModeText(st.st_mode) + "); run: chmod " + fixMode + " " + path;
  }
  return std::string();
}

/* The key store's directory, or "" when it has no place. */
std::string KeyStoreDir() {
  char path[PATH_TEXT_MAX] = {0};
  if (CRY_KeyPath(CRYPTO_KEY_NAME, path, sizeof(path)) != CRY_OK) return std::string();
  const std::string keyFile = path;
  return keyFile.substr(0, keyFile.rfind('/'));
}

/* What is wrong with the store's key pairs, and what mends it.
** cause: errno as the failing call left it. */
std::string KeyPairProblem(int rc, int cause) {
  const std::string store = KeyStoreDir();
  const std::string pairs = store + "/" + PAIR_DIR_NAME;
  const char *setting = std::getenv("QEX_KEYSTORE");
  switch (rc) {
    case CRY_ERR_STORE_PATH:
      if (setting != nullptr && setting[0] != '\0') {
        return std::string("the key store QEX_KEYSTORE=") + setting +
               " is not an absolute path; set QEX_KEYSTORE to an absolute directory";
      }
      return "the home directory in your passwd entry is not an absolute path, so the key "
             "store has no place; set QEX_KEYSTORE to an absolute directory";
    case CRY_ERR_KEY_PERMS: {
      std::string problem = OwnerOnlyProblem(store, "key store directory", "700");
      if (problem.empty()) problem = OwnerOnlyProblem(pairs, "key pair directory", "700");
      if (!problem.empty()) return problem;
      return "a key pair file in " + pairs + " is open to others, not yours, or not a plain "
             "file; run: chmod 600 " + pairs + "/*.pair";
    }
    case CRY_ERR_KEY_BAD:
      return "the key pair of the embedded server in " + pairs +
             " is damaged; restore it from a backup";
    case CRY_ERR_IO:
      /* The store writes beside a key file and renames: the old one stays. */
      if (cause == ENOSPC || cause == EDQUOT) {
        return "the disk holding the key store " + store +
               " is full; free some space (no key file was changed)";
      }
      return "the key store " + store + " cannot be written (" + std::strerror(cause) +
             "); make its parent directory writable by you, or set QEX_KEYSTORE";
    case CRY_ERR_NO_KEY:
    case CRY_ERR_KEY_MISSING:
      if (store.empty()) {
        return "there is no place for the key store: no home directory is known; set "
               "QEX_KEYSTORE to an absolute directory";
      }
      return std::string("the key ") + PAIR_KEY_NAME + " is missing from " + store +
             "; restore it from a backup, or run: qexkey create --replace-lost-key " +
             PAIR_KEY_NAME + " (the secrets sealed to the lost pair cannot be read then)";
    default:
      return "the key store " + (store.empty() ? std::string("(unknown)") : store) +
             " failed (crypto status " + std::to_string(rc) + ")";
  }
}

/* The embedded server seals to its own key pair.  Only a run that makes
** the database may make the first pair: for a database that was there, a
** pair that is not is lost, and making another would hide that. */
bool EnsureEmbeddedKeyPair(bool newDatabase) {
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  int created = 0;
  errno = 0;
  const int rc = newDatabase ? CRY_PairCreateFirst(fingerprint, sizeof(fingerprint), &created)
                             : CRY_PairActive(nullptr, 0, nullptr, 0);
  if (rc != CRY_OK) {
    Say("cannot use the embedded server's key pair: " + KeyPairProblem(rc, errno));
    return false;
  }
  if (created != 0) {
    Report().Note("created the embedded server's key pair " + std::string(fingerprint) + " in " +
                  KeyStoreDir() + "/" + PAIR_DIR_NAME + " (readable by its owner only)");
  }
  return true;
}

/* No file yet where the embedded database belongs: this run will make it.
** Other failures are left for opening the database to report. */
bool DatabaseAbsent(const std::string &db) {
  std::string path = db;
  if (path.empty()) {
    char buf[PATH_TEXT_MAX] = {0};
    if (QSRV_DefaultPath(buf, sizeof(buf)) != QSRV_OK) return false;
    path = buf;
  }
  struct stat st;
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

/* What every run of a command needs; set up once, also for a list of nodes. */
struct CommandSetup {
  LoadedCommand loaded;
  ServerSession session;  /* embedded runs */
  NetworkRun network;     /* runs through a network server */
  std::unique_ptr<Transport> transport;
  const char *dbPath = nullptr; /* the embedded server's file */
  /* Who runs the commands, and the rights the login reported. */
  std::string user;
  Rights rights = RIGHT_NONE;
  bool rightsAtLogin = false; /* from a stored login, perhaps stale */

  ~CommandSetup() {
    // The transport was built on a plain pointer to the server or the network client, so it has to
    // go before either is closed.
    transport.reset();
    // Only a network run has a client. An embedded run's session is cleared by the ServerSession
    // destructor.
    if (network.client != nullptr) {
      CloseNetworkRun(&network);
      QEXH_ClearSession();
    }
  }
};

/* A busy or read-only server is no internal error: the host's own line
** says what to do, in place of the command's generic message.  So does a
** request the server refused for want of a right: RunOnce names the right. */
bool ServerCondition(int status, const char *dbPath) {
  if (status == STATUS_NO_RIGHT) return true;
  const std::string line = ServerConditionLine(status, dbPath);
  if (line.empty()) return false;
  Say(line);
  return true;
}

int ExitFor(const CycleResult &run, const CommandSetup &setup, bool showFinalMessage) {
  const char *dbPath = setup.dbPath;
  if (run.outcome != CycleOutcome::FINISHED) {
    Say(std::string("protocol error: ") + CycleOutcomeText(run.outcome));
    return EXIT_PROTOCOL;
  }
  /* A stored session the server refuses is over; only a login mends it. */
  if (run.failedStatus == STATUS_SESSION_REFUSED && setup.network.client != nullptr &&
      !setup.network.loggedInForRun) {
    Say(EndedByServerLine(setup.network));
    return EXIT_SESSION;
  }
  /* The command reports a failed request only as a code; say what failed. */
  const bool explained = ServerCondition(run.failedStatus, dbPath);
  if (run.failedStatus != STATUS_OK && !explained) {
    Say("request " + std::to_string(run.failedTrip) + " could not be completed: " +
        (run.failedDetail.empty() ? std::string(TransportStatusText(run.failedStatus))
                                  : run.failedDetail));
  }
  /* The command reads an answer it cannot use as it must (an unknown node,
  ** say); the user learns what the answer was, and the run ends as a
  ** response failure whatever the command made of it. */
  const bool unreadable = run.failedStatus == STATUS_OK && run.unreadableTrip != 0;
  if (unreadable) {
    Say("the server's answer to request " + std::to_string(run.unreadableTrip) +
        " could not be read: " + run.unreadableWhy);
  }
  /* After a failed request the command's "internal error, see the trace
  ** log" would only mislead: the line above says what failed.  A refused
  ** session is the exception: its message says to log in again. */
  const bool commandSaysMore =
      !explained && (run.failedStatus == STATUS_OK || run.failedStatus == STATUS_SESSION_REFUSED);
  if (!run.messageCode.empty() && commandSaysMore && showFinalMessage) {
    QEXH_DisplayMessageCode(run.messageCode.c_str());
  }
  if (run.commandResult < 0 || run.commandResult > COMMAND_RESULT_MAX) {
    Say("protocol error: the command ended with the result " +
        std::to_string(run.commandResult));
    return EXIT_PROTOCOL;
  }
  /* The command ends every failed request alike; the cause decides the code. */
  const int cause = ExitForStatus(run.failedStatus);
  if (cause != 0 && run.commandResult == EXIT_COMMAND_FAILURE) return cause;
  if (unreadable) return EXIT_COMMAND_FAILURE;
  return run.commandResult;
}

/* The file the embedded server would open, without opening it. */
std::string EmbeddedDatabasePath(const std::string &db) {
  if (!db.empty()) return db;
  const char *fromEnv = std::getenv("QEX_SERVER_DB");
  if (fromEnv != nullptr && fromEnv[0] != '\0') return fromEnv;
  char path[PATH_TEXT_MAX] = {0};
  return QSRV_DefaultPath(path, sizeof path) == QSRV_OK ? path : "(unknown: set QEX_SERVER_DB)";
}

/* The server refused a request for want of a right the host saw held:
** taken away since the login, or in between the host's check and the request. */
std::string RefusedRightLine(const std::string &user, const std::string &command, Right needed,
                             Rights held, bool atLogin) {
  return "the user " + user + " does not hold the right " + RightName(needed) + ", which " +
         command + " needs: the server refused the request" +
         (atLogin ? " (the login reported the rights " + RightsText(held) +
                        "; they were taken away since); after a grant, log in again"
                  : std::string());
}

/* "qexcli help [COMMAND]". */
int ShowHelp(const HostOptions &options) {
  if (options.commandWords.empty()) {
    std::printf("Commands:\n%s\nqexcli --help lists the host options.\n",
                CommandListHelp().c_str());
    return EXIT_DONE;
  }
  const HostCommand *command = FindCommand(options.commandWords.front());
  if (command == nullptr) {
    Say("help: no command \"" + options.commandWords.front() + "\"; the commands are:\n" +
        CommandListHelp());
    return EXIT_USAGE;
  }
  // Checked after the lookup, so that the hint can name a command that exists.
  if (options.commandWords.size() > 1) {
    Say("help: takes one command name; unexpected word \"" + options.commandWords[1] +
        "\"; see qexcli help " + command->Name());
    return EXIT_USAGE;
  }
  // fputs prints the text as it is; with printf a percent sign in the help would be read as a
  // format.
  std::fputs(command->Help().c_str(), stdout);
  return EXIT_DONE;
}

/* The session with the network server the run goes to. */
int ConnectNetwork(const HostOptions &options, const std::string &server, CommandSetup *setup) {
  const int opened = OpenNetworkRun(options.network, server, &setup->network);
  if (opened != EXIT_DONE) return opened;
  setup->user = setup->network.user;
  setup->rights = setup->network.rights;
  setup->rightsAtLogin = !setup->network.loggedInForRun;
  setup->transport.reset(new NetworkTransport(setup->network.client.get(), setup->network.token));
  return EXIT_DONE;
}

/* The embedded server in this process, with its key pair. */
int OpenEmbedded(const HostOptions &options, CommandSetup *setup) {
  /* The pair comes first, so that runs which find the new database find it too. */
  const bool newDatabase = DatabaseAbsent(options.db);
  if (newDatabase && !EnsureEmbeddedKeyPair(true)) return EXIT_KEY_STORE;
  if (!setup->session.Open(options.db)) return EXIT_SERVER;
  if (!newDatabase && !EnsureEmbeddedKeyPair(setup->session.created())) return EXIT_KEY_STORE;
  if (!setup->session.Login()) return EXIT_SERVER;
  setup->user = setup->session.user();
  setup->rights = setup->session.rights();
  setup->transport.reset(new EmbeddedTransport(setup->session.server(), setup->session.token()));
  setup->dbPath = QSRV_Path(setup->session.server());
  return EXIT_DONE;
}

/* The one place a run names whom its secrets are sealed to: a network
** server's key as its login stored it; for the embedded server none, so
** the store's own pair seals.  A server that sent no key names none
** either, and sealing then fails unless this store holds a pair. */
int NameRecipient(const CommandSetup &setup) {
  const bool networked = setup.network.client != nullptr;
  const char *key = networked && !setup.network.publicKey.empty()
                        ? setup.network.publicKey.c_str()
                        : nullptr;
  if (CRY_SetRecipient(key) == CRY_OK) return EXIT_DONE;
  Say("the key stored for " + setup.network.server + " is no public key: run " +
      setup.network.loginHint);
  return EXIT_SESSION;
}

/* Tracing and the message directory: what each process sets for itself
** (privateFd: a worker's own trace file, else -1). */
int SetUpProcess(const HostOptions &options, int privateFd = -1) {
  if (!ConfigureTrace(options, privateFd)) return EXIT_USAGE;
  if (!options.messages.empty() && QEXH_SetCatalogDir(options.messages.c_str()) != 0) {
    Say("cannot use the message directory " + options.messages);
    return EXIT_USAGE;
  }
  return EXIT_DONE;
}

/* The command's catalogue and library. */
int LoadCommandLibrary(const HostOptions &options, const HostCommand &command,
                       CommandSetup *setup) {
  if (QEXH_SetCommandCatalog(command.Catalog()) != 0) {
    Say(std::string("cannot use the message catalogue ") + command.Catalog());
    return EXIT_USAGE;
  }
  const std::string libraryPath = LibraryPathFor(options, command.LibraryFile());
  if (LoadCommand(libraryPath, command.Name(), command.Name(), &setup->loaded) !=
      LibraryStatus::OK) {
    Say("cannot use the command library " + libraryPath + ": " + setup->loaded.detail);
    return EXIT_LIBRARY;
  }
  return EXIT_DONE;
}

/* Tracing, messages, the library and one server session (with the
** embedded server's key pair). */
int SetUp(const HostOptions &options, const HostCommand &command, const ParsedCommand &parsed,
          CommandSetup *setup) {
  const int prepared = SetUpProcess(options);
  if (prepared != EXIT_DONE) return prepared;

  /* Before anything is made: a run with nowhere to go leaves no trace. */
  RunTarget target;
  const int chosen = ChooseTarget(options.network, &target);
  if (chosen != EXIT_DONE) return chosen;

  const int loaded = LoadCommandLibrary(options, command, setup);
  if (loaded != EXIT_DONE) return loaded;
  std::string refusal;
  const int itemsChecked = command.CheckItems(parsed, setup->loaded.functions, &refusal);
  if (itemsChecked != EXIT_DONE) {
    Say(refusal);
    return itemsChecked;
  }

  /* A network server keeps its own keys: this machine needs none for it. */
  const int opened = target.embedded ? OpenEmbedded(options, setup)
                                     : ConnectNetwork(options, target.server, setup);
  if (opened != EXIT_DONE) return opened;
  return NameRecipient(*setup);
}

/* A dry run's plan for its node, in text; JSON carries it in the run's
** document. */
void ShowPlan(const ParsedCommand &parsed, const std::vector<PlanStep> &steps, int exitCode,
              qexoutput::Plan *plan) {
  std::string agent = FieldOf(parsed, FIELD_NODE) + ":";
  for (char c : FieldOf(parsed, "type")) {
    agent.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  *plan = PlanOfRun(steps, exitCode, agent);
  if (Report().format() != OutputFormat::TEXT) return;
  for (const std::string &line : PlanLines(*plan, exitCode)) Report().Show(line);
  if (exitCode == EXIT_DONE) Report().Show("Dry run: nothing on the server changed.");
}

/* One run of the command: its request cycle, and what it showed. */
int RunOnce(const HostOptions &options, const HostCommand &command, const ParsedCommand &parsed,
            CommandSetup *setup, RunFacts *facts) {
  /* The library keeps pointers into these words for the whole run. */
  std::vector<std::string> words{"qexcli", command.Name()};
  words.insert(words.end(), parsed.words.begin(), parsed.words.end());
  std::vector<const char *> pointers;
  for (const auto &w : words) pointers.push_back(w.c_str());

  /* The library asks whether the user may go on: it may, for this run,
  ** when the user holds the right this command needs. */
  const Right needed = command.NeededRight(parsed);
  const bool holds = Holds(setup->rights, needed);
  if (QEXH_SetSession(setup->user.c_str(), holds ? 1 : 0) != 0) {
    Say("cannot set up the session of user " + setup->user);
    return EXIT_SERVER;
  }

  CycleOptions cycle;
  cycle.maxRoundTrips = options.maxRoundTripsGiven ? options.maxRoundTrips : command.RoundTrips();
  cycle.showRequests = options.showRequests ? stderr : nullptr;
  cycle.library = setup->loaded.functions;
  cycle.obscureChanges =
      !options.showClearSecrets && command.CarriesClearSecret(parsed, setup->loaded.functions);
  cycle.obscureAnswers = command.AnswersInClear(parsed);
  cycle.plan = parsed.dryRun;
  std::fflush(stdout);
  if (parsed.dryRun) Report().HoldBack(command.PlanHides());
  CycleResult run = RunCommand(setup->loaded.entry, pointers, setup->transport.get(), cycle);
  facts->statementsSent = run.statementsSent;
  facts->lastRequest = run.report.known ? run.report.kind : RequestKind::NONE;
  facts->deployAnswerId = run.report.known && run.report.answerRead ? run.report.retmsgid : "";
  facts->dryRun = parsed.dryRun && run.outcome == CycleOutcome::FINISHED;
  const bool showFinal =
      run.commandResult != EXIT_DONE || command.ShowsFinalMessage(parsed, *facts);
  const int rc = ExitFor(run, *setup, showFinal); /* shows the library's closing message */
  Report().HoldBack({});
  if (facts->dryRun) ShowPlan(parsed, run.plan, rc, &facts->plan);
  /* The library's refusal names no right; the host knows which one. */
  if (rc == EXIT_NOT_AUTHORISED && !holds) {
    Say(MissingRightLine(setup->user, command.Name(), needed, setup->rights,
                         setup->rightsAtLogin));
  } else if (rc == EXIT_NOT_AUTHORISED && run.failedStatus == STATUS_NO_RIGHT) {
    Say(RefusedRightLine(setup->user, command.Name(), needed, setup->rights, setup->rightsAtLogin));
  }
  return rc;
}

/* Runs the command for each node of a list, one after the other, through
** one setup; the library must be back at rest before each run. */
class ListRunner : public NodeRunner {
 public:
  ListRunner(const HostOptions &options, const HostCommand &command, const ParsedCommand &list,
             CommandSetup *setup)
      : options_(options), command_(command), list_(list), setup_(setup) {}

  NodeRun Run(const std::string &node) override {
    Report().ForgetMessages();
    ParsedCommand one = WithNode(node);
    RunFacts facts;
    std::string why;
    bool stop = false;
    /* A library just loaded has had no run yet: only a later one can mix. */
    if (ranOne_ && !ReadyForAnotherRun(&why)) {
      Say("protocol error: " + why);
      facts.exitCode = EXIT_PROTOCOL;
      stop = true;
    } else if (!command_.ForNode(list_, node, &one, &why)) {
      Say(why);
      facts.exitCode = EXIT_USAGE;
    } else {
      ranOne_ = true;
      facts.exitCode = RunOnce(options_, command_, one, setup_, &facts);
      const std::string epilogue = command_.Epilogue(one, facts);
      if (!epilogue.empty()) Report().Result(epilogue);
    }
    /* A run the command sums up in its own words is named by them. */
    const bool ownWords = facts.exitCode == EXIT_DONE && !command_.ShowsFinalMessage(one, facts);
    NodeRun run = Summed(one, facts, command_.Action(one, facts), ownWords);
    run.stopBatch = stop;
    Report().ForgetMessages(); /* the summary holds only the batch's own */
    return run;
  }

  void Settled(const std::string &node, NodeRun *run) override {
    Report().ForgetMessages();
    Report().Collect("", 'E', run->messageText.c_str());
    RunFacts facts;
    facts.exitCode = run->exitCode;
    run->json = Summed(WithNode(node), facts, run->action).json;
    Report().ForgetMessages(); /* the summary holds only the batch's own */
  }

  void ListFailed(const std::string &why) override { Say(why); }

 private:
  /* The library's run report says whether the last run left anything. */
  bool ReadyForAnotherRun(std::string *why) const {
    const RunReport report = ReadRunReport(setup_->loaded.functions);
    if (!report.known) {
      *why = std::string("cannot tell whether the command library is ready for another run: "
                         "it does not export ") + QEX_RUN_REPORT_FUNCTION;
      return false;
    }
    if (report.atRest) return true;
    *why = "the command library is not ready for another run: " +
           (report.requestNumber != 0
                ? "request " + std::to_string(report.requestNumber) + " is still outstanding"
                : std::string("its last run left state behind"));
    return false;
  }

  /* The list's command line with the node named, for what a result shows. */
  ParsedCommand WithNode(const std::string &node) const {
    ParsedCommand named = list_;
    // Works on a copy; the list's own command line is used again for the next node.
    for (auto &field : named.fields) {
      if (field.first == FIELD_NODE) field.second = node;
    }
    return named;
  }

  /* The line a node's run ends with: its last message with an id, or its
  ** last line when the command sums the run up in its own words. */
  NodeRun Summed(const ParsedCommand &one, const RunFacts &facts, const std::string &action,
                 bool lastLineNamesIt = false) const {
    NodeRun run;
    run.action = action;
    run.exitCode = facts.exitCode;
    const std::vector<ShownMessage> &shown = Report().messages();
    if (lastLineNamesIt && !shown.empty()) {
      run.messageId = shown.back().id;
      run.messageText = shown.back().text;
    }
    for (auto m = shown.rbegin(); m != shown.rend() && !lastLineNamesIt; ++m) {
      if (!m->id.empty() || run.messageText.empty()) {
        run.messageId = m->id;
        run.messageText = m->text;
      }
      if (!m->id.empty()) break;
    }
    if (Report().format() == OutputFormat::JSON) {
      run.json = RunDocument(Report(), &command_, one, facts, action);
    }
    return run;
  }

  const HostOptions &options_;
  const HostCommand &command_;
  const ParsedCommand &list_;
  CommandSetup *setup_;
  bool ranOne_ = false;
};

/* Sets up everything the command needs, runs it, and names its outcome. */
int RunParsed(const HostOptions &options, const HostCommand &command, const ParsedCommand &parsed,
              RunFacts *facts) {
  CommandSetup setup;
  int rc = SetUp(options, command, parsed, &setup);
  if (rc != EXIT_DONE) return rc;
  return RunOnce(options, command, parsed, &setup, facts);
}

/* A worker process of a parallel list: its own library and client, the
** parent's session, one node at a time through the same runner as a
** list run in one process. */
class ListWorker : public NodeWorker {
 public:
  ListWorker(const HostOptions &options, const HostCommand &command, const ParsedCommand &list)
      : options_(options), command_(command), list_(list) {}

  int SetUp(const Frame &shared, int traceFd) override {
    const int prepared = SetUpProcess(options_, traceFd);
    if (prepared != EXIT_DONE) return prepared;
    const int loaded = LoadCommandLibrary(options_, command_, &setup_);
    if (loaded != EXIT_DONE) return loaded;
    if (!ReadSharedSession(shared, &setup_.network)) {
      Say("a worker process got no usable session from its parent");
      return EXIT_SESSION;
    }
    const int connected = ConnectServer(options_.network, setup_.network.server,
                                        setup_.network.caFile, &setup_.network.client);
    if (connected != EXIT_DONE) return connected;
    setup_.user = setup_.network.user;
    setup_.rights = setup_.network.rights;
    setup_.rightsAtLogin = !setup_.network.loggedInForRun;
    setup_.transport.reset(new NetworkTransport(setup_.network.client.get(), setup_.network.token));
    const int named = NameRecipient(setup_);
    if (named != EXIT_DONE) return named;
    runner_.reset(new ListRunner(options_, command_, list_, &setup_));
    return EXIT_DONE;
  }

  NodeRun Run(const std::string &node) override { return runner_->Run(node); }

 private:
  const HostOptions &options_;
  const HostCommand &command_;
  const ParsedCommand &list_;
  /* Never destroyed: the worker ends with _exit, so the shared session
  ** is never logged out here. */
  CommandSetup setup_;
  std::unique_ptr<ListRunner> runner_;
};

/* The line that refuses a parallel list where it cannot run. */
std::string EmbeddedParallelRefusal(int parallel) {
  return "--parallel " + std::to_string(parallel) +
         " needs a network server: the embedded server's database takes one writer at a "
         "time, so its nodes run one after the other; give --parallel 1, or log in to a "
         "server (qexcli --server URL login)";
}

/* addsystem --nodes-from --parallel N: the nodes in up to N worker
** processes, forked before this process loads the library; the results
** in the order of the list. */
int RunListInWorkers(const HostOptions &options, const HostCommand &command,
                     const ParsedCommand &list, NodeList *nodes, BatchOutput *output,
                     const std::function<void(int)> &failEarly) {
  RunTarget target;
  const int chosen = ChooseTarget(options.network, &target);
  if (chosen != EXIT_DONE) {
    failEarly(chosen);
    return chosen;
  }
  if (target.embedded) {
    Say(EmbeddedParallelRefusal(list.parallel));
    failEarly(EXIT_USAGE);
    return EXIT_USAGE;
  }
  const long total = CountNodes(list.nodeList);
  const int workers = total >= 0
                          ? static_cast<int>(std::min<long>(list.parallel, std::max(total, 1L)))
                          : list.parallel;
  WorkerPool pool;
  std::string why;
  const bool started = pool.Start(
      workers,
      [&](int in, int out) {
        ListWorker worker(options, command, list);
        ServeNodes(in, out, &worker);
      },
      &why);
  if (!started) {
    Say(why + "; run with --parallel 1");
    failEarly(EXIT_COMMAND_FAILURE);
    return EXIT_COMMAND_FAILURE;
  }

  CommandSetup setup;
  const int rc = SetUp(options, command, list, &setup);
  if (rc != EXIT_DONE) {
    failEarly(rc);
    return rc;
  }
  if (setup.network.client == nullptr) { /* the target changed meanwhile */
    Say(EmbeddedParallelRefusal(list.parallel));
    failEarly(EXIT_USAGE);
    return EXIT_USAGE;
  }
  Frame shared = SharedSessionFields(setup.network);
  pool.SendSetup(shared);
  Wipe(&shared[3]);

  const bool onTerminal = isatty(STDERR_FILENO) != 0;
  ProgressLine progress(stderr, onTerminal, onTerminal ? total : -1);
  ListRunner settler(options, command, list, &setup);
  ParallelRules rules;
  rules.badLineCode = EXIT_USAGE;
  rules.listFailureCode = EXIT_NODE_LIST;
  rules.workerLostCode = EXIT_PROTOCOL;
  rules.interruptedCode = EXIT_INTERRUPTED;
  rules.sessionEndCode = EXIT_SESSION;
  /* The workers' trace lines, appended node by node, in the order of the
  ** list; the trace facility has opened the file already, so this open
  ** finds it as that one left it. */
  const std::string tracePath = TraceFilePath(options);
  int traceFd = -1;
  if (!tracePath.empty()) {
    do {
      traceFd = open(tracePath.c_str(), TRACE_FILE_FLAGS, TRACE_FILE_MODE);
    } while (traceFd < 0 && errno == EINTR);
    if (traceFd < 0) {
      Say("cannot open the trace file " + tracePath + ": " + std::strerror(errno) +
          "; give a file you can write, or - for standard error");
      failEarly(EXIT_USAGE);
      return EXIT_USAGE;
    }
  }
  Report().ForgetMessages(); /* the summary holds only the batch's own */
  const int batchCode = pool.RunBatch(nodes, &settler, output, &progress, rules, traceFd);
  if (traceFd >= 0) close(traceFd);
  return batchCode;
}

/* addsystem --nodes-from: every node of the list in this one process, or
** with --parallel in worker processes. */
int RunList(const HostOptions &options, const HostCommand &command, const ParsedCommand &list) {
  JsonBatchOutput json(stdout, Report(), command);
  const bool inJson = Report().format() == OutputFormat::JSON;
  NodeList nodes;
  std::string error;
  if (!nodes.Open(list.nodeList, &error)) {
    Say(error);
    if (inJson) json.Summary(BatchTally(), EXIT_NODE_LIST);
    return EXIT_NODE_LIST;
  }
  if (list.parallel > 1) {
    TextBatchOutput text(stdout);
    BatchOutput *output =
        inJson ? static_cast<BatchOutput *>(&json) : static_cast<BatchOutput *>(&text);
    return RunListInWorkers(options, command, list, &nodes, output, [&](int rc) {
      if (inJson) json.Summary(BatchTally(), rc);
    });
  }
  CommandSetup setup;
  int rc = SetUp(options, command, list, &setup);
  if (rc != EXIT_DONE) {
    if (inJson) json.Summary(BatchTally(), rc);
    return rc;
  }

  const bool onTerminal = isatty(STDERR_FILENO) != 0;
  ProgressLine progress(stderr, onTerminal, onTerminal ? CountNodes(list.nodeList) : -1);
  TextBatchOutput text(stdout);
  BatchOutput *output = inJson ? static_cast<BatchOutput *>(&json)
                               : static_cast<BatchOutput *>(&text);
  ListRunner runner(options, command, list, &setup);
  return RunBatch(&nodes, &runner, output, &progress, EXIT_USAGE, EXIT_NODE_LIST);
}

int RunNamed(int argc, char **argv, HostOptions &options);

int Run(int argc, char **argv) {
  HostOptions options;
  ParseResult parsedOptions = ParseHostOptions(argc, argv, &options);
  Report().SetFormat(options.output);
  if (parsedOptions.outcome == ParseOutcome::ERROR) {
    Report().Collect("", 'E', parsedOptions.message.c_str());
    return FinishEarly(Report(), std::string(), parsedOptions.exitCode);
  }
  if (parsedOptions.outcome != ParseOutcome::RUN) return parsedOptions.exitCode;
  if (options.command == HELP_COMMAND) {
    const int rc = ShowHelp(options);
    return rc == EXIT_DONE ? rc : FinishEarly(Report(), HELP_COMMAND, rc);
  }

  const int rc = RunNamed(argc, argv, options);
  Wipe(&options.network.stdinPassword);
  return rc;
}

/* Reads the command's words with its grammar, and the host options among
** them, and runs it. */
int RunNamed(int argc, char **argv, HostOptions &options) {
  const HostCommand *command = FindCommand(options.command);
  /* The option parser let it through only with its library named. */
  std::unique_ptr<OutsideCommand> outside;
  if (command == nullptr && !options.library.empty()) {
    outside.reset(new OutsideCommand(options.command));
    command = outside.get();
  }
  if (command == nullptr) {
    return FinishEarly(Report(), options.command, EXIT_USAGE); /* the option parser named it */
  }

  ParsedCommand parsed;
  RunFacts facts;
  std::string usage;
  const bool fits = command->Parse(options.commandWords, &parsed, &usage);
  if (!parsed.hostWords.empty()) {
    ParseResult late = ReadLateHostOptions(argc, argv, parsed.hostWords, &options);
    if (late.outcome == ParseOutcome::ERROR) {
      Report().SetFormat(options.output);
      Report().Collect("", 'E', late.message.c_str());
      return FinishEarly(Report(), options.command, late.exitCode);
    }
    if (late.outcome != ParseOutcome::RUN) return late.exitCode;
  }
  Report().SetFormat(options.output);
  if (!fits) {
    Say(usage);
    facts.exitCode = EXIT_USAGE;
    return FinishRun(Report(), command, parsed, facts);
  }
  if (parsed.helpAsked) {
    std::fputs(command->Help().c_str(), stdout);
    return EXIT_DONE;
  }
  /* The password's line comes first on standard input, the command's input after it. */
  std::string passwordProblem;
  if (!TakeStdinPassword(&options.network, &passwordProblem)) {
    Say(passwordProblem);
    return FinishEarly(Report(), options.command, EXIT_SERVER);
  }
  if (!command->ReadInput(&parsed, &usage)) {
    Say(usage);
    facts.exitCode = EXIT_USAGE;
    return FinishRun(Report(), command, parsed, facts);
  }
  if (parsed.dryRun && !command->HasDryRun()) {
    Say(std::string(command->Name()) + " has no dry run");
    facts.exitCode = EXIT_USAGE;
    return FinishRun(Report(), command, parsed, facts);
  }
  if (options.output == OutputFormat::JSON && command->MayAsk(parsed)) {
    /* The question would be held for the JSON object, never shown. */
    Say(std::string(command->Name()) + " would ask a question that --output json cannot show; " +
        "give --yes, or see qexcli " + command->Name() + " --help");
    facts.exitCode = EXIT_USAGE;
    return FinishRun(Report(), command, parsed, facts);
  }
  if (parsed.nodeListGiven && command->LibraryFile() != nullptr) {
    Report().SetFormat(options.output, true);
    return RunList(options, *command, parsed);
  }
  if (command->LibraryFile() == nullptr) {
    options.network.embeddedDb = EmbeddedDatabasePath(options.db);
    options.network.interactive =
        options.output == OutputFormat::TEXT && isatty(STDIN_FILENO) != 0;
  }
  facts.exitCode = command->LibraryFile() != nullptr
                       ? RunParsed(options, *command, parsed, &facts)
                       : command->RunInHost(options.network, parsed);
  const std::string epilogue = command->Epilogue(parsed, facts);
  if (!epilogue.empty()) Report().Result(epilogue);
  return FinishRun(Report(), command, parsed, facts);
}

}  // namespace
}  // namespace qexcliapp

int main(int argc, char **argv) {
  int rc = qexcliapp::Run(argc, argv);
  // Help text is printed without a flush of its own; this sends it before the static objects,
  // Report() among them, are destroyed.
  std::fflush(stdout);
  return rc;
}
