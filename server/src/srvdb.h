/*
** srvdb.h - finding, opening and resetting the server's database.
*/
#ifndef SRVDB_H
#define SRVDB_H

#include <string>

#include "srvstate.h"

namespace qexsrv {

/* path when given, else QEX_SERVER_DB, else $XDG_DATA_HOME/qex/server.db,
** else $HOME/.local/share/qex/server.db. */
bool resolveDatabasePath(const char *path, std::string *out, std::string *error);

/* Opens the connection, attaches the state file (creating its directory
** 0700, the file 0600, the tables and the demo topology when new) and the
** command table.  On failure st holds no connection. */
bool openState(ServerState &st, const std::string &path, bool *created, std::string *error);
void closeState(ServerState &st);

/* Opens st as a reading connection on the file writer has open (see
** ServerState::reader): the same checks and limits, nothing created or
** brought up to date, and a connection that refuses to write. */
bool openReaderState(ServerState &st, const ServerState &writer, std::string *error);

/* Copies every page of the write-ahead log into the database and empties
** the log, waiting for other users as any write does; after it the file
** alone holds the whole state. */
bool foldLog(ServerState &st, std::string *error);

/* Drops all state and seeds the demo topology again. */
bool resetState(ServerState &st, std::string *error);

}  // namespace qexsrv

#endif /* SRVDB_H */
