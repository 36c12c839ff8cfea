/*
** srvprompt.h - what qexsrv asks on the terminal: a new password for user
** add, and whether to go on with a reset.
*/
#ifndef SRVPROMPT_H
#define SRVPROMPT_H

#include <string>

namespace qexsrv {

/* fromStdin: the first line of standard input.  Otherwise asked twice on
** the terminal without echo.  false and a reason when none could be read. */
bool readNewPassword(bool fromStdin, std::string *password, std::string *error);

enum class Confirmation { kYes, kNo, kNoTerminal };

/* Asks question on standard error when standard input is a terminal and
** reads the answer there: y or yes (any case) is kYes. */
Confirmation confirmOnTerminal(const std::string &question);

}  // namespace qexsrv

#endif /* SRVPROMPT_H */
