/*
** netpeer.h - a loopback stand-in between qexcli and qexsrv serve: relays
** each HTTP request to the real server or answers as the test's script
** says, and records every byte both ways.
*/
#ifndef QEX_TESTS_E2E_NETPEER_H
#define QEX_TESTS_E2E_NETPEER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class ScriptedPeer {
 public:
  enum class Act {
    RELAY,   /* pass to the server and its answer back */
    ANSWER,  /* send raw, then close */
    RESET,   /* close with a reset */
    STALL,   /* say nothing until the peer stops */
  };
  struct Step {
    Act act = Act::RELAY;
    std::string raw;
  };
  /* Asked for every request, numbered from 0 across connections. */
  using Script = std::function<Step(int index, const std::string &path)>;

  ScriptedPeer(int serverPort, Script script);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer &) = delete;
  ScriptedPeer &operator=(const ScriptedPeer &) = delete;

  int port() const { return port_; }
  std::string Traffic() const;
  int Requests() const { return requests_; }

 private:
  void Accept();
  void Serve(int fd);
  bool Relay(const std::string &request, std::string *response);
  void Record(const std::string &bytes);

  int serverPort_;
  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> connections_;
  mutable std::mutex trafficMu_;
  std::string traffic_;
};

/* One HTTP response, as raw bytes. */
std::string RawResponse(int status, const std::string &type, const std::string &body);

}  // namespace e2e

#endif  // QEX_TESTS_E2E_NETPEER_H
