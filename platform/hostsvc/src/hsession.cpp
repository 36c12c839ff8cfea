/*
** hsession.cpp - the login session of the host and the authorisation
** question that commands ask of it.
*/
#include <cstring>
#include <mutex>

#include "hexport.h"

namespace {

constexpr size_t kMaxUserBytes = 256;

struct Session {
  std::mutex mutex;
  bool active = false;
  char user[kMaxUserBytes + 1] = {0};
  bool authorised = false;
};

Session &session() {
  static Session s;
  return s;
}

}  // namespace

extern "C" int QEXH_SetSession(const char *user, int authorised) {
  if (user == nullptr) return QEXH_ERR_ARGUMENT;
  size_t len = strnlen(user, kMaxUserBytes + 1);
  if (len == 0 || len > kMaxUserBytes) return QEXH_ERR_ARGUMENT;
  Session &s = session();
  std::lock_guard<std::mutex> lock(s.mutex);
  memcpy(s.user, user, len);
  s.user[len] = '\0';
  s.authorised = authorised != 0;
  s.active = true;
  return QEXH_OK;
}

extern "C" void QEXH_ClearSession(void) {
  Session &s = session();
  std::lock_guard<std::mutex> lock(s.mutex);
  memset(s.user, 0, sizeof s.user);
  s.authorised = false;
  s.active = false;
}

extern "C" int getUserAuthorization(void) {
  Session &s = session();
  std::lock_guard<std::mutex> lock(s.mutex);
  return (s.active && s.authorised) ? 1 : 0;
}
