/*
** hostlogin.h - logins to a network server: where the password comes from,
** the stored session of qexcli login, and the session of one run.
*/
#ifndef QEX_HOST_HOSTLOGIN_H
#define QEX_HOST_HOSTLOGIN_H

#include <memory>
#include <string>

#include "sessions/hostrights.h"
#include "transport/hostnetwork.h"

namespace qexcliapp {

constexpr const char *ENV_SERVER = "QEX_SERVER";
constexpr const char *ENV_PASSWORD = "QEX_PASSWORD";
constexpr const char *SESSION_FILE = "qex/session.json";
constexpr size_t PASSWORD_BYTES_MAX = 1024;
constexpr size_t SESSION_FILE_BYTES_MAX = 64 * 1024;

/* The network part of the host's options. */
struct NetworkOptions {
  std::string server;  /* empty: QEX_SERVER, else the embedded server */
  std::string caFile;
  std::string user;    /* given: log in with a password for this run */
  bool passwordStdin = false;
  std::string stdinPassword; /* the line TakeStdinPassword read */
  int connectTimeoutSeconds = CONNECT_TIMEOUT_DEFAULT;
  int timeoutSeconds = REQUEST_TIMEOUT_DEFAULT;
};

/* The server named by the options or QEX_SERVER; empty for embedded runs. */
std::string ChosenServer(const NetworkOptions &options);

/* With --password-stdin: reads the first line of standard input now, before
** a command reads the rest of it (addsystem --property-file -). */
bool TakeStdinPassword(NetworkOptions *options, std::string *why);

/* The first line of standard input, else QEX_PASSWORD, else a prompt
** without echo on the terminal. */
bool ReadPassword(const NetworkOptions &options, std::string *password, std::string *why);

struct StoredSession {
  std::string server, user, token;
  std::string caFile; /* the --ca-file of the login, used again when none is given */
  long long expires = 0;
  Rights rights = RIGHT_NONE; /* as the login reported them */
};

/* The rights a login answer reports: its list, else its older flag. */
Rights RightsOfAnswer(const LoginAnswer &answer);

/* $XDG_CONFIG_HOME/qex/session.json, else $HOME/.config/qex/session.json. */
std::string SessionFilePath();
/* Written whole or not at all; the directory 0700, the file 0600. */
bool SaveSession(const std::string &path, const StoredSession &session, std::string *why);
/* false with an empty why when there is no file.  A file without the list
** of rights (an older version's) reads its flag as RightsOfAddFlag does. */
bool LoadSession(const std::string &path, StoredSession *session, std::string *why);

/* The session one run of a command uses. */
struct NetworkRun {
  std::unique_ptr<NetworkClient> client;
  std::string user, token;
  Rights rights = RIGHT_NONE;
  bool loggedInForRun = false;  /* ended when the run ends */
};

/* Logs in with --user and a password, else takes the stored session of the
** server.  EXIT_DONE, or the exit code of the failure, said on standard error. */
int OpenNetworkRun(const NetworkOptions &options, NetworkRun *run);
void CloseNetworkRun(NetworkRun *run);

/* qexcli login and qexcli logout; each returns the exit code. */
int RunLogin(const NetworkOptions &options);
int RunLogout(const NetworkOptions &options);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTLOGIN_H
