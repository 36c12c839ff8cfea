/*
** hosthttpclient.cpp - the network module: the HTTP(S) client of qexsrv
** serve, on cpp-httplib and OpenSSL.  The host opens it with dlopen and
** reaches it only through the factory at the end of this file.
*/
#include <httplib.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <climits>
#include <exception>
#include <nlohmann/json.hpp>
#include <thread>

#include "transport/hostnetwork.h"

namespace qexcliapp {
namespace {

/* The service's paths and status header (docs/server.md). */
constexpr const char *PATH_SOAP = "/qex/soap";
constexpr const char *PATH_LOGIN = "/qex/login";
constexpr const char *PATH_LOGOUT = "/qex/logout";
constexpr const char *PATH_SESSION = "/qex/session";
constexpr const char *STATUS_HEADER = "X-Qex-Status";
constexpr const char *TYPE_XML = "text/xml; charset=utf-8";
constexpr const char *TYPE_JSON = "application/json";

/* The system's trust anchors and the one the user added. */
X509_STORE *TrustStore(const std::string &caFile, std::string *why) {
  X509_STORE *store = X509_STORE_new();
  if (store == nullptr) {
    *why = "out of memory";
    return nullptr;
  }
  X509_STORE_set_default_paths(store);
  if (!caFile.empty() && X509_STORE_load_locations(store, caFile.c_str(), nullptr) != 1) {
    X509_STORE_free(store);
    *why = "cannot read the certificate authority file " + caFile;
    return nullptr;
  }
  return store;
}

int StatusOfHttp(int http) {
  switch (http) {
    case 401: return STATUS_SESSION_REFUSED;
    case 400: case 413: return STATUS_SERVER_REQUEST;
    case 429: return STATUS_SESSION_REFUSED;
    case 503: return STATUS_SERVER_BUSY;
    case 500: return STATUS_SERVER_DATABASE;
    default: return STATUS_NET_BAD_ANSWER;
  }
}

/* The server's own status when the answer carries one, else the HTTP one's. */
int StatusOf(const httplib::Response &res) {
  const std::string said = res.get_header_value(STATUS_HEADER);
  if (res.status != 429 && !said.empty() && said.size() <= 10 &&
      said.find_first_not_of("0123456789") == std::string::npos &&
      std::stoll(said) <= INT_MAX) {
    return MapServerStatus(static_cast<int>(std::stoll(said)));
  }
  return StatusOfHttp(res.status);
}

std::string HttpWhy(int http) {
  switch (http) {
    case 401: return "the server refused the login or the session (HTTP 401)";
    case 429: return "too many failed logins; the server refuses more for a while (HTTP 429)";
    default: return "the server answered HTTP " + std::to_string(http);
  }
}

/* Far more rights, and longer names, than any server defines. */
constexpr size_t LOGIN_RIGHTS_MAX = 16;
constexpr size_t RIGHT_NAME_BYTES_MAX = 32;
/* Longer than any public key or fingerprint a server sends. */
constexpr size_t SERVER_KEY_BYTES_MAX = 128;
constexpr size_t USER_NAME_BYTES_MAX = 256;

bool ReadRightNames(const nlohmann::json &list, std::vector<std::string> *names) {
  names->clear();
  if (!list.is_array() || list.size() > LOGIN_RIGHTS_MAX) return false;
  for (const nlohmann::json &name : list) {
    if (!name.is_string() || name.get_ref<const std::string &>().size() > RIGHT_NAME_BYTES_MAX) {
      return false;
    }
    names->push_back(name.get<std::string>());
  }
  return true;
}

/* An optional short text; absent reads as empty. */
bool ReadKeyText(const nlohmann::json &got, const char *key, std::string *out) {
  out->clear();
  if (!got.contains(key)) return true;
  const nlohmann::json &value = got[key];
  if (!value.is_string() || value.get_ref<const std::string &>().size() > SERVER_KEY_BYTES_MAX) {
    return false;
  }
  *out = value.get<std::string>();
  return true;
}

/* The token, the expiry and the rights: the list when the server sends
** one, else its older flag alone. */
bool ReadLoginAnswer(const nlohmann::json &got, LoginAnswer *answer) {
  if (got.is_discarded() || !got.is_object() || !got.contains("token") ||
      !got["token"].is_string() || !got.contains("expires") ||
      !got["expires"].is_number_integer()) {
    return false;
  }
  const bool flagged = got.contains("mayAddSystems");
  if (flagged && !got["mayAddSystems"].is_boolean()) return false;
  answer->rightsListed = got.contains("rights");
  if (!answer->rightsListed && !flagged) return false;
  answer->rights.clear();
  if (answer->rightsListed && !ReadRightNames(got["rights"], &answer->rights)) return false;
  /* A key without its fingerprint, or the reverse, is no answer to trust. */
  if (!ReadKeyText(got, "publicKey", &answer->publicKey) ||
      !ReadKeyText(got, "keyFingerprint", &answer->keyFingerprint) ||
      answer->publicKey.empty() != answer->keyFingerprint.empty()) {
    return false;
  }
  answer->token = got["token"].get<std::string>();
  answer->expires = got["expires"].get<long long>();
  answer->mayAddSystems = flagged && got["mayAddSystems"].get<bool>();
  return true;
}

}  // namespace

class HttpClient : public NetworkClient {
 public:
  explicit HttpClient(const NetworkSettings &settings);
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  bool Ready(std::string *why) const override;
  int Login(const std::string &user, const std::string &password, LoginAnswer *answer,
            std::string *detail) override;
  int Logout(const std::string &token, std::string *detail) override;
  int Session(const std::string &token, SessionAnswer *answer, std::string *detail) override;
  int PostEnvelope(const std::string &envelope, bool mayRetry, std::string *response,
                   std::string *detail) override;

