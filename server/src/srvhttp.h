/*
** srvhttp.h - the server's network service: one HTTP POST per request
** envelope, logins with a password, over TLS unless on loopback.  It calls
** only the server's C interface, as the embedded host does.
*/
#ifndef SRVHTTP_H
#define SRVHTTP_H

#include <stddef.h>

#include <string>

#include "srvlimits.h"

namespace qexsrv {

/* Paths of the service. */
constexpr const char *kPathSoap = "/qex/soap";
constexpr const char *kPathLogin = "/qex/login";
constexpr const char *kPathLogout = "/qex/logout";
constexpr const char *kPathSession = "/qex/session";
constexpr const char *kPathHealth = "/healthz";
constexpr const char *kPathMetrics = "/metrics";
/* Response header that carries the server's status of a request. */
constexpr const char *kStatusHeader = "X-Qex-Status";

struct ListenAddress {
  std::string host;  /* without brackets */
  int port = 0;      /* 0: any free port, told at start */
};

/* "ADDR:PORT" or "[V6ADDR]:PORT". */
bool parseListenAddress(const std::string &text, ListenAddress *out, std::string *error);

/* 127.0.0.0/8, ::1 and "localhost". */
bool isLoopbackHost(const std::string &host);

struct ServeSettings {
  ListenAddress listen;
  std::string db;             /* empty: the server's own choice */
  std::string certFile, keyFile;
  bool insecurePlainHttp = false;
  size_t maxBodyBytes = kMaxRequestBytes;
  int workers = kHttpWorkers;
  int queuedRequests = kHttpQueuedRequests;
  int headerTimeoutSeconds = kHttpHeaderTimeoutSeconds;
  int bodyTimeoutSeconds = kHttpBodyTimeoutSeconds;
  int tlsTimeoutSeconds = kHttpTlsTimeoutSeconds;
  int idleTimeoutSeconds = kHttpIdleTimeoutSeconds;
  int serverWaitSeconds = kHttpServerWaitSeconds;
  long loginWaitSeconds = kLoginFirstDelaySeconds; /* see QSRV_SetLoginWait */
  int maxConnections = kHttpMaxConnections;
  int maxConnectionsPerPeer = kHttpMaxConnectionsPerPeer;
};

/* Refuses settings that would serve passwords in clear or cannot work. */
bool checkServeSettings(const ServeSettings &settings, std::string *error);

/* Exit codes of serve besides 0 (stopped on a signal) and 1 (failed). */
constexpr int kExitAddressInUse = 69; /* another socket listens on the address */

/* Serves until SIGTERM or SIGINT (SIGHUP reloads the certificate); start,
** stop and one line per request go to standard error.  Returns the process
** exit code. */
int serve(const ServeSettings &settings);

}  // namespace qexsrv

#endif /* SRVHTTP_H */
