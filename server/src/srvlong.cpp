/*
** srvlong.cpp - the long statements each user runs at once.
*/
#include "srvlong.h"

#include "srvlimits.h"

namespace qexsrv {

bool LongStatements::claim(const std::string &user) {
  std::lock_guard<std::mutex> lock(mu_);
  // A new user starts at 0. With a bound of 2 the third claim is refused and leaves the count as
  // it was.
  int &n = running_[user];
  if (n >= kMaxLongStatementsPerUser) return false;
  ++n;
  return true;
}

void LongStatements::release(const std::string &user) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = running_.find(user);
  if (it == running_.end()) return;
  // Erasing at zero keeps only users who hold a place in the map.
  if (--it->second <= 0) running_.erase(it);
}

int LongStatements::held(const std::string &user) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = running_.find(user);
  return it == running_.end() ? 0 : it->second;
}

}  // namespace qexsrv
