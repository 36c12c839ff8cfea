/*
** srvowner.h - keeps root off the state of another user.
**
** The service runs as its own user and refuses a database or key store it
** does not own; qexsrv run as root on that state would create exactly such
** files (a new database, its log, a key).  So root is refused there, told
** who owns the state and how to run the command as that user.
*/
#ifndef SRVOWNER_H
#define SRVOWNER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace qexsrv {

/* A run of root on another user's state ends with this code (sysexits'
** "permission denied"). */
constexpr int kExitForeignOwner = 77;

/* A place of the state: the database file, the directory it is made in, the
** key store; for a directory not made yet, the nearest one that exists. */
struct StatePlace {
  std::string what;
  std::string path;
  bool exists = false;
  uid_t owner = 0;
};

/* The first place that exists and belongs to a user other than euid, when
** euid is root; else nullptr.  Other users cannot write there anyway. */
const StatePlace *foreignPlace(uid_t euid, const std::vector<StatePlace> &places);

/* The places a run on the database dbPath and the key store keyStore (empty:
** none to check) would write, as they stand now. */
std::vector<StatePlace> statePlaces(const std::string &dbPath, const std::string &keyStore);

/* The refusal: the place, its owner (ownerName empty: the owner has no
** name) and the command line args run again as the owner. */
std::string foreignOwnerMessage(const StatePlace &place, const std::string &ownerName,
                                const std::vector<std::string> &args);

/* The refusal when root would work on another user's state (dbOption: the
** --db value, may be empty; args: the command line, run again as the owner);
** empty when the run may go on. */
std::string foreignStateRefusal(const std::string &dbOption, const std::vector<std::string> &args);

}  // namespace qexsrv

#endif /* SRVOWNER_H */
