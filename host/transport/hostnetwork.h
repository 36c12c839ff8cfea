/*
** hostnetwork.h - the network transport: statements travel as HTTP POSTs
** to qexsrv serve, over TLS with the server's certificate verified.  The
** HTTP client itself lives in a module of its own, opened only by a run
** that talks to a server, so that an embedded run never loads TLS.
*/
#ifndef QEX_HOST_HOSTNETWORK_H
#define QEX_HOST_HOSTNETWORK_H

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "transport/hosttransport.h"

namespace qexcliapp {

constexpr int CONNECT_TIMEOUT_DEFAULT = 5;   /* seconds */
constexpr int REQUEST_TIMEOUT_DEFAULT = 60;  /* seconds */
constexpr int TIMEOUT_MAX = 3600;
/* Extra tries of a request whose connection could not be made at all. */
constexpr int CONNECT_RETRIES = 2;
constexpr int RETRY_PAUSE_MS = 250;
/* Far above any answer the server writes; a larger one is refused. */
constexpr size_t RESPONSE_BYTES_MAX = 16u << 20;

struct ServerUrl {
  bool tls = true;
  std::string host;  /* without brackets */
  int port = 0;
  std::string text;  /* as given, the key of a stored session */
};

/* https://HOST[:PORT][/] (port 443 by default), or http:// to a loopback
** host only: a password must not cross a network in clear. */
bool ParseServerUrl(const std::string &text, ServerUrl *out, std::string *why);

struct NetworkSettings {
  ServerUrl url;
  std::string caFile;  /* added to the system's trust anchors */
  int connectTimeoutSeconds = CONNECT_TIMEOUT_DEFAULT;
  int timeoutSeconds = REQUEST_TIMEOUT_DEFAULT;
};

struct LoginAnswer {
  std::string user, token;
  long long expires = 0;  /* seconds since 1970 */
  bool mayAddSystems = false;
  /* The names of the rights the user holds, as the server listed them;
  ** a server of a version without the list sends mayAddSystems alone. */
  bool rightsListed = false;
  std::vector<std::string> rights;
  /* The server's active public key and its fingerprint; empty from a
  ** server that sends none. */
  std::string publicKey, keyFingerprint;
};

/* What the server answers about a session it knows, now. */
struct SessionAnswer {
  std::string user;
  std::vector<std::string> rights;
};

/* The HTTP client of qexsrv serve; made by the network module. */
class NetworkClient {
 public:
  virtual ~NetworkClient() = default;

  /* False (and why) when the trust anchors cannot be loaded. */
  virtual bool Ready(std::string *why) const = 0;

  /* Each returns a transport status; *detail says how a failure happened. */
  virtual int Login(const std::string &user, const std::string &password, LoginAnswer *answer,
                    std::string *detail) = 0;
  virtual int Logout(const std::string &token, std::string *detail) = 0;
  /* STATUS_SESSION_REFUSED for a token the server does not know. */
  virtual int Session(const std::string &token, SessionAnswer *answer, std::string *detail) = 0;
  virtual int PostEnvelope(const std::string &envelope, bool mayRetry, std::string *response,
                           std::string *detail) = 0;
};

/* The network module's file, the one symbol the host looks up in it, and
** the layout of the classes above that both sides were built with. */
constexpr const char *NETCLIENT_FILE = "libqexnetclient.so";
constexpr const char *NETCLIENT_FACTORY = "qexnetclient_create";
constexpr int NETCLIENT_INTERFACE = 3;
/* Names another module file (the tests' way to a missing or broken one). */
constexpr const char *ENV_NETCLIENT = "QEX_CLI_NETCLIENT";

/* A new client, or null when interfaceVersion is not the module's. */
typedef NetworkClient *(*NetworkClientFactory)(int interfaceVersion,
                                               const NetworkSettings *settings);

/* Opens the network module at modulePath (once per process) and makes a
** client of it.  False, with the module's file and the loader's reason, when
** it cannot. */
bool MakeNetworkClient(const NetworkSettings &settings, const std::string &modulePath,
                       std::unique_ptr<NetworkClient> *client, std::string *why);

/* Overwrites a secret before its memory is given back. */
inline void Wipe(std::string *secret) {
  if (secret == nullptr || secret->empty()) return;
  explicit_bzero(&(*secret)[0], secret->size());
  secret->clear();
}

class NetworkTransport : public Transport {
 public:
  /* client is borrowed and must outlive the transport. */
  NetworkTransport(NetworkClient *client, std::string token)
      : client_(client), token_(std::move(token)) {}

  int Send(const std::string &statement, bool onlyReads, std::string *response) override;
  std::string FailureDetail() const override { return detail_; }

 private:
  NetworkClient *client_;
  std::string token_;
  std::string detail_;
};

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTNETWORK_H
