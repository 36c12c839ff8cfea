/*
** srvthrottle.h - slows repeated failed logins, per user name and per peer
** address, with the counts kept in the database so that a restart forgets
** nothing.  No key is ever locked: the wait is bounded, and a peer that has
** not failed is not held back by the failures of others against a user.
*/
#ifndef SRVTHROTTLE_H
#define SRVTHROTTLE_H

#include <string>

#include "srvlimits.h"
#include "srvstate.h"

namespace qexsrv {

/* The wait after failures failed logins of one key, first the wait after
** the first failure past the free ones; at most kLoginMaxDelaySeconds. */
long loginDelayAfter(long long failures, long first);

/* Seconds a login of user from peer must wait at now: the peer's own wait,
** and, once the peer has failed, the user's as well; 0 to try now. */
bool loginWait(ServerState &st, const std::string &user, const std::string &peer, long long now,
               long *wait, std::string *error);

/* Counts a failure for both keys (user may be empty: not a valid name). */
bool loginFailed(ServerState &st, const std::string &user, const std::string &peer, long long now,
                 std::string *error);

/* A success clears both keys. */
bool loginSucceeded(ServerState &st, const std::string &user, const std::string &peer,
                    std::string *error);

}  // namespace qexsrv

#endif /* SRVTHROTTLE_H */
