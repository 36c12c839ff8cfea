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

/* A session kept in st only, for the life of the open server (at most the
** session lifetime): an embedded run writes nothing to log in.  *rights
** receives the rights the user holds now (srvrights.h), what a login tells
** its client so that it can refuse early. */
bool loginInMemory(ServerState &st, const std::string &user, std::string *token,
                   unsigned *rights, std::string *error);

/* A session stored in the file; expired rows go in the same transaction. */
bool login(ServerState &st, const std::string &user, std::string *token, unsigned *rights,
           std::string *error);

/* true when the token names a live session, kept in memory or stored;
** fills st.user.  The right is read when a command needs it. */
bool enterSession(ServerState &st, const std::string &token);

/* Ends the session the token names; *ended tells whether there was one. */
bool endSession(ServerState &st, const std::string &token, bool *ended, std::string *error);

}  // namespace qexsrv

#endif /* SRVSESSION_H */
