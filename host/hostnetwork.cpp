/*
** hostnetwork.cpp - HTTP(S) client of qexsrv serve.
*/
#include "hostnetwork.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "hostenvelope.h"

namespace qexcliapp {
namespace {

/* The service's paths and status header (docs/server.md). */
constexpr const char *PATH_SOAP = "/qex/soap";
constexpr const char *PATH_LOGIN = "/qex/login";
constexpr const char *PATH_LOGOUT = "/qex/logout";
constexpr const char *STATUS_HEADER = "X-Qex-Status";
constexpr const char *TYPE_XML = "text/xml; charset=utf-8";
constexpr const char *TYPE_JSON = "application/json";
constexpr int HTTPS_PORT = 443;
constexpr int HTTP_PORT = 80;

bool IsLoopback(const std::string &host) {
  if (host == "localhost") return true;
  unsigned char v4[4], v6[16];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  static const unsigned char LOOP6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return inet_pton(AF_INET6, host.c_str(), v6) == 1 && std::memcmp(v6, LOOP6, 16) == 0;
}

// Returns false so that a check can set the reason and leave in one statement; why may be null
// here.
bool Fail(std::string *why, const std::string &text) {
  if (why != nullptr) *why = text;
  return false;
}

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
  // The caller owns the returned store; on the failure path above it has already been freed.
  return store;
}

// An HTTP status without a case of its own, a redirect included, counts as an answer that cannot
// be used.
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
  // The header is text from the network, so it is checked before conversion: ten digits at most
  // keep stoll from overflowing, and the last test keeps the cast to int exact. "2147483648"
  // passes the digit checks but exceeds INT_MAX, so the HTTP status decides.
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

}  // namespace

bool ParseServerUrl(const std::string &text, ServerUrl *out, std::string *why) {
  ServerUrl url;
  url.text = text;
  std::string rest;
  if (text.rfind("https://", 0) == 0) {
    rest = text.substr(8);
  } else if (text.rfind("http://", 0) == 0) {
    url.tls = false;
    rest = text.substr(7);
  } else {
    return Fail(why, "the server URL starts with https://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // With one final slash already gone, any slash left means a path, and an @ means user
  // information; neither is accepted.
  if (rest.empty() || rest.find('/') != std::string::npos || rest.find('@') != std::string::npos)
    return Fail(why, "the server URL is https://HOST:PORT");
  std::string port;
  if (rest.front() == '[') {
    size_t close = rest.find(']');
    // close is 1 for "[]", so a value below 2 means empty brackets.
    if (close == std::string::npos || close < 2) return Fail(why, "an IPv6 host goes in brackets");
    url.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return Fail(why, "the server URL is https://HOST:PORT");
      port = rest.substr(close + 2);
    }
  } else {
    size_t colon = rest.find(':');
    url.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (url.host.empty()) return Fail(why, "the server URL names no host");
  url.port = url.tls ? HTTPS_PORT : HTTP_PORT;
  // The test for a final colon catches "host:", where port is empty although one was announced.
  // The limit of five digits comes first, so stoi cannot overflow. An unbracketed IPv6 address
  // also fails here, since its text after the first colon holds more colons.
  if (!port.empty() || rest.back() == ':') {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) < 1 || std::stoi(port) > 65535) {
      return Fail(why, "the port of the server URL is a number from 1 to 65535");
    }
    url.port = std::stoi(port);
  }
  if (!url.tls && !IsLoopback(url.host))
    return Fail(why, "plain http:// is allowed only to a loopback address; use https://");
  *out = url;
  return true;
}

