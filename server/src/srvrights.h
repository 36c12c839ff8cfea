/*
** srvrights.h - the rights a user holds: read (list, show without clear
** secrets), add (deploy, reconfigure, remove) and reveal (secrets in clear).
** add and reveal each imply read.  Every request reads them anew, inside its
** own transaction, so a change counts from the next request on.
*/
#ifndef SRVRIGHTS_H
#define SRVRIGHTS_H

#include <string>
#include <vector>

#include "srvstate.h"

namespace qexsrv {

enum Right : unsigned {
  kRightNone = 0,
  kRightRead = 1u << 0,
  kRightAdd = 1u << 1,
  kRightReveal = 1u << 2,
};
constexpr unsigned kRightsAll = kRightRead | kRightAdd | kRightReveal;

/* "add", "read" or "reveal" into *right; false for any other word. */
bool parseRight(const std::string &word, Right *right);
const char *rightName(Right right);
/* The rights as their names joined by commas, "-" for none. */
std::string rightsText(unsigned rights);
/* The names of the rights held, in listing order; empty for none. */
std::vector<std::string> rightNames(unsigned rights);

/* The rights of user as they stand now; none for an unknown user. */
bool userRights(ServerState &st, const std::string &user, unsigned *rights, std::string *error);

/* Inside the caller's write transaction.  grant adds the right and the read
** it implies (creating the user); revoke of read takes every right, as the
** others imply it.  *changed tells whether a row moved. */
bool grantRight(ServerState &st, const std::string &user, Right right, bool *changed,
                std::string *error);
bool revokeRights(ServerState &st, const std::string &user, unsigned rights, bool *changed,
                  std::string *error);

/* The refusal text of a request that lacks right. */
std::string lacksRight(const std::string &user, Right right);

}  // namespace qexsrv

#endif /* SRVRIGHTS_H */
