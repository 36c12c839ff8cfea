/*
** srvstate.h - the state of one open server: its connection and what the
** request being answered is allowed to do.
*/
#ifndef SRVSTATE_H
#define SRVSTATE_H

#include <sqlite3.h>

#include <string>

#include "qexsrv.h"

namespace qexsrv {

struct ServerState {
  sqlite3 *db = nullptr;
  std::string path;

  /* Set while a client statement is prepared and stepped: the authorizer
  ** and the progress budget apply only then. */
  bool clientActive = false;
  /* Above 0 while the server runs its own statements from inside a client
  ** statement (the command table); those are trusted. */
  int trustedDepth = 0;
  long progressTicks = 0;

  /* The session of the request being answered. */
  std::string user;
  bool mayAddSystems = false;
};

/* Marks the server's own work inside a client statement. */
class TrustedScope {
 public:
  explicit TrustedScope(ServerState &st) : st_(st) { ++st_.trustedDepth; }
  ~TrustedScope() { --st_.trustedDepth; }
  TrustedScope(const TrustedScope &) = delete;
  TrustedScope &operator=(const TrustedScope &) = delete;

 private:
  ServerState &st_;
};

}  // namespace qexsrv

struct QSRV_Server {
  qexsrv::ServerState state;
};

#endif /* SRVSTATE_H */
