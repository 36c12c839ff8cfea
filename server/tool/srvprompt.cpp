/*
** srvprompt.cpp - password input without echo, and confirmations.
*/
#include "srvprompt.h"

#include <ctype.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstring>

#include "qexprompt.h"

namespace qexsrv {

namespace {

void wipe(std::string &s) {
  // The bytes are zeroed while the size is still known; clear() alone would leave them in memory.
  if (!s.empty()) sodium_memzero(&s[0], s.size());
  s.clear();
}

}  // namespace

bool readNewPassword(bool fromStdin, std::string *password, std::string *error) {
  if (fromStdin) {
    if (qexprompt::ReadLine(STDIN_FILENO, password)) return true;
    *error = "no password on standard input";
    return false;
  }
  // The terminal is opened by name, so the question works even when standard input is redirected.
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    *error = "no terminal to ask for the password; give it with --password-stdin";
    return false;
  }
  std::string again;
  // The repeat is asked only when the first password was read.
  bool ok = qexprompt::AskWithoutEcho(tty, "New password: ", password) &&
            qexprompt::AskWithoutEcho(tty, "Repeat it: ", &again);
  close(tty);
  if (ok && *password != again) {
    *error = "the two passwords differ";
    ok = false;
  } else if (!ok) {
    *error = "no password was read";
  }
  // The repeat is wiped on success and failure alike, while the password survives only when ok is
  // true.
  wipe(again);
  if (!ok) wipe(*password);
  return ok;
}

Confirmation confirmOnTerminal(const std::string &question) {
  if (isatty(STDIN_FILENO) == 0) return Confirmation::kNoTerminal;
  const std::string prompt = question + " Answer y or n: ";
  // A question that could not be shown counts as answered no.
  if (write(STDERR_FILENO, prompt.data(), prompt.size()) < 0) return Confirmation::kNo;
  std::string answer;
  if (!qexprompt::ReadLine(STDIN_FILENO, &answer)) return Confirmation::kNo;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char &c : answer) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // An empty line, or a word other than these two, is a no.
  return answer == "y" || answer == "yes" ? Confirmation::kYes : Confirmation::kNo;
}

}  // namespace qexsrv
