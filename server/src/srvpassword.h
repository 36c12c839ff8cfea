/*
** srvpassword.h - passwords of the users who log in over the network.  Only
** an Argon2id hash of each password is kept, in Q7SRV.PASSWORDS.
*/
#ifndef SRVPASSWORD_H
#define SRVPASSWORD_H

#include <string>

#include "srvstate.h"

namespace qexsrv {

/* Sets (or replaces) the password of user; the user row is created without
** the right when missing. */
bool setPassword(ServerState &st, const std::string &user, const std::string &password,
                 std::string *error);

/* Removes the user, the password and every session of the user. */
bool removeUser(ServerState &st, const std::string &user, bool *existed, std::string *error);

enum class PasswordCheck { kMatch, kRefused, kFailed };

/* Compares password with the stored hash of user.  A user without a
** password costs as much time as a wrong password, so the answer does not
** tell which names exist; *error says which it was, for the server's log,
** and why a check failed. */
PasswordCheck checkPassword(ServerState &st, const std::string &user, const std::string &password,
                            std::string *error);

}  // namespace qexsrv

#endif /* SRVPASSWORD_H */