 private:
  int Post(const char *path, const std::string &body, const char *contentType, bool mayRetry,
           std::string *answer, std::string *detail);

  NetworkSettings settings_;
  std::unique_ptr<httplib::ClientImpl> client_;
  httplib::SSLClient *tls_ = nullptr; /* client_ itself when the URL is https */
  std::string setupError_;
};

HttpClient::HttpClient(const NetworkSettings &settings) : settings_(settings) {
  if (settings_.url.tls) {
    auto tls = std::make_unique<httplib::SSLClient>(settings_.url.host, settings_.url.port);
    X509_STORE *store = TrustStore(settings_.caFile, &setupError_);
    if (store != nullptr) tls->set_ca_cert_store(store);
    tls->enable_server_certificate_verification(true);
    tls_ = tls.get();
    client_ = std::move(tls);
  } else {
    client_ = std::make_unique<httplib::ClientImpl>(settings_.url.host, settings_.url.port);
  }
  client_->set_connection_timeout(settings_.connectTimeoutSeconds, 0);
  client_->set_read_timeout(settings_.timeoutSeconds, 0);
  client_->set_write_timeout(settings_.timeoutSeconds, 0);
  client_->set_keep_alive(true);
  client_->set_tcp_nodelay(true);
  client_->set_follow_location(false);
}

bool HttpClient::Ready(std::string *why) const {
  if (setupError_.empty()) return true;
  if (why != nullptr) *why = setupError_;
  return false;
}

int HttpClient::Post(const char *path, const std::string &body, const char *contentType,
                     bool mayRetry, std::string *answer, std::string *detail) {
  answer->clear();
  const std::string where = "POST " + settings_.url.text + path;
  if (!setupError_.empty()) {
    *detail = where + ": " + setupError_;
    return STATUS_NET_TLS;
  }
  for (int attempt = 0;; ++attempt) {
    httplib::Request req;
    req.method = "POST";
    req.path = path;
    req.body = body;
    req.set_header("Content-Type", contentType);
    bool tooLarge = false;
    answer->clear();
    req.content_receiver = [&](const char *data, size_t n, uint64_t, uint64_t) {
      if (answer->size() + n > RESPONSE_BYTES_MAX) {
        tooLarge = true;
        return false;
      }
      answer->append(data, n);
      return true;
    };
    httplib::Response res;
    httplib::Error err = httplib::Error::Success;
    const auto start = std::chrono::steady_clock::now();
    const bool sent = client_->send(req, res, err);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (sent) {
      if (res.status == 200) return STATUS_OK;
      *detail = where + ": " + HttpWhy(res.status);
      answer->clear();
      return StatusOf(res);
    }
    if (err == httplib::Error::Connection && mayRetry && attempt < CONNECT_RETRIES) {
      std::this_thread::sleep_for(std::chrono::milliseconds(RETRY_PAUSE_MS * (attempt + 1)));
      continue;
    }
    answer->clear();
    const bool timedOut = waited >= std::chrono::seconds(settings_.timeoutSeconds);
    switch (err) {
      case httplib::Error::Connection:
      case httplib::Error::ConnectionTimeout:
        *detail = where + ": cannot connect to " + settings_.url.host + " port " +
                  std::to_string(settings_.url.port) +
                  (attempt > 0 ? " (tried " + std::to_string(attempt + 1) + " times)" : "");
        return STATUS_NET_CONNECT;
      case httplib::Error::SSLServerVerification: {
        long v = tls_ != nullptr ? tls_->get_openssl_verify_result() : X509_V_OK;
        *detail = where + ": the server's certificate was refused: " +
                  (v != X509_V_OK ? X509_verify_cert_error_string(v)
                                  : "it does not name " + settings_.url.host);
        return STATUS_NET_TLS;
      }
      case httplib::Error::SSLConnection:
      case httplib::Error::SSLLoadingCerts:
        *detail = where + ": the TLS handshake failed (is it a TLS server?)";
        return STATUS_NET_TLS;
      case httplib::Error::Canceled:
        *detail = where + (tooLarge ? ": the answer is larger than " +
                                          std::to_string(RESPONSE_BYTES_MAX) + " bytes"
                                    : ": cancelled");
        return STATUS_NET_BAD_ANSWER;
      default:
        if (timedOut) {
          *detail = where + ": no answer within " + std::to_string(settings_.timeoutSeconds) +
                    " s (--timeout)";
          return STATUS_NET_TIMEOUT;
        }
        *detail = where + ": the connection broke (" + httplib::to_string(err) + ")";
        return STATUS_NET_BROKEN;
    }
  }
}

int HttpClient::Login(const std::string &user, const std::string &password,
                      LoginAnswer *answer, std::string *detail) {
  nlohmann::json body = {{"user", user}, {"password", password}};
  std::string text = body.dump(), reply;
  Wipe(&body["password"].get_ref<std::string &>());
  int status = Post(PATH_LOGIN, text, TYPE_JSON, true, &reply, detail);
  Wipe(&text);
  if (status != STATUS_OK) return status;
  nlohmann::json got = nlohmann::json::parse(reply, nullptr, false);
  Wipe(&reply);
  if (!ReadLoginAnswer(got, answer)) {
    *detail = "POST " + settings_.url.text + PATH_LOGIN + ": the login answer is not readable";
    return STATUS_NET_BAD_ANSWER;
  }
  answer->user = user;
  return STATUS_OK;
}

int HttpClient::Logout(const std::string &token, std::string *detail) {
  std::string reply;
  return Post(PATH_LOGOUT, nlohmann::json({{"token", token}}).dump(), TYPE_JSON, true, &reply,
              detail);
}

int HttpClient::Session(const std::string &token, SessionAnswer *answer,
                        std::string *detail) {
  std::string reply;
  int status = Post(PATH_SESSION, nlohmann::json({{"token", token}}).dump(), TYPE_JSON, true,
                    &reply, detail);
  if (status != STATUS_OK) return status;
  nlohmann::json got = nlohmann::json::parse(reply, nullptr, false);
  if (got.is_discarded() || !got.is_object() || !got.contains("user") || !got["user"].is_string() ||
      got["user"].get_ref<const std::string &>().size() > USER_NAME_BYTES_MAX ||
      !got.contains("rights") || !ReadRightNames(got["rights"], &answer->rights)) {
    *detail = "POST " + settings_.url.text + PATH_SESSION + ": the answer is not readable";
    return STATUS_NET_BAD_ANSWER;
  }
  answer->user = got["user"].get<std::string>();
  return STATUS_OK;
}

int HttpClient::PostEnvelope(const std::string &envelope, bool mayRetry,
                             std::string *response, std::string *detail) {
  return Post(PATH_SOAP, envelope, TYPE_XML, mayRetry, response, detail);
}

}  // namespace qexcliapp

extern "C" __attribute__((visibility("default"))) qexcliapp::NetworkClient *qexnetclient_create(
    int interfaceVersion, const qexcliapp::NetworkSettings *settings) {
  if (interfaceVersion != qexcliapp::NETCLIENT_INTERFACE || settings == nullptr) return nullptr;
  try {
    return new qexcliapp::HttpClient(*settings);
  } catch (const std::exception &) {
    return nullptr; /* no exception crosses into the host */
  }
}
