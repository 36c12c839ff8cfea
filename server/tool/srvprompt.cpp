/*
** srvprompt.cpp - password input without echo, and confirmations.
*/
#include "srvprompt.h"

#include <ctype.h>
#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "srvlimits.h"

namespace qexsrv {

namespace {

/* One line from fd, without its end; false at end of input before a line. */
bool readLine(int fd, std::string *line) {
  line->clear();
  char c;
  bool ended = false;
  while (!ended && read(fd, &c, 1) == 1) {
    ended = c == '\n';
    if (!ended && line->size() <= kMaxPasswordBytes) line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return ended || !line->empty();
}

bool askOnTerminal(int tty, const char *prompt, std::string *answer) {
  struct termios saved, quiet;
  if (tcgetattr(tty, &saved) != 0) return false;
  quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (write(tty, prompt, strlen(prompt)) < 0) return false;
  tcsetattr(tty, TCSAFLUSH, &quiet);
  bool ok = readLine(tty, answer);
  tcsetattr(tty, TCSAFLUSH, &saved);
  if (write(tty, "\n", 1) < 0) return false;
  return ok;
}

void wipe(std::string &s) {
  if (!s.empty()) sodium_memzero(&s[0], s.size());
  s.clear();
}

}  // namespace

bool readNewPassword(bool fromStdin, std::string *password, std::string *error) {
  if (fromStdin) {
    if (readLine(STDIN_FILENO, password)) return true;
    *error = "no password on standard input";
    return false;
  }
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    *error = "no terminal to ask for the password; give it with --password-stdin";
    return false;
  }
  std::string again;
  bool ok = askOnTerminal(tty, "New password: ", password) &&
            askOnTerminal(tty, "Repeat it: ", &again);
  close(tty);
  if (ok && *password != again) {
    *error = "the two passwords differ";
    ok = false;
  } else if (!ok) {
    *error = "no password was read";
  }
  wipe(again);
  if (!ok) wipe(*password);
  return ok;
}

Confirmation confirmOnTerminal(const std::string &question) {
  if (isatty(STDIN_FILENO) == 0) return Confirmation::kNoTerminal;
  const std::string prompt = question + " Answer y or n: ";
  if (write(STDERR_FILENO, prompt.data(), prompt.size()) < 0) return Confirmation::kNo;
  std::string answer;
  if (!readLine(STDIN_FILENO, &answer)) return Confirmation::kNo;
  for (char &c : answer) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes" ? Confirmation::kYes : Confirmation::kNo;
}

}  // namespace qexsrv
