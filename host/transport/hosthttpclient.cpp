/*
** hosthttpclient.cpp - the network module: the HTTP(S) client of qexsrv
** serve, on cpp-httplib and OpenSSL.  The host opens it with dlopen and
** reaches it only through the factory at the end of this file.
*/
#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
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

/* Far more names than any server certificate holds; the rest go unnamed. */
constexpr size_t CERT_NAMES_MAX = 16;
constexpr size_t NAME_TEXT_MAX = 512;

/* What the check of the server's certificate chain saw, so that a refusal
** can name the issuer or the names the certificate holds. */
struct ChainFacts {
  bool failed = false;
  int error = X509_V_OK;
  std::string failedSubject, failedIssuer; /* of the first certificate refused */
  std::vector<std::string> leafNames;      /* the server's: alt names, else CN */
};

/* A distinguished name as one line, "CN=...,O=...". */
std::string NameText(const X509_NAME *name) {
  if (name == nullptr) return "(no name)";
  BIO *out = BIO_new(BIO_s_mem());
  if (out == nullptr) return "(no name)";
  X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253);
  char *data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data != nullptr && size > 0 ? data : "",
                   size > 0 ? std::min(static_cast<size_t>(size), NAME_TEXT_MAX) : 0);
  BIO_free(out);
  return text.empty() ? "(empty name)" : text;
}

/* The DNS names and addresses of the subject alt names, else the CN. */
std::vector<std::string> CertificateNames(X509 *cert) {
  std::vector<std::string> names;
  GENERAL_NAMES *alt =
      static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alt != nullptr && i < sk_GENERAL_NAME_num(alt); ++i) {
    if (names.size() >= CERT_NAMES_MAX) break;
    const GENERAL_NAME *one = sk_GENERAL_NAME_value(alt, i);
    if (one->type == GEN_DNS) {
      const ASN1_STRING *dns = one->d.dNSName;
      names.emplace_back(reinterpret_cast<const char *>(ASN1_STRING_get0_data(dns)),
                         static_cast<size_t>(ASN1_STRING_length(dns)));
    } else if (one->type == GEN_IPADD) {
      const ASN1_OCTET_STRING *ip = one->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {0};
      const int length = ASN1_STRING_length(ip);
      const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
      if (family != AF_UNSPEC &&
          inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text) != nullptr) {
        names.emplace_back(text);
      }
    }
  }
  GENERAL_NAMES_free(alt);
  if (!names.empty()) return names;
  char cn[NAME_TEXT_MAX] = {0};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0) {
    names.emplace_back(cn);
  }
  return names;
}

/* The facts hang on each client's own TLS context: the trust store is shared. */
int ChainFactsIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

/* Called by OpenSSL for each certificate of the chain; it changes no verdict. */
int NoteChain(int ok, X509_STORE_CTX *ctx) {
  auto *ssl =
      static_cast<SSL *>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  SSL_CTX *context = ssl != nullptr ? SSL_get_SSL_CTX(ssl) : nullptr;
  auto *facts = context != nullptr
                    ? static_cast<ChainFacts *>(SSL_CTX_get_ex_data(context, ChainFactsIndex()))
                    : nullptr;
  X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
  if (facts == nullptr || cert == nullptr) return ok;
  if (ok == 0 && !facts->failed) {
    facts->failed = true;
    facts->error = X509_STORE_CTX_get_error(ctx);
    facts->failedSubject = NameText(X509_get_subject_name(cert));
    facts->failedIssuer = NameText(X509_get_issuer_name(cert));
  }
  if (X509_STORE_CTX_get_error_depth(ctx) == 0 && facts->leafNames.empty()) {
    facts->leafNames = CertificateNames(cert);
  }
  return ok;
}

/* The verification errors that mean "signed by an authority not trusted here". */
bool UnknownIssuer(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return true;
    default: return false;
  }
}

std::string JoinedNames(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "no name" : text;
}

/* Whether host resolves, by the same lookup the connection made. */
bool Resolves(const std::string &host, int port, std::string *why) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *found = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (found != nullptr) freeaddrinfo(found);
  if (rc == 0) return true;
  *why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
  return false;
}

