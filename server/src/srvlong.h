/*
** srvlong.h - the long statements each user runs at once.  Shared by the
** writer and the reading connections of one service; a statement claims a
** place once it has run kLongStatementMillis and gives it back when it ends.
*/
#ifndef SRVLONG_H
#define SRVLONG_H

#include <mutex>
#include <string>
#include <unordered_map>

namespace qexsrv {

/* What a long statement over the user's bound is told. */
constexpr const char *kTooManyLongText =
    "too many long statements of this user run at once; try again when one has ended";

class LongStatements {
 public:
  /* Takes a place for user; false when the user holds every place. */
  bool claim(const std::string &user);
  /* Gives back a place claim() gave. */
  void release(const std::string &user);
  /* The places user holds now (for tests and metrics). */
  int held(const std::string &user);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, int> running_;
};

}  // namespace qexsrv

#endif /* SRVLONG_H */
