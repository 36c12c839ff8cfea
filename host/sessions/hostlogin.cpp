/*
** hostlogin.cpp - passwords, where a run goes, the session of a run, login
** and logout.
*/
#include "sessions/hostlogin.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cry.h"
#include "hostexit.h"
#include "qexprompt.h"
#include "run/hostlibrary.h"
#include "run/hostreport.h"

namespace qexcliapp {
namespace {

// Decides which server a command talks to and gets a session there, from the session file or by a
// password login. ChooseTarget picks the place; OpenNetworkRun then fills a NetworkRun with
// client, token, rights and server key, and CloseNetworkRun must follow so that a token made for
// one run ends with it. RunLogin and RunLogout load a SessionStore, change it in memory and save
// it near the end. Both kinds of login pass through LogIn, KeyMatchesFingerprint and
// JudgeServerKey, so a changed server key is noticed either way. Failures are reported where they
// occur and travel up as exit codes.
constexpr size_t TIME_TEXT_BYTES = 32;
constexpr size_t ANSWER_BYTES_MAX = 16;

void Say(const std::string &text) { Report().Error(text); }
void Tell(const std::string &text) { Report().Note(text); }
void Warn(const std::string &text) { Report().Warning(text); }

// Lets a failing function set the reason and return in one statement; a caller that does not want
// the reason passes null.
bool Fail(std::string *why, const std::string &text) {
  if (why != nullptr) *why = text;
  return false;
}

bool Prompt(const std::string &user, std::string *password) {
  // Opens the controlling terminal itself, not standard input, so the prompt still works when
  // input is redirected. A process without a terminal gets false, which ReadPassword turns into
  // its "no password" reason.
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return false;
  bool ok = qexprompt::AskWithoutEcho(tty, "Password for " + user + ": ", password);
  close(tty);
  return ok;
}

/* Later runs may start elsewhere; a relative name would then miss. */
std::string AbsolutePath(const std::string &path) {
  if (path.empty()) return path;
  char *full = realpath(path.c_str(), nullptr);
  // A path that does not resolve, such as a missing file, comes back as given, so the failure is
  // left to the code that uses the file.
  if (full == nullptr) return path;
  std::string out(full);
  // With a null buffer realpath allocates the result with malloc, so it has to be freed here.
  std::free(full);
  return out;
}

/* The network module beside the command libraries, unless the environment
** names another. */
std::string NetworkModulePath() {
  const char *chosen = std::getenv(ENV_NETCLIENT);
  // A variable that is set but empty counts as unset.
  return chosen != nullptr && *chosen != '\0' ? chosen : DefaultLibraryPath(NETCLIENT_FILE);
}

/* The exit code of a login that failed with status: a refused name or
** password is the login's own failure, the rest as for any request. */
int LoginExit(int status) {
  // Both a refused login and a status for which ExitForStatus gives 0 end as EXIT_SERVER; without
  // the fallback a failed login could return 0.
  const int cause = status == STATUS_SESSION_REFUSED ? 0 : ExitForStatus(status);
  return cause != 0 ? cause : EXIT_SERVER;
}

/* Logs options.user in with a password read now: EXIT_DONE, or the exit
** code of the failure, said on standard error. */
int LogIn(const NetworkOptions &options, NetworkClient *client, LoginAnswer *answer) {
  std::string password, why;
  if (!ReadPassword(options, &password, &why)) {
    Say(why);
    return EXIT_SERVER;
  }
  int status = client->Login(options.user, password, answer, &why);
  // Wiped before the status is looked at, so the success and the failure path both leave no
  // password behind in this variable.
  Wipe(&password);
  if (status != STATUS_OK) {
    Say((status == STATUS_SESSION_REFUSED ? "the server refused the login of user "
                                          : "cannot log in user ") +
        options.user + ": " + why);
    return LoginExit(status);
  }
  return EXIT_DONE;
}

/* A key the answer sends must be the one its fingerprint names; the
** crypto facility alone reckons fingerprints. */
bool KeyMatchesFingerprint(const std::string &server, const LoginAnswer &answer) {
  // An answer without a key has nothing to compare; JudgeServerKey treats that case as no change.
  if (answer.publicKey.empty()) return true;
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  if (CRY_Fingerprint(answer.publicKey.c_str(), fingerprint, sizeof fingerprint) != CRY_OK) {
    Say("the login answer of " + server + " sends a public key that is no key");
    return false;
  }
  // The text is compared exactly. Later checks and messages rely on this: --accept-key is matched
  // against answer.keyFingerprint, which is only meaningful once it is known to belong to the key
  // sent.
  if (answer.keyFingerprint != fingerprint) {
    Say("the login answer of " + server + " names the key " + answer.keyFingerprint +
        ", but the key it sends is " + fingerprint);
    return false;
  }
  return true;
}

/* The name of the operating-system user, the login's user when none is
** given or stored. */
std::string OwnUserName() {
  // The effective user counts, not the real one. Without an entry in the user database the name is
  // empty, and RunLogin then asks for --user.
  const struct passwd *pw = getpwuid(geteuid());
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

/* The store of the session file; false (said) when the file is unusable.
** A missing file leaves the fresh store: target embedded. */
bool LoadStore(const std::string &path, SessionStore *store) {
  std::string why;
  // LoadSessions returns false both for a missing and for an unusable file; only the second sets a
  // reason, so an empty why means going on with the fresh store.
  if (LoadSessions(path, store, &why) || why.empty()) return true;
  Say(why);
  return false;
}

bool SaveStore(const std::string &path, const SessionStore &store) {
  std::string why;
  if (SaveSessions(path, store, &why)) return true;
  Say(why);
  return false;
}

/* Asks on standard error and reads the answer from standard input, a
** terminal; false for anything but y or yes. */
bool AskYes(const std::string &question) {
  std::fputs(question.c_str(), stderr);
  std::fflush(stderr);
  std::string answer;
  const bool answered = qexprompt::ReadLine(STDIN_FILENO, &answer);
  // End of input counts as no, and so does a line longer than 16 bytes. The match is exact: "Y" is
  // taken, "Yes" and "YES" are not.
  if (!answered || answer.size() > ANSWER_BYTES_MAX) return false;
  return answer == "y" || answer == "yes" || answer == "Y";
}

/* Whether the user takes the changed key; says what changed either way. */
bool KeyChangeAccepted(const NetworkOptions &options, const std::string &server,
                       const StoredSession &stored, const LoginAnswer &answer,
                       const std::string &acceptKey, ServerKeyStep step) {
  // Expects a real change, with a key stored and another one sent; RunLogin checks that before it
  // calls, since STORE alone is also the step for an unchanged key.
  const std::string change = "the key of " + server + " changed: stored " +
                             stored.keyFingerprint + ", the server now sends " +
                             answer.keyFingerprint;
  // For a changed key, STORE can only mean that --accept-key named the new fingerprint, so no
  // question is needed.
  if (step == ServerKeyStep::STORE) {
    Tell(change + "; the new key is accepted");
    return true;
  }
  // Asked only when a terminal can answer. Otherwise, and after any answer but yes, control falls
  // through to the refusal below, which prints the command that accepts the key.
  if (step == ServerKeyStep::ASK && options.interactive &&
      AskYes(change + ".\nCompare it with qexsrv key fingerprint on the server. Accept " +
             answer.keyFingerprint + "? [y/N] ")) {
    return true;
  }
  Say(change + (step == ServerKeyStep::REFUSE ? " (not the " + acceptKey + " accepted)" : "") +
      "; the stored session and key stay in use.  If " + answer.keyFingerprint +
      " is the fingerprint qexsrv key fingerprint shows on the server, run: qexcli --server " +
      server + " login --accept-key " + answer.keyFingerprint);
  return false;
}

/* The login's user: --user, else the stored session's, else the last
** login's on that server, else the operating-system user's name. */
std::string LoginUser(const NetworkOptions &options, const SessionStore &store,
                      const std::string &server) {
  if (!options.user.empty()) return options.user;
  // A stored session decides even before the last login, because lastUser belongs to lastServer
  // alone, which may be another server.
  if (const StoredSession *stored = store.Find(server)) return stored->user;
  if (store.lastServer == server && !store.lastUser.empty()) return store.lastUser;
  return OwnUserName();
}

std::string LoginCaFile(const NetworkOptions &options, const SessionStore &store,
                        const std::string &server) {
  // Made absolute because RunLogin writes this name to the session file, where later runs read it.
  if (!options.caFile.empty()) return AbsolutePath(options.caFile);
  // The session's own value is returned even when it is empty, so the file of the last login is
  // not mixed in.
  if (const StoredSession *stored = store.Find(server)) return stored->caFile;
  return store.lastServer == server ? store.lastCaFile : std::string();
}

/* Ends a token on its server, best effort: EXIT_DONE, or the exit code of
** why the server could not be told. */
int EndToken(const NetworkOptions &options, const StoredSession &session, std::string *why) {
  std::unique_ptr<NetworkClient> client;
  // A trust anchor file given now overrides the one stored with the session. ConnectServer has
  // already said the details of a failure, so why gets only a short phrase for the caller's line.
  const int connected = ConnectServer(
      options, session.server, options.caFile.empty() ? session.caFile : options.caFile, &client);
  if (connected != EXIT_DONE) {
    *why = "cannot reach it";
    return connected;
  }
  const int status = client->Logout(session.token, why);
  if (status == STATUS_OK) return EXIT_DONE;
  // The same mapping as LoginExit: a refused session gives EXIT_SERVER, and a cause of 0 never
  // passes for success.
  const int cause = status == STATUS_SESSION_REFUSED ? 0 : ExitForStatus(status);
  return cause != 0 ? cause : EXIT_SERVER;
}

}  // namespace

Rights RightsOfAnswer(const LoginAnswer &answer) {
  // The list wins whenever the server sent one, even an empty one, which gives RIGHT_NONE; the
  // flag would give at least RIGHT_READ.
  return answer.rightsListed ? RightsFromNames(answer.rights)
                             : RightsOfAddFlag(answer.mayAddSystems);
}

std::string ChosenServer(const NetworkOptions &options) {
  // The option beats the environment. An unset and an empty QEX_SERVER both give the empty string,
  // which callers read as "not named".
  if (!options.server.empty()) return options.server;
  const char *env = std::getenv(ENV_SERVER);
  return env != nullptr ? env : "";
}

bool TakeStdinPassword(NetworkOptions *options, std::string *why) {
  // Drops a password left from an earlier call, so that after a failure, or without
  // --password-stdin, ReadPassword finds none here.
  Wipe(&options->stdinPassword);
  if (!options->passwordStdin) return true;
  // An empty line is a failure too: ReadPassword takes an empty stdinPassword to mean that nothing
  // was read yet.
  if (qexprompt::ReadLine(STDIN_FILENO, &options->stdinPassword) && !options->stdinPassword.empty()) {
    return true;
  }
  Wipe(&options->stdinPassword);
  return Fail(why, "no password on standard input (--password-stdin)");
}

bool ReadPassword(const NetworkOptions &options, std::string *password, std::string *why) {
  password->clear();
  // With --password-stdin the environment and the prompt are never tried; a missing line is an
  // error, not a reason to look elsewhere.
  if (options.passwordStdin) {
    if (!options.stdinPassword.empty()) {
      password->assign(options.stdinPassword);
      return true;
    }
    // Reached when TakeStdinPassword has not run. Reading here after it had succeeded would take
    // the next line, which may belong to the command's own input.
    if (qexprompt::ReadLine(STDIN_FILENO, password) && !password->empty()) return true;
    return Fail(why, "no password on standard input");
  }
  const char *env = std::getenv(ENV_PASSWORD);
  if (env != nullptr && env[0] != '\0') {
    password->assign(env);
    return true;
  }
  // An empty answer at the prompt is treated like no answer.
  if (Prompt(options.user, password) && !password->empty()) return true;
  Wipe(password);
  return Fail(why, "no password: give it on standard input with --password-stdin, in " +
                       std::string(ENV_PASSWORD) + ", or at the prompt on a terminal");
}

std::string UtcText(long long when) {
  time_t t = static_cast<time_t>(when);
  struct tm tm;
  gmtime_r(&t, &tm);
  // The text takes 23 characters and its terminating zero, 24 of the 32 bytes, for a year of four
  // digits.
  char buf[TIME_TEXT_BYTES];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// Works in three steps: parse the URL, make the client through the network module, then ask the
// client whether it is ready. No request of a session is made here; callers log in or pass a
// stored token afterwards. On a failure after the second step the client may already be set, so
// the return value decides, not the pointer.
int ConnectServer(const NetworkOptions &options, const std::string &server,
                  const std::string &caFile, std::unique_ptr<NetworkClient> *client) {
  NetworkSettings settings;
  std::string why;
  if (!ParseServerUrl(server, &settings.url, &why)) {
    Say("--server " + server + ": " + why);
    return EXIT_USAGE;
  }
  settings.caFile = caFile;
  settings.connectTimeoutSeconds = options.connectTimeoutSeconds;
  settings.timeoutSeconds = options.timeoutSeconds;
  if (!MakeNetworkClient(settings, NetworkModulePath(), client, &why)) {
    Say(why);
    return EXIT_SERVER;
  }
  if (!(*client)->Ready(&why)) {
    Say(why);
    return EXIT_USAGE;
  }
  return EXIT_DONE;
}

std::string LoginHint(const SessionStore &store, const std::string &server) {
  // The short form suffices for the target because RunLogin falls back to it when no server is
  // named.
  return store.target() == server ? "qexcli login" : "qexcli --server " + server + " login";
}

int ChooseTarget(const NetworkOptions &options, RunTarget *target) {
  *target = RunTarget();
  // A named server is looked at first, so it wins even when --db is given as well.
  const std::string named = ChosenServer(options);
  if (!named.empty()) {
    target->embedded = false;
    target->server = named;
    return EXIT_DONE;
  }
  // target still has its default, embedded, and the session file is not opened, so an unusable one
  // cannot stop a --db run.
  if (options.dbGiven) return EXIT_DONE;
  SessionStore store;
  if (!LoadStore(SessionFilePath(), &store)) return EXIT_SESSION;
  if (store.target() == TARGET_NONE) {
    Say("no current server: run qexcli login, or qexcli use embedded");
    return EXIT_NO_TARGET;
  }
  if (store.target() == TARGET_EMBEDDED) {
    /* The embedded server logs in the operating-system user, never another. */
    if (!options.user.empty() || options.passwordStdin) {
      Say("--user and --password-stdin log in to a network server: give --server and its URL "
          "(or " + std::string(ENV_SERVER) + ")");
      return EXIT_USAGE;
    }
    return EXIT_DONE;
  }
  target->embedded = false;
  target->server = store.target();
  return EXIT_DONE;
}

ServerKeyStep JudgeServerKey(const StoredSession *stored, const LoginAnswer &answer,
                             const std::string &acceptKey) {
  // Nothing to compare, or nothing changed. Keys are compared here, not fingerprints, and
  // acceptKey plays no part.
  if (answer.publicKey.empty() || stored == nullptr || stored->publicKey.empty() ||
      stored->publicKey == answer.publicKey) {
    return ServerKeyStep::STORE;
  }
  // Example: key A is stored and the answer sends B with fingerprint f. An empty acceptKey gives
  // ASK, f gives STORE, and any other value gives REFUSE.
  if (acceptKey.empty()) return ServerKeyStep::ASK;
  return acceptKey == answer.keyFingerprint ? ServerKeyStep::STORE : ServerKeyStep::REFUSE;
}

// There are two ways. With --user it logs in for this run and marks the token to be ended by
// CloseNetworkRun; without it, it takes the stored session and asks for no password. The session
// file is read in both cases, for the known key and the trust anchor file, and is never written
// here.
int OpenNetworkRun(const NetworkOptions &options, const std::string &server, NetworkRun *run) {
  SessionStore store;
  if (!LoadStore(SessionFilePath(), &store)) return EXIT_SESSION;
  const StoredSession *stored = store.Find(server);
  run->server = server;
  run->loginHint = LoginHint(store, server);
  if (!options.user.empty()) {
    const std::string caFile = !options.caFile.empty() ? AbsolutePath(options.caFile)
                               : stored != nullptr   ? stored->caFile
                                                     : std::string();
    const int connected = ConnectServer(options, server, caFile, &run->client);
    if (connected != EXIT_DONE) return connected;
    run->caFile = caFile;
    LoginAnswer answer;
    const int loggedIn = LogIn(options, run->client.get(), &answer);
    if (loggedIn != EXIT_DONE) return loggedIn;
    // The token goes into run before the key is checked, so a CloseNetworkRun after a failed check
    // can still end the login on the server.
    run->user = answer.user;
    run->token = answer.token;
    run->rights = RightsOfAnswer(answer);
    run->loggedInForRun = true;
    Wipe(&answer.token);
    if (!KeyMatchesFingerprint(server, answer)) return EXIT_SESSION;
    StoredSession known;
    // Without a stored session the key remembered from an earlier login still counts. If there is
    // none either, known stays empty and JudgeServerKey accepts the first key.
    if (stored == nullptr) {
      if (const KnownKey *key = store.KnownKeyOf(server)) {
        known.publicKey = key->publicKey;
        known.keyFingerprint = key->keyFingerprint;
      }
    }
    const StoredSession *before = stored != nullptr ? stored : &known;
    /* A key that differs from the one known is taken only by a login. */
    if (JudgeServerKey(before, answer, std::string()) != ServerKeyStep::STORE) {
      Say("the key of " + server + " changed: stored " + before->keyFingerprint +
          ", the server now sends " + answer.keyFingerprint + "; run: qexcli --server " +
          server + " login");
      return EXIT_SESSION;
    }
    // The known key is preferred, so a server that sends none this time does not leave the run
    // without one.
    run->publicKey = !before->publicKey.empty() ? before->publicKey : answer.publicKey;
    return EXIT_DONE;
  }
  if (stored == nullptr) {
    Say("no session for " + server + ": run qexcli --server " + server + " login");
    return EXIT_SESSION;
  }
  // A session counts as expired from the very second named in expires.
  if (stored->expires <= static_cast<long long>(time(nullptr))) {
    Say("the session for " + server + " expired at " + UtcText(stored->expires) + ": run " +
        run->loginHint);
    return EXIT_SESSION;
  }
  run->caFile = options.caFile.empty() ? stored->caFile : AbsolutePath(options.caFile);
  const int connected = ConnectServer(options, server, run->caFile, &run->client);
  if (connected != EXIT_DONE) return connected;
  run->user = stored->user;
  run->token = stored->token;
  run->rights = stored->rights;
  run->publicKey = stored->publicKey;
  return EXIT_DONE;
}

void CloseNetworkRun(NetworkRun *run) {
  // Only a token made for this run is ended on the server; a stored session has to survive for
  // later runs. The local copy is wiped in both cases.
  if (run->client != nullptr && run->loggedInForRun && !run->token.empty()) {
    std::string why;
    if (run->client->Logout(run->token, &why) != STATUS_OK) Say("could not end the session: " + why);
  }
  Wipe(&run->token);
}

namespace {
/* server, caFile, user, token, rights, loggedInForRun, publicKey, loginHint */
constexpr size_t SHARED_SESSION_FIELDS = 8;
}  // namespace

// The order is a contract with ReadSharedSession, which reads by position. Rights travel as a
// decimal number: RIGHT_READ and RIGHT_ADD together are 1 + 2, sent as "3". A new field needs a
// change in both functions and in SHARED_SESSION_FIELDS.
std::vector<std::string> SharedSessionFields(const NetworkRun &run) {
  return {run.server,
          run.caFile,
          run.user,
          run.token,
          std::to_string(run.rights),
          run.loggedInForRun ? "1" : "0",
          run.publicKey,
          run.loginHint};
}

bool ReadSharedSession(const std::vector<std::string> &fields, NetworkRun *run) {
  // The count is tested first because the indexes after it depend on it. Server and token are
  // required; the other text fields may be empty.
  if (fields.size() != SHARED_SESSION_FIELDS || fields[0].empty() || fields[3].empty()) {
    return false;
  }
  const std::string &rights = fields[4];
  // At most nine digits, so the largest value is 999999999, which fits 32 bits; std::stoul below
  // can then neither throw nor lose bits. All checks come before the first assignment, so a false
  // return leaves run unchanged.
  if (rights.empty() || rights.size() > 9 ||
      rights.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  run->server = fields[0];
  run->caFile = fields[1];
  run->user = fields[2];
  run->token = fields[3];
  run->rights = static_cast<Rights>(std::stoul(rights));
  run->loggedInForRun = fields[5] == "1";
  run->publicKey = fields[6];
  run->loginHint = fields[7];
  return true;
}

std::string EndedByServerLine(const NetworkRun &run) {
  return "the session for " + run.server + " was ended by the server: run " + run.loginHint;
}

int RunLogin(const NetworkOptions &options, const std::string &acceptKey) {
  const std::string path = SessionFilePath();
  SessionStore store;
  if (!LoadStore(path, &store)) return EXIT_SESSION;
  std::string server = ChosenServer(options);
  // With the target none or embedded, the server of the last login is used, so a plain login works
  // again after a logout.
  if (server.empty()) server = store.TargetIsServer() ? store.target() : store.lastServer;
  if (server.empty()) {
    Say("login needs --server URL (or " + std::string(ENV_SERVER) + ")");
    return EXIT_USAGE;
  }
  // A copy with the user filled in, because LogIn, the password prompt and the messages take the
  // name from options.user.
  NetworkOptions as = options;
  as.user = LoginUser(options, store, server);
  if (as.user.empty()) {
    Say("login needs --user NAME");
    return EXIT_USAGE;
  }
  const std::string caFile = LoginCaFile(options, store, server);
  std::unique_ptr<NetworkClient> client;
  const int connected = ConnectServer(as, server, caFile, &client);
  if (connected != EXIT_DONE) return connected;
  LoginAnswer answer;
  const int loggedIn = LogIn(as, client.get(), &answer);
  if (loggedIn != EXIT_DONE) return loggedIn;
  // Checked before anything of the answer enters the store; the fresh token is ended on the server
  // at once.
  if (!KeyMatchesFingerprint(server, answer)) {
    std::string why;
    client->Logout(answer.token, &why); /* nothing of this login is kept */
    Wipe(&answer.token);
    return EXIT_SESSION;
  }
  StoredSession session{server,         answer.user,        answer.token, caFile,
                        answer.expires, RightsOfAnswer(answer), answer.publicKey,
                        answer.keyFingerprint};
  Wipe(&answer.token);
  const StoredSession *old = store.Find(server);
  /* After a logout the key is still known: a new one is a change all the same. */
  StoredSession known;
  if (old == nullptr) {
    if (const KnownKey *key = store.KnownKeyOf(server)) {
      known.server = server;
      known.publicKey = key->publicKey;
      known.keyFingerprint = key->keyFingerprint;
    }
  }
  const StoredSession *before = old != nullptr ? old : &known;
  const ServerKeyStep step = JudgeServerKey(before, answer, acceptKey);
  // Tells a real change from a first key, an unchanged key and an answer without one. Those also
  // give STORE, but must not be announced as a change.
  const bool keyChanged = !before->publicKey.empty() && !answer.publicKey.empty() &&
                          before->publicKey != answer.publicKey;
  if (keyChanged && !KeyChangeAccepted(as, server, *before, answer, acceptKey, step)) {
    std::string why;
    client->Logout(session.token, &why); /* the new token is not kept */
    Wipe(&session.token);
    return EXIT_SESSION;
  }
  /* The replaced token would stay valid on the server until it expires. */
  if (old != nullptr && old->token != session.token) {
    std::string why;
    if (client->Logout(old->token, &why) != STATUS_OK) {
      Warn("the earlier session on " + server + " could not be ended there: " + why);
    }
  }
  // The replaced session's token and key are used for the last time above, since old may point
  // into the store that Put changes. Put also has to come before session.token is wiped.
  const bool put = store.Put(session);
  store.RememberKey({server, session.publicKey, session.keyFingerprint});
  store.SetTarget(server);
  store.lastServer = server;
  store.lastUser = session.user;
  store.lastCaFile = caFile;
  Wipe(&session.token);
  if (!put) {
    Say("the session file holds the most sessions it may (" +
        std::to_string(STORED_SESSIONS_MAX) + "); end one with qexcli logout and its URL, "
        "see qexcli sessions");
    return EXIT_SESSION;
  }
  if (!SaveStore(path, store)) return EXIT_SESSION;
  Tell("logged in to " + server + " as " + session.user + " until " + UtcText(session.expires) +
       (session.rights == RIGHT_NONE ? std::string(" without any right")
                                     : " with the rights " + RightsText(session.rights)) +
       (session.keyFingerprint.empty() ? std::string("; the server sends no key")
                                       : "; server key " + session.keyFingerprint) +
       "; session in " + path);
  return EXIT_DONE;
}

int RunLogout(const NetworkOptions &options, const std::string &server, bool all) {
  const std::string path = SessionFilePath();
  SessionStore store;
  std::string why;
  // Calls LoadSessions itself, not LoadStore, because a missing file has to be told apart here: it
  // means "not logged in", unless --all still has to set the target to none.
  if (!LoadSessions(path, &store, &why)) {
    if (!why.empty()) {
      Say(why);
      return EXIT_SESSION;
    }
    /* --all means nowhere, even from the embedded server. */
    if (!all) {
      Tell("not logged in");
      return EXIT_DONE;
    }
  }
  // Holds copies of the URLs, as the loop below removes sessions from the store and must not walk
  // its list at the same time.
  std::vector<std::string> ending;
  if (all) {
    for (const StoredSession &session : store.sessions()) ending.push_back(session.server);
  } else {
    // The server argument wins over --server and QEX_SERVER, and the current target comes last.
    std::string named = !server.empty() ? server : ChosenServer(options);
    if (named.empty() && store.TargetIsServer()) named = store.target();
    if (named.empty() || store.Find(named) == nullptr) {
      Tell(named.empty() ? "no session to end: the current server is " + store.target() +
                               " (see qexcli sessions)"
                         : "no session for " + named);
      return EXIT_DONE;
    }
    ending.push_back(named);
  }
  // Keeps the first failure while the loop goes on. If the second of three servers cannot be
  // reached, all three sessions are still removed and the second one's code is returned.
  int firstFailure = EXIT_DONE;
  for (const std::string &url : ending) {
    const StoredSession *session = store.Find(url);
    const int ended = EndToken(options, *session, &why);
    if (ended != EXIT_DONE) {
      Say("removed the stored session for " + url + "; the server could not end it: " + why);
      if (firstFailure == EXIT_DONE) firstFailure = ended;
    } else {
      Tell("logged out of " + url);
    }
    // Removed whether or not the server could be told, so a dead server cannot keep its session in
    // the file. session must not be used after this.
    store.Remove(url);
    if (store.target() == url) store.SetTarget(TARGET_NONE);
  }
  // Needed beyond the loop, which resets the target only when it is one of the ended servers; here
  // embedded gives way to none as well.
  if (all) store.SetTarget(TARGET_NONE);
  if (all && ending.empty()) Tell("not logged in; no current server now");
  // A file that cannot be written outranks a server that could not be told.
  if (!SaveStore(path, store)) return EXIT_SESSION;
  return firstFailure;
}

}  // namespace qexcliapp
