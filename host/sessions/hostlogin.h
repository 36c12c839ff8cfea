/*
** hostlogin.h - logins to a network server: where the password comes from,
** where a run goes, login and logout, and the session of one run.
*/
#ifndef QEX_HOST_HOSTLOGIN_H
#define QEX_HOST_HOSTLOGIN_H

#include <memory>
#include <string>
#include <vector>

#include "sessions/hostrights.h"
#include "sessions/hoststore.h"
#include "transport/hostnetwork.h"

namespace qexcliapp {

constexpr const char *ENV_SERVER = "QEX_SERVER";
constexpr const char *ENV_PASSWORD = "QEX_PASSWORD";

/* The network part of the host's options. */
struct NetworkOptions {
  std::string server;  /* empty: QEX_SERVER, else the stored target */
  std::string caFile;
  std::string user;    /* given: log in with a password for this run */
  bool passwordStdin = false;
  std::string stdinPassword; /* the line TakeStdinPassword read */
  int connectTimeoutSeconds = CONNECT_TIMEOUT_DEFAULT;
  int timeoutSeconds = REQUEST_TIMEOUT_DEFAULT;
  bool dbGiven = false;    /* --db: the embedded server, whatever the target */
  std::string embeddedDb;  /* the embedded server's file, as status names it */
  bool interactive = false; /* a question may be asked on the terminal */
};

/* The server named by the options or QEX_SERVER; empty when neither names one. */
std::string ChosenServer(const NetworkOptions &options);

/* With --password-stdin: reads the first line of standard input now, before
** a command reads the rest of it (addsystem --property-file -). */
bool TakeStdinPassword(NetworkOptions *options, std::string *why);

/* The first line of standard input, else QEX_PASSWORD, else a prompt
** without echo on the terminal. */
bool ReadPassword(const NetworkOptions &options, std::string *password, std::string *why);

/* The rights a login answer reports: its list, else its older flag. */
Rights RightsOfAnswer(const LoginAnswer &answer);

/* "2027-01-03 09:00:00 UTC". */
std::string UtcText(long long when);

/* Where a run goes: the embedded server, or a network server. */
struct RunTarget {
  bool embedded = true;
  std::string server; /* the URL when not embedded */
};

/* --server (or QEX_SERVER), else --db, else the stored target.  Returns
** EXIT_DONE, or says why on standard error and returns EXIT_NO_TARGET for
** the target none, EXIT_SESSION for a session file that cannot be used. */
int ChooseTarget(const NetworkOptions &options, RunTarget *target);

/* A client of server with the options' timeouts, trusting caFile besides
** the system's anchors.  EXIT_DONE; else says why and returns EXIT_USAGE
** for a bad URL or trust anchor file, EXIT_SERVER when the network module
** cannot be loaded. */
int ConnectServer(const NetworkOptions &options, const std::string &server,
                  const std::string &caFile, std::unique_ptr<NetworkClient> *client);

/* The command that logs in to server again, as the user would type it: a
** bare "qexcli login" when server is the target. */
std::string LoginHint(const SessionStore &store, const std::string &server);

/* The session one run of a command uses. */
struct NetworkRun {
  std::unique_ptr<NetworkClient> client;
  std::string server;
  std::string user, token;
  Rights rights = RIGHT_NONE;
  bool loggedInForRun = false;  /* ended when the run ends */
  std::string publicKey;        /* the server's, that secrets are sealed to; may be empty */
  std::string loginHint;        /* the command that logs in to this server again */
  std::string caFile;           /* the trust anchor file the client was made with */
};

/* The session of a run as worker processes share it: everything but the
** client, which each makes for itself with ConnectServer. */
std::vector<std::string> SharedSessionFields(const NetworkRun &run);
bool ReadSharedSession(const std::vector<std::string> &fields, NetworkRun *run);

/* Logs in with --user and a password, else takes the stored session of
** the server.  EXIT_DONE, or the exit code of the failure, said on standard
** error: EXIT_SESSION without a usable session. */
int OpenNetworkRun(const NetworkOptions &options, const std::string &server, NetworkRun *run);
void CloseNetworkRun(NetworkRun *run);
/* The line for a stored session the server no longer knows. */
std::string EndedByServerLine(const NetworkRun &run);

/* What a login does with the server key of its answer, judged against the
** key stored for the server and the fingerprint the user accepts. */
enum class ServerKeyStep {
  STORE,   /* the same key, a first key, a server that sends none, or the one accepted */
  ASK,     /* another key than the stored one: ask, or refuse when no one can answer */
  REFUSE,  /* another key, and --accept-key names yet another */
};
ServerKeyStep JudgeServerKey(const StoredSession *stored, const LoginAnswer &answer,
                             const std::string &acceptKey);

/* qexcli login and logout; each returns the exit code.  acceptKey: the
** fingerprint of a changed server key the user accepts.  logout ends the
** session of server, else of the target; all: every session. */
int RunLogin(const NetworkOptions &options, const std::string &acceptKey);
int RunLogout(const NetworkOptions &options, const std::string &server, bool all);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTLOGIN_H
