/*
** srvprompt.h - reads a new password for qexsrv user add.
*/
#ifndef SRVPROMPT_H
#define SRVPROMPT_H

#include <string>

namespace qexsrv {

/* fromStdin: the first line of standard input.  Otherwise asked twice on
** the terminal without echo.  false and a reason when none could be read. */
bool readNewPassword(bool fromStdin, std::string *password, std::string *error);

}  // namespace qexsrv

#endif /* SRVPROMPT_H */
