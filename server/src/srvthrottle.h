/*
** srvthrottle.h - slows and then refuses repeated failed logins of one key
** (a user name or a peer address), in bounded memory.
*/
#ifndef SRVTHROTTLE_H
#define SRVTHROTTLE_H

#include <stddef.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace qexsrv {

struct ThrottlePolicy {
  int freeFailures = 3;          /* failures allowed before any wait */
  long firstDelaySeconds = 1;    /* the wait after that, doubled per failure */
  long maxDelaySeconds = 60;
  int lockFailures = 10;         /* from this many on, the key is locked out */
  long lockSeconds = 15 * 60;
  long forgetSeconds = 60 * 60;  /* a key with no failure for this long starts afresh */
  size_t maxKeys = 4096;         /* the oldest key is forgotten beyond this */
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottlePolicy policy = ThrottlePolicy()) : policy_(policy) {}

  /* 0 when key may try a login at time now, else the seconds to wait. */
  long waitSeconds(const std::string &key, long long now);
  void recordFailure(const std::string &key, long long now);
  void recordSuccess(const std::string &key);
  size_t keys() const;

 private:
  struct Entry {
    int failures = 0;
    long long lastFailure = 0;
    long long blockedUntil = 0;
  };
  long delayAfter(int failures) const;
  void makeRoom(long long now);

  ThrottlePolicy policy_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qexsrv

#endif /* SRVTHROTTLE_H */