/* Cuts the answer of a request off once its deadline has passed, whatever
** each read waits: the client's reads then see the end of the connection.
** Only the reading half is shut, so no write can raise SIGPIPE. */
class AnswerDeadline {
 public:
  AnswerDeadline(std::mutex *socketMu, const int *socket, std::chrono::seconds limit)
      : socketMu_(socketMu), socket_(socket), until_(std::chrono::steady_clock::now() + limit) {
    watcher_ = std::thread([this] { Watch(); });
  }
  ~AnswerDeadline() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    wake_.notify_one();
    watcher_.join();
  }
  AnswerDeadline(const AnswerDeadline &) = delete;
  AnswerDeadline &operator=(const AnswerDeadline &) = delete;

  bool passed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return passed_;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mu_);
    if (wake_.wait_until(lock, until_, [this] { return done_; })) return;
    passed_ = true;
    std::lock_guard<std::mutex> socketLock(*socketMu_);
    if (*socket_ >= 0) shutdown(*socket_, SHUT_RD);
  }

  std::mutex *socketMu_;
  const int *socket_;
  const std::chrono::steady_clock::time_point until_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool done_ = false, passed_ = false;
  std::thread watcher_;
};

/* The key exchange groups the client offers, the first with its key share. */
constexpr const char *KEY_GROUPS = "X25519:P-256:P-384";

/* The system's certificate directory, where OpenSSL itself would look. */
std::string SystemCertDir() {
  const char *env = std::getenv(X509_get_default_cert_dir_env());
  return env != nullptr && *env != '\0' ? std::string(env) : X509_get_default_cert_dir();
}

/* The system's authorities looked up by subject hash in its certificate
** directory as a chain needs them, never the whole bundle parsed, and the
** one file the user added. */
X509_STORE *NewTrustStore(const std::string &caFile, std::string *why) {
  X509_STORE *store = X509_STORE_new();
  X509_LOOKUP *byHash =
      store != nullptr ? X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()) : nullptr;
  if (byHash == nullptr ||
      X509_LOOKUP_add_dir(byHash, SystemCertDir().c_str(), X509_FILETYPE_PEM) != 1) {
    X509_STORE_free(store);
    *why = "out of memory";
    return nullptr;
  }
  if (!caFile.empty() && X509_STORE_load_locations(store, caFile.c_str(), nullptr) != 1) {
    X509_STORE_free(store);
    *why = "cannot read the certificate authority file " + caFile;
    return nullptr;
  }
  X509_STORE_set_verify_cb(store, NoteChain);
  return store;
}

/* One store per process and --ca-file, shared by every client of the run
** (each takes a reference), so the file is read once. */
X509_STORE *SharedTrustStore(const std::string &caFile, std::string *why) {
  static std::mutex mu;
  static std::string storeFile;
  static X509_STORE *store = nullptr;
  std::lock_guard<std::mutex> lock(mu);
  if (store == nullptr || storeFile != caFile) {
    X509_STORE *fresh = NewTrustStore(caFile, why);
    if (fresh == nullptr) return nullptr;
    X509_STORE_free(store);
    store = fresh;
    storeFile = caFile;
  }
  if (X509_STORE_up_ref(store) != 1) {
    *why = "out of memory";
    return nullptr;
  }
  return store;
}

