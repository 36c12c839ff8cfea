/*
** hostnetwork.h - the network transport: statements travel as HTTP POSTs
** to qexsrv serve, over TLS with the server's certificate verified.
*/
#ifndef QEX_HOST_HOSTNETWORK_H
#define QEX_HOST_HOSTNETWORK_H

#include <memory>
#include <string>

#include "hosttransport.h"

namespace httplib {
class ClientImpl;
class SSLClient;
}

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
};

class NetworkClient {
 public:
  explicit NetworkClient(const NetworkSettings &settings);
  ~NetworkClient();
  NetworkClient(const NetworkClient &) = delete;
  NetworkClient &operator=(const NetworkClient &) = delete;

  /* False (and why) when the trust anchors cannot be loaded. */
  bool Ready(std::string *why) const;

  /* Each returns a transport status; *detail says how a failure happened. */
  int Login(const std::string &user, const std::string &password, LoginAnswer *answer,
            std::string *detail);
  int Logout(const std::string &token, std::string *detail);
  int PostEnvelope(const std::string &envelope, bool mayRetry, std::string *response,
                   std::string *detail);

 private:
  int Post(const char *path, const std::string &body, const char *contentType, bool mayRetry,
           std::string *answer, std::string *detail);

  NetworkSettings settings_;
  std::unique_ptr<httplib::ClientImpl> client_;
  httplib::SSLClient *tls_ = nullptr; /* client_ itself when the URL is https */
  std::string setupError_;
};

/* True for a statement that runs a command of the server (deploy,
** reconfiguration, ...): such a request is never sent twice. */
bool RunsServerCommand(const std::string &statement);

/* Overwrites a secret before its memory is given back. */
void Wipe(std::string *secret);

class NetworkTransport : public Transport {
 public:
  /* client is borrowed and must outlive the transport. */
  NetworkTransport(NetworkClient *client, std::string token)
      : client_(client), token_(std::move(token)) {}

  int Send(const std::string &statement, std::string *response) override;
  std::string FailureDetail() const override { return detail_; }

 private:
  NetworkClient *client_;
  std::string token_;
  std::string detail_;
};

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTNETWORK_H
