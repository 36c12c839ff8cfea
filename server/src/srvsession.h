/*
** srvsession.h - logins and the sessions they open.  A token is shown once,
** to the caller of login; the server keeps only its hash.
*/
#ifndef SRVSESSION_H
#define SRVSESSION_H

#include <string>

#include "srvstate.h"

namespace qexsrv {

/* Not empty, not too long, no control characters. */
bool validUserName(const std::string &user);

bool login(ServerState &st, const std::string &user, std::string *token, bool *mayAddSystems,
           std::string *error);

/* true when the token names a live session; fills st.user and
** st.mayAddSystems from the user's current right. */
bool enterSession(ServerState &st, const std::string &token);

/* Ends the session the token names; *ended tells whether there was one. */
bool endSession(ServerState &st, const std::string &token, bool *ended, std::string *error);

}  // namespace qexsrv

#endif /* SRVSESSION_H */
