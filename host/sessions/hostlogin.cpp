/*
** hostlogin.cpp - passwords, the stored session file, login and logout.
*/
#include "sessions/hostlogin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "hostexit.h"
#include "run/hostlibrary.h"
#include "run/hostreport.h"

namespace qexcliapp {
namespace {

constexpr mode_t PRIVATE_DIR_MODE = 0700;
constexpr size_t TIME_TEXT_BYTES = 32;

void Say(const std::string &text) { Report().Error(text); }
void Tell(const std::string &text) { Report().Note(text); }

bool Fail(std::string *why, const std::string &text) {
  if (why != nullptr) *why = text;
  return false;
}

/* One line from fd without its end; false when nothing at all was read. */
bool ReadLine(int fd, std::string *line) {
  line->clear();
  char c;
  bool ended = false;
  while (!ended && read(fd, &c, 1) == 1) {
    ended = c == '\n';
    if (!ended && line->size() <= PASSWORD_BYTES_MAX) line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return ended || !line->empty();
}

bool Prompt(const std::string &user, std::string *password) {
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return false;
  struct termios saved;
  bool ok = tcgetattr(tty, &saved) == 0;
  if (ok) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    const std::string ask = "Password for " + user + ": ";
    ok = write(tty, ask.data(), ask.size()) >= 0 && tcsetattr(tty, TCSAFLUSH, &quiet) == 0;
    ok = ok && ReadLine(tty, password);
    tcsetattr(tty, TCSAFLUSH, &saved);
    ok = write(tty, "\n", 1) >= 0 && ok;
  }
  close(tty);
  return ok;
}

bool MakePrivateDirs(const std::string &path, std::string *why) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), PRIVATE_DIR_MODE) != 0 && errno != EEXIST)
      return Fail(why, "cannot create " + dir + ": " + std::strerror(errno));
  }
  return true;
}