int StatusOfHttp(int http) {
  switch (http) {
    case 401: return STATUS_SESSION_REFUSED;
    case 403: return STATUS_NO_RIGHT;
    case 400: case 413: return STATUS_SERVER_REQUEST;
    case 429: return STATUS_SERVER_THROTTLED;
    case 503: return STATUS_SERVER_BUSY;
    case 507: return STATUS_SERVER_FULL;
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
    case 403: return "the server refused the request: the user lacks a right it needs (HTTP 403)";
    case 429: return "too many failed logins; the server refuses more for a while (HTTP 429)";
    case 503: return "the server is busy; try again later (HTTP 503)";
    case 507: return "the disk holding the server's database is full (HTTP 507)";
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
  /* The words of a request that failed with err, and its status. */
  int Failure(httplib::Error err, int attempts, bool tooLarge, bool cutOff,
              std::string *detail) const;
  std::string CertificateRefusal() const;

  NetworkSettings settings_;
  std::unique_ptr<httplib::ClientImpl> client_;
  httplib::SSLClient *tls_ = nullptr; /* client_ itself when the URL is https */
  std::string setupError_;
  ChainFacts chain_; /* of the last handshake */
  std::mutex socketMu_;
  int socket_ = -1; /* the connection's, for AnswerDeadline */
};

HttpClient::HttpClient(const NetworkSettings &settings) : settings_(settings) {
  if (settings_.url.tls) {
    auto tls = std::make_unique<httplib::SSLClient>(settings_.url.host, settings_.url.port);
    SSL_CTX *context = tls->ssl_context();
    X509_STORE *store = SharedTrustStore(settings_.caFile, &setupError_);
    if (context == nullptr) {
      X509_STORE_free(store);
      setupError_ = "cannot set up TLS";
    } else if (store != nullptr) {
      SSL_CTX_set_ex_data(context, ChainFactsIndex(), &chain_);
      tls->set_ca_cert_store(store);
      /* A directory given keeps the module from loading the default
      ** bundle into the store too; the store already looks there. */
      tls->set_ca_cert_path(std::string(), SystemCertDir());
      if (SSL_CTX_set1_groups_list(context, KEY_GROUPS) != 1) {
        setupError_ = "cannot set the key exchange groups";
      }
    }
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
  client_->set_socket_options([this](socket_t socket) {
    std::lock_guard<std::mutex> lock(socketMu_);
    socket_ = socket;
  });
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
    chain_ = ChainFacts();
    bool sent = false, cutOff = false;
    {
      const auto limit = std::chrono::seconds(settings_.timeoutSeconds);
      const auto start = std::chrono::steady_clock::now();
      AnswerDeadline deadline(&socketMu_, &socket_, limit);
      sent = client_->send(req, res, err);
      /* A read that timed out at the limit itself is the same cut-off; an
      ** answer that came whole just as the time ran out is kept. */
      cutOff = !sent && (deadline.passed() || std::chrono::steady_clock::now() - start >= limit);
    }
    if (sent) {
      if (res.status == 200) return STATUS_OK;
      *detail = where + ": " + HttpWhy(res.status);
      answer->clear();
      return StatusOf(res);
    }
    answer->clear();
    std::string unresolved;
    if (err == httplib::Error::Connection &&
        !Resolves(settings_.url.host, settings_.url.port, &unresolved)) {
      *detail = "cannot resolve " + settings_.url.host + " (" + unresolved + ")";
      return STATUS_NET_RESOLVE;
    }
    if (err == httplib::Error::Connection && mayRetry && attempt < CONNECT_RETRIES) {
      std::this_thread::sleep_for(std::chrono::milliseconds(RETRY_PAUSE_MS * (attempt + 1)));
      continue;
    }
    return Failure(err, attempt + 1, tooLarge, cutOff, detail);
  }
}

int HttpClient::Failure(httplib::Error err, int attempts, bool tooLarge, bool cutOff,
                        std::string *detail) const {
  const std::string &url = settings_.url.text;
  if (cutOff) {
    *detail = "no whole answer from " + url + " within " +
              std::to_string(settings_.timeoutSeconds) + " s (--timeout)";
    return STATUS_NET_TIMEOUT;
  }
  switch (err) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout: {
      std::string how = err == httplib::Error::ConnectionTimeout
                            ? "no connection within " +
                                  std::to_string(settings_.connectTimeoutSeconds) +
                                  " s, --connect-timeout"
                            : std::string("connection refused or unreachable");
      if (attempts > 1) how += "; tried " + std::to_string(attempts) + " times";
      *detail = "no server answers at " + url + " (" + how + ")";
      return STATUS_NET_CONNECT;
    }
    case httplib::Error::SSLServerVerification:
      *detail = CertificateRefusal();
      return STATUS_NET_TLS;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
      *detail = "the TLS handshake with " + url + " failed (is it a TLS server?)";
      return STATUS_NET_TLS;
    case httplib::Error::Canceled:
      *detail = tooLarge ? "the answer of " + url + " is larger than " +
                               std::to_string(RESPONSE_BYTES_MAX) + " bytes"
                         : "the request to " + url + " was cancelled";
      return STATUS_NET_BAD_ANSWER;
    default:
      *detail = "the connection to " + url + " broke before the whole answer came (" +
                httplib::to_string(err) + ")";
      return STATUS_NET_BROKEN;
  }
}

std::string HttpClient::CertificateRefusal() const {
  const std::string &host = settings_.url.host;
  const std::string head = "the certificate of " + settings_.url.text + " was refused: ";
  const long verdict = tls_ != nullptr ? tls_->get_openssl_verify_result() : X509_V_OK;
  const int error = chain_.failed ? chain_.error : static_cast<int>(verdict);
  if (error == X509_V_OK) {
    return head + "it names " + JoinedNames(chain_.leafNames) + ", not " + host +
           "; connect with a name it holds, or give the server a certificate for " + host;
  }
  if (UnknownIssuer(error)) {
    return head + "it was issued by " +
           (chain_.failed ? chain_.failedIssuer : std::string("an unknown authority")) +
           ", which is not trusted here; pass --ca-file with the certificate of the CA "
           "that signed it";
  }
  return head + X509_verify_cert_error_string(error) +
         (chain_.failed ? " (" + chain_.failedSubject + ")" : std::string());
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
