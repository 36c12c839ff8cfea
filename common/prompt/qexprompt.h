/*
** qexprompt.h - reading a password on the terminal without echo: the one
** prompt of the host program's login and of the server's admin command.
*/
#ifndef QEXPROMPT_H
#define QEXPROMPT_H

#include <string>

namespace qexprompt {

/* One line from fd without its end (nor a '\r' before it).  At most one
** byte more than QEX_PASSWORD_BYTES_MAX is kept, so that a caller sees a
** longer line as too long; false when nothing at all was read. */
bool ReadLine(int fd, std::string *line);

/* Writes ask on the terminal tty and reads one line there with echo off,
** restoring the terminal afterwards; false when the terminal refused or no
** line was read. */
bool AskWithoutEcho(int tty, const std::string &ask, std::string *answer);

}  // namespace qexprompt

#endif /* QEXPROMPT_H */