std::string UtcText(long long when) {
  time_t t = static_cast<time_t>(when);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[TIME_TEXT_BYTES];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

/* The list of rights of a session file, else the flag an older version
** wrote in its place. */
bool StoredRights(const nlohmann::json &doc, Rights *rights) {
  if (doc.contains("rights")) {
    const nlohmann::json &list = doc["rights"];
    if (!list.is_array()) return false;
    std::vector<std::string> names;
    for (const nlohmann::json &name : list) {
      if (!name.is_string()) return false;
      names.push_back(name.get<std::string>());
    }
    *rights = RightsFromNames(names);
    return true;
  }
  if (!doc.contains("mayAddSystems") || !doc["mayAddSystems"].is_boolean()) return false;
  *rights = RightsOfAddFlag(doc["mayAddSystems"].get<bool>());
  return true;
}

/* Later runs may start elsewhere; a relative name would then miss. */
std::string AbsolutePath(const std::string &path) {
  if (path.empty()) return path;
  char *full = realpath(path.c_str(), nullptr);
  if (full == nullptr) return path;
  std::string out(full);
  std::free(full);
  return out;
}

/* The network module beside the command libraries, unless the environment
** names another. */
std::string NetworkModulePath() {
  const char *chosen = std::getenv(ENV_NETCLIENT);
  return chosen != nullptr && *chosen != '\0' ? chosen : DefaultLibraryPath(NETCLIENT_FILE);
}

/* EXIT_DONE, EXIT_USAGE for a bad URL or trust anchor file, or
** EXIT_SERVER when the network module cannot be loaded. */
int Connect(const NetworkOptions &options, const std::string &server,
            std::unique_ptr<NetworkClient> *client) {
  NetworkSettings settings;
  std::string why;
  if (!ParseServerUrl(server, &settings.url, &why)) {
    Say("--server " + server + ": " + why);
    return EXIT_USAGE;
  }
  settings.caFile = options.caFile;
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

/* The exit code of a login that failed with status: a refused name or
** password is the login's own failure, the rest as for any request. */
int LoginExit(int status) {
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
  Wipe(&password);
  if (status != STATUS_OK) {
    Say((status == STATUS_SESSION_REFUSED ? "the server refused the login of user "
                                          : "cannot log in user ") +
        options.user + ": " + why);
    return LoginExit(status);
  }
  return EXIT_DONE;
}

}  // namespace

Rights RightsOfAnswer(const LoginAnswer &answer) {
  return answer.rightsListed ? RightsFromNames(answer.rights)
                             : RightsOfAddFlag(answer.mayAddSystems);
}

std::string ChosenServer(const NetworkOptions &options) {
  if (!options.server.empty()) return options.server;
  const char *env = std::getenv(ENV_SERVER);
  return env != nullptr ? env : "";
}

bool TakeStdinPassword(NetworkOptions *options, std::string *why) {
  Wipe(&options->stdinPassword);
  if (!options->passwordStdin) return true;
  if (ReadLine(STDIN_FILENO, &options->stdinPassword) && !options->stdinPassword.empty()) {
    return true;
  }
  Wipe(&options->stdinPassword);
  return Fail(why, "no password on standard input (--password-stdin)");
}

bool ReadPassword(const NetworkOptions &options, std::string *password, std::string *why) {
  password->clear();
  if (options.passwordStdin) {
    if (!options.stdinPassword.empty()) {
      password->assign(options.stdinPassword);
      return true;
    }
    if (ReadLine(STDIN_FILENO, password) && !password->empty()) return true;
    return Fail(why, "no password on standard input");
  }
  const char *env = std::getenv(ENV_PASSWORD);
  if (env != nullptr && env[0] != '\0') {
    password->assign(env);
    return true;
  }
  if (Prompt(options.user, password) && !password->empty()) return true;
  Wipe(password);
  return Fail(why, "no password: give it on standard input with --password-stdin, in " +
                       std::string(ENV_PASSWORD) + ", or at the prompt on a terminal");
}

std::string SessionFilePath() {
  const char *config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/" + SESSION_FILE;
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/" + SESSION_FILE;
  return std::string();
}

bool SaveSession(const std::string &path, const StoredSession &session, std::string *why) {
  if (path.empty()) return Fail(why, "no configuration directory (set HOME)");
  if (!MakePrivateDirs(path, why)) return false;
  /* mayAddSystems stays for an older qexcli reading the same file. */
  nlohmann::json doc = {{"server", session.server},
                        {"user", session.user},
                        {"token", session.token},
                        {"expires", session.expires},
                        {"rights", RightNames(session.rights)},
                        {"mayAddSystems", Holds(session.rights, RIGHT_ADD)},
                        {"caFile", session.caFile}};
  std::string text = doc.dump(2) + "\n";
  Wipe(&doc["token"].get_ref<std::string &>());
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(&temp[0]);  /* 0600 */
  if (fd < 0) {
    Wipe(&text);
    return Fail(why, "cannot write beside " + path + ": " + std::strerror(errno));
  }
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  Wipe(&text);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return Fail(why, "cannot write " + path + ": " + std::strerror(errno));
  }
  return true;
}

