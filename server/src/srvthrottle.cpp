/*
** srvthrottle.cpp - failed-login throttling.
*/
#include "srvthrottle.h"

namespace qexsrv {

// With the default policy, failures 1 and 2 cost nothing, 3 costs 1 second, 4 costs 2, and 9 would
// reach 64 but is cut to 60; from 10 on it is 900. The loop stops once the cap is reached, so
// doubling stays bounded.
long LoginThrottle::delayAfter(int failures) const {
  if (failures >= policy_.lockFailures) return policy_.lockSeconds;
  if (failures < policy_.freeFailures) return 0;
  long delay = policy_.firstDelaySeconds;
  for (int i = policy_.freeFailures; i < failures && delay < policy_.maxDelaySeconds; ++i) {
    delay *= 2;
  }
  return delay < policy_.maxDelaySeconds ? delay : policy_.maxDelaySeconds;
}

long LoginThrottle::waitSeconds(const std::string &key, long long now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  // A stale entry is dropped here, during the lookup; no timer does it.
  if (now - it->second.lastFailure >= policy_.forgetSeconds) {
    entries_.erase(it);
    return 0;
  }
  long long left = it->second.blockedUntil - now;
  return left > 0 ? static_cast<long>(left) : 0;
}

// The caller must hold mu_, which is not recursive. One pass drops stale keys and remembers the
// oldest survivor, which goes only if the map is still full.
void LoginThrottle::makeRoom(long long now) {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.lastFailure >= policy_.forgetSeconds) {
      it = entries_.erase(it);
      continue;
    }
    if (oldest == entries_.end() || it->second.lastFailure < oldest->second.lastFailure) {
      oldest = it;
    }
    ++it;
  }
  if (entries_.size() >= policy_.maxKeys && oldest != entries_.end()) entries_.erase(oldest);
}

void LoginThrottle::recordFailure(const std::string &key, long long now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (entries_.find(key) == entries_.end() && entries_.size() >= policy_.maxKeys) makeRoom(now);
  Entry &e = entries_[key];
  // Needed when no waitSeconds call has dropped the stale entry first.
  if (e.failures > 0 && now - e.lastFailure >= policy_.forgetSeconds) e = Entry();
  // The count stops at lockFailures, yet each further failure renews the lock from now.
  if (e.failures < policy_.lockFailures) e.failures++;
  e.lastFailure = now;
  e.blockedUntil = now + delayAfter(e.failures);
}

void LoginThrottle::recordSuccess(const std::string &key) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.erase(key);
}

size_t LoginThrottle::keys() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace qexsrv
