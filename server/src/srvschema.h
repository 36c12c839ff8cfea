/*
** srvschema.h - the tables of the server's state file and its demo content.
*/
#ifndef SRVSCHEMA_H
#define SRVSCHEMA_H

#include <sqlite3.h>

#include <string>

namespace qexsrv {

/* The schema name under which the state file is attached. */
constexpr const char *kStateSchema = "Q7SRV";
/* The schema of the command table: the connection's main database, in
** memory. */
constexpr const char *kCommandSchema = "QEX";
constexpr const char *kNodeTable = "INODESTS";
constexpr const char *kCommandTable = "QEXDPLY";

/* Creates every table of the state file and fills in the demo topology. */
bool createAndSeed(sqlite3 *db, std::string *error);
/* Brings the tables of an older file up to this version (adds indexes). */
bool upgradeSchema(sqlite3 *db, std::string *error);
/* Drops the tables of the state file. */
bool dropStateTables(sqlite3 *db, std::string *error);
/* True when the state file already holds the node table. */
bool stateHasSchema(sqlite3 *db, bool *has, std::string *error);

}  // namespace qexsrv

#endif /* SRVSCHEMA_H */