bool LoadSession(const std::string &path, StoredSession *session, std::string *why) {
  if (why != nullptr) why->clear();
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return Fail(why, "cannot read " + path + ": " + std::strerror(errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0 || st.st_size > static_cast<off_t>(SESSION_FILE_BYTES_MAX)) {
    close(fd);
    return Fail(why, path + " is not a private file of this user; remove it and log in again");
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  bool read_ok = read(fd, &text[0], text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  Wipe(&text);
  Rights rights = RIGHT_NONE;
  if (!read_ok || doc.is_discarded() || !doc.is_object() || !doc["server"].is_string() ||
      !doc["user"].is_string() || !doc["token"].is_string() ||
      !doc["expires"].is_number_integer() || !doc["caFile"].is_string() ||
      !StoredRights(doc, &rights)) {
    return Fail(why, path + " is not a session file; remove it and log in again");
  }
  session->server = doc["server"].get<std::string>();
  session->user = doc["user"].get<std::string>();
  session->token = doc["token"].get<std::string>();
  session->expires = doc["expires"].get<long long>();
  session->rights = rights;
  session->caFile = doc["caFile"].get<std::string>();
  Wipe(&doc["token"].get_ref<std::string &>());
  return true;
}

int OpenNetworkRun(const NetworkOptions &options, NetworkRun *run) {
  const std::string server = ChosenServer(options);
  if (!options.user.empty()) {
    const int connected = Connect(options, server, &run->client);
    if (connected != EXIT_DONE) return connected;
    LoginAnswer answer;
    const int loggedIn = LogIn(options, run->client.get(), &answer);
    if (loggedIn != EXIT_DONE) return loggedIn;
    run->user = answer.user;
    run->token = answer.token;
    run->rights = RightsOfAnswer(answer);
    run->loggedInForRun = true;
    Wipe(&answer.token);
    return EXIT_DONE;
  }
  StoredSession stored;
  std::string why;
  const std::string path = SessionFilePath();
  if (!LoadSession(path, &stored, &why) || stored.server != server) {
    Say(why.empty() ? "no session with " + server + "; log in with qexcli --server " + server +
                          " login --user NAME, or give --user"
                    : why);
    return EXIT_SERVER;
  }
  NetworkOptions with = options;
  if (with.caFile.empty()) with.caFile = stored.caFile;
  const int connected = Connect(with, server, &run->client);
  if (connected != EXIT_DONE) return connected;
  /* An expired session is still sent: the server refuses it, and the
  ** command reports the refusal as it does for every refused session. */
  run->user = stored.user;
  run->token = stored.token;
  run->rights = stored.rights;
  Wipe(&stored.token);
  return EXIT_DONE;
}

void CloseNetworkRun(NetworkRun *run) {
  if (run->client != nullptr && run->loggedInForRun && !run->token.empty()) {
    std::string why;
    if (run->client->Logout(run->token, &why) != STATUS_OK) Say("could not end the session: " + why);
  }
  Wipe(&run->token);
}

int RunLogin(const NetworkOptions &options) {
  const std::string server = ChosenServer(options);
  if (server.empty()) {
    Say("login needs --server URL (or " + std::string(ENV_SERVER) + ")");
    return EXIT_USAGE;
  }
  if (options.user.empty()) {
    Say("login needs --user NAME");
    return EXIT_USAGE;
  }
  std::unique_ptr<NetworkClient> client;
  const int connected = Connect(options, server, &client);
  if (connected != EXIT_DONE) return connected;
  LoginAnswer answer;
  const int loggedIn = LogIn(options, client.get(), &answer);
  if (loggedIn != EXIT_DONE) return loggedIn;
  StoredSession session{server,         answer.user,    answer.token, AbsolutePath(options.caFile),
                        answer.expires, RightsOfAnswer(answer)};
  Wipe(&answer.token);
  std::string why;
  const std::string path = SessionFilePath();
  bool saved = SaveSession(path, session, &why);
  Wipe(&session.token);
  if (!saved) {
    Say(why);
    return EXIT_SERVER;
  }
  Tell("logged in to " + server + " as " + session.user + " until " + UtcText(session.expires) +
       (session.rights == RIGHT_NONE ? std::string(" without any right")
                                     : " with the rights " + RightsText(session.rights)) +
       "; session in " + path);
  return EXIT_DONE;
}

int RunLogout(const NetworkOptions &options) {
  const std::string path = SessionFilePath();
  StoredSession stored;
  std::string why;
  if (!LoadSession(path, &stored, &why)) {
    if (!why.empty()) {
      Say(why);
      return EXIT_SERVER;
    }
    Tell("not logged in");
    return EXIT_DONE;
  }
  NetworkOptions to = options;
  to.server = stored.server;
  if (to.caFile.empty()) to.caFile = stored.caFile;
  std::unique_ptr<NetworkClient> client;
  int status = STATUS_NET_CONNECT;
  const int connected = Connect(to, stored.server, &client);
  if (connected == EXIT_DONE) status = client->Logout(stored.token, &why);
  Wipe(&stored.token);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    Say("cannot remove " + path + ": " + std::strerror(errno));
    return EXIT_SERVER;
  }
  if (status != STATUS_OK) {
    Say("removed the stored session; the server could not end it: " + why);
    if (connected != EXIT_DONE) return connected;
    const int cause = status == STATUS_SESSION_REFUSED ? 0 : ExitForStatus(status);
    return cause != 0 ? cause : EXIT_SERVER;
  }
  Tell("logged out of " + stored.server);
  return EXIT_DONE;
}

}  // namespace qexcliapp
