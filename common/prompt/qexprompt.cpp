/*
** qexprompt.cpp - reading a password on the terminal without echo.
*/
#include "qexprompt.h"

#include <termios.h>
#include <unistd.h>

#include "qexcommon.h"

namespace qexprompt {

// Asks on a terminal with echo off, reads one line and then restores the saved settings even if
// reading failed. ReadLine takes single bytes through the newline and keeps at most 1025, one over
// the limit, so an overlong answer still shows. An empty line succeeds; end of input with nothing
// read fails.
bool ReadLine(int fd, std::string *line) {
  line->clear();
  char c;
  bool ended = false;
  while (!ended && read(fd, &c, 1) == 1) {
    ended = c == '\n';
    if (!ended && line->size() <= QEX_PASSWORD_BYTES_MAX) line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return ended || !line->empty();
}

bool AskWithoutEcho(int tty, const std::string &ask, std::string *answer) {
  struct termios saved;
  if (tcgetattr(tty, &saved) != 0) return false;
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  bool ok = write(tty, ask.data(), ask.size()) >= 0 && tcsetattr(tty, TCSAFLUSH, &quiet) == 0;
  ok = ok && ReadLine(tty, answer);
  tcsetattr(tty, TCSAFLUSH, &saved);
  // The user's Enter was not echoed, so the line is ended here.
  ok = write(tty, "\n", 1) >= 0 && ok;
  return ok;
}

}  // namespace qexprompt
