/*
** hostnetwork.cpp - the network transport's share of the host core: server
** URLs, the retry rule (only a request the cycle says only reads is retried),
** and the opening of the network module.
*/
#include "transport/hostnetwork.h"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstring>

#include "transport/hostenvelope.h"

namespace qexcliapp {
namespace {

constexpr int HTTPS_PORT = 443;
constexpr int HTTP_PORT = 80;

bool IsLoopback(const std::string &host) {
  if (host == "localhost") return true;
  unsigned char v4[4], v6[16];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  static const unsigned char LOOP6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return inet_pton(AF_INET6, host.c_str(), v6) == 1 && std::memcmp(v6, LOOP6, 16) == 0;
}

bool Fail(std::string *why, const std::string &text) {
  if (why != nullptr) *why = text;
  return false;
}

/* The module stays open for the life of the process: its clients' code
** lives in it.  Null, with why, when it cannot be opened. */
NetworkClientFactory OpenModule(const std::string &path, std::string *why) {
  // Set only once the symbol is found, so a failed opening can be tried again. After a success
  // later calls get the same factory and their path is not looked at.
  static NetworkClientFactory factory = nullptr;
  if (factory != nullptr) return factory;
  if (path.empty()) {
    Fail(why, std::string("cannot find the network module ") + NETCLIENT_FILE);
    return nullptr;
  }
  // Clears any older error, so that the reason read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW binds every function here, so an unresolved one fails with a message instead of at
  // its first call.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = dlerror();
    Fail(why, "cannot load the network module " + path + ": " +
                  (reason != nullptr ? reason : "unknown reason"));
    return nullptr;
  }
  void *symbol = dlsym(handle, NETCLIENT_FACTORY);
  if (symbol == nullptr) {
    const char *reason = dlerror();
    Fail(why, "the network module " + path + " has no " + NETCLIENT_FACTORY + ": " +
                  (reason != nullptr ? reason : "unknown reason"));
    dlclose(handle);
    return nullptr;
  }
  static_assert(sizeof(factory) == sizeof(symbol), "function and data pointers differ");
  // The bytes are copied because C++ does not guarantee a cast from a data pointer to a function
  // pointer.
  std::memcpy(&factory, &symbol, sizeof(factory));
  return factory;
}

}  // namespace

// On false *client is empty. True does not mean the client is usable: a TLS setup error is kept
// inside it and reported by Ready.
bool MakeNetworkClient(const NetworkSettings &settings, const std::string &modulePath,
                       std::unique_ptr<NetworkClient> *client, std::string *why) {
  client->reset();
  NetworkClientFactory factory = OpenModule(modulePath, why);
  if (factory == nullptr) return false;
  client->reset(factory(NETCLIENT_INTERFACE, &settings));
  if (*client == nullptr) {
    return Fail(why, "the network module could not make a client (a module of another build, "
                     "or out of memory)");
  }
  return true;
}

// *out is written only on success. The scheme must be in lower case.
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
  if (rest.empty() || rest.find('/') != std::string::npos || rest.find('@') != std::string::npos)
    return Fail(why, "the server URL is https://HOST:PORT");
  std::string port;
  if (rest.front() == '[') {
    size_t close = rest.find(']');
    // "[]" has its bracket at 1 and is refused; "[::1]:8443" has it at 4, giving host "::1" and
    // port "8443".
    if (close == std::string::npos || close < 2) return Fail(why, "an IPv6 host goes in brackets");
    url.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return Fail(why, "the server URL is https://HOST:PORT");
      port = rest.substr(close + 2);
    }
  } else {
    size_t colon = rest.find(':');
    // Without a colon this takes the whole rest. An IPv6 address without brackets fails later, on
    // an empty host or a port that is not digits.
    url.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (url.host.empty()) return Fail(why, "the server URL names no host");
  url.port = url.tls ? HTTPS_PORT : HTTP_PORT;
  // The second test catches "host:", whose empty port would otherwise pass as the default.
  if (!port.empty() || rest.back() == ':') {
    // The length and digit tests come first, so stoi cannot throw.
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

// onlyReads becomes the client's mayRetry. The detail stays empty when the request fails before
// reaching the client.
int NetworkTransport::Send(const std::string &statement, bool onlyReads, std::string *response) {
  if (response == nullptr) return STATUS_SERVER_ARGUMENT;
  response->clear();
  detail_.clear();
  if (client_ == nullptr) return STATUS_SERVER_ARGUMENT;
  std::string envelope;
  if (WriteRequestEnvelope(statement, token_, mode_, &envelope) != EnvelopeStatus::OK) {
    return STATUS_ENVELOPE_UNWRITABLE;
  }
  int status = client_->PostEnvelope(envelope, onlyReads, response, &detail_);
  if (status != STATUS_OK) response->clear();
  return status;
}

}  // namespace qexcliapp
