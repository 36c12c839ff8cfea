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

/* The stored hash of user's password; *found false (and *hash empty) for a
** user without one.  A read only: a reading connection may answer it. */
bool storedPasswordHash(ServerState &st, const std::string &user, std::string *hash, bool *found,
                        std::string *error);

/* Whether password matches hash (of storedPasswordHash).  Needs no
** connection and takes its time (Argon2id): a caller holds no lock others
** need.  A user without a password costs as much time as a wrong password,
** so the answer does not tell which names exist; *why (may be null) says
** which it was, for the server's log only. */
bool passwordMatches(const std::string &hash, bool found, const std::string &password,
                     std::string *why);

}  // namespace qexsrv

#endif /* SRVPASSWORD_H */