// A constructor has no status to return, so a trust store that cannot be built leaves its reason
// in setupError_. Ready reports it, and Post refuses to send while it is set.
NetworkClient::NetworkClient(const NetworkSettings &settings) : settings_(settings) {
  if (settings_.url.tls) {
    auto tls = std::make_unique<httplib::SSLClient>(settings_.url.host, settings_.url.port);
    X509_STORE *store = TrustStore(settings_.caFile, &setupError_);
    // The client takes over the store and frees it, so it must not be freed here as well.
    if (store != nullptr) tls->set_ca_cert_store(store);
    tls->enable_server_certificate_verification(true);
    // Taken before the move: client_ owns the object, and tls_ only keeps its derived type within
    // reach for the verify result.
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
  // A redirect comes back as a plain HTTP status, so a body with a password or token is not sent
  // on to another address.
  client_->set_follow_location(false);
}

NetworkClient::~NetworkClient() = default;

bool NetworkClient::Ready(std::string *why) const {
  if (setupError_.empty()) return true;
  return Fail(why, setupError_);
}

// Shared path of Login, Logout and PostEnvelope. Only HTTP 200 gives STATUS_OK with the body in
// *answer; each failure leaves *answer empty and says why in *detail. Neither pointer may be null.
// On success *detail is not touched, so a caller that reuses it must clear it first.
int NetworkClient::Post(const char *path, const std::string &body, const char *contentType,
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
      // Checked before appending, so the buffer never grows past the limit; an answer of exactly
      // RESPONSE_BYTES_MAX bytes still passes. Returning false makes the library stop with
      // Error::Canceled, and tooLarge tells that case apart below.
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
    // Only a connection that was never made is tried again, because then the server cannot have
    // acted on the request. With CONNECT_RETRIES at 2 there are up to three tries, with pauses of
    // 250 and 500 ms between them.
    if (err == httplib::Error::Connection && mayRetry && attempt < CONNECT_RETRIES) {
      std::this_thread::sleep_for(std::chrono::milliseconds(RETRY_PAUSE_MS * (attempt + 1)));
      continue;
    }
    answer->clear();
    // The library reports a read that ran out of time as a general read error, so the time waited
    // tells a timeout from a broken connection. It covers the last try alone, without the pauses.
    const bool timedOut = waited >= std::chrono::seconds(settings_.timeoutSeconds);
    switch (err) {
      case httplib::Error::Connection:
      case httplib::Error::ConnectionTimeout:
        *detail = where + ": cannot connect to " + settings_.url.host + " port " +
                  std::to_string(settings_.url.port) +
                  (attempt > 0 ? " (tried " + std::to_string(attempt + 1) + " times)" : "");
        return STATUS_NET_CONNECT;
      case httplib::Error::SSLServerVerification: {
        // When the certificate chain itself verified but the check still failed, the host name is
        // what did not match.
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

int NetworkClient::Login(const std::string &user, const std::string &password,
                         LoginAnswer *answer, std::string *detail) {
  nlohmann::json body = {{"user", user}, {"password", password}};
  std::string text = body.dump(), reply;
  // The JSON object holds its own copy of the password beside the serialised text, so each is
  // wiped separately. The text is wiped before the status is looked at, so a failed login gets
  // there too.
  Wipe(&body["password"].get_ref<std::string &>());
  int status = Post(PATH_LOGIN, text, TYPE_JSON, true, &reply, detail);
  Wipe(&text);
  if (status != STATUS_OK) return status;
  // With exceptions turned off, malformed JSON gives a discarded value, which the next test
  // catches.
  nlohmann::json got = nlohmann::json::parse(reply, nullptr, false);
  Wipe(&reply);
  // Presence and type of each field are tested before any is read, so *answer is filled completely
  // or not at all.
  if (got.is_discarded() || !got.is_object() || !got.contains("token") ||
      !got["token"].is_string() || !got.contains("expires") ||
      !got["expires"].is_number_integer() || !got.contains("mayAddSystems") ||
      !got["mayAddSystems"].is_boolean()) {
    *detail = "POST " + settings_.url.text + PATH_LOGIN + ": the login answer is not readable";
    return STATUS_NET_BAD_ANSWER;
  }
  answer->user = user;
  answer->token = got["token"].get<std::string>();
  answer->expires = got["expires"].get<long long>();
  answer->mayAddSystems = got["mayAddSystems"].get<bool>();
  return STATUS_OK;
}

// The token travels in the JSON body; the reply is read but not used.
int NetworkClient::Logout(const std::string &token, std::string *detail) {
  std::string reply;
  return Post(PATH_LOGOUT, nlohmann::json({{"token", token}}).dump(), TYPE_JSON, true, &reply,
              detail);
}

int NetworkClient::PostEnvelope(const std::string &envelope, bool mayRetry,
                                std::string *response, std::string *detail) {
  return Post(PATH_SOAP, envelope, TYPE_XML, mayRetry, response, detail);
}

// Looks for the name anywhere in the statement, in any letter case. A match inside a literal
// counts too, which only costs that statement its retries. The array's size less one leaves its
// terminating null out of the search.
bool RunsServerCommand(const std::string &statement) {
  static const char TABLE[] = "QEXDPLY";
  auto hit = std::search(statement.begin(), statement.end(), TABLE, TABLE + sizeof TABLE - 1,
                         [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
  return hit != statement.end();
}

void Wipe(std::string *secret) {
  if (secret == nullptr || secret->empty()) return;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
  // again.
  OPENSSL_cleanse(&(*secret)[0], secret->size());
  secret->clear();
}

// The old response and detail are cleared first, so FailureDetail speaks of the latest call only.
// It stays empty when the failure came before anything was sent.
int NetworkTransport::Send(const std::string &statement, std::string *response) {
  if (response == nullptr) return STATUS_SERVER_ARGUMENT;
  response->clear();
  detail_.clear();
  if (client_ == nullptr) return STATUS_SERVER_ARGUMENT;
  std::string envelope;
  if (WriteRequestEnvelope(statement, token_, &envelope) != EnvelopeStatus::OK) {
    return STATUS_ENVELOPE_UNWRITABLE;
  }
  int status = client_->PostEnvelope(envelope, !RunsServerCommand(statement), response, &detail_);
  if (status != STATUS_OK) response->clear();
  return status;
}

}  // namespace qexcliapp
