/*
** srvschema.cpp - DDL of the state file and the demo topology a new
** database starts with.
*/
#include "srvschema.h"

#include <pwd.h>
#include <unistd.h>

#include "srvlimits.h"
#include "srvsql.h"

namespace qexsrv {

namespace {

const char kDdl[] =
    "CREATE TABLE Q7SRV.INODESTS("
    " NODE TEXT NOT NULL,"
    " PRODUCT TEXT NOT NULL,"
    " HOSTADDR TEXT NOT NULL DEFAULT '',"
    " Q7ONLINE TEXT NOT NULL DEFAULT 'N' CHECK (Q7ONLINE IN ('Y','N')),"
    " VERSION TEXT NOT NULL DEFAULT '',"
    " RESERVED TEXT NOT NULL DEFAULT '',"
    " THRUNODE TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (NODE, PRODUCT));"
    /* Which products are operating-system agents, and on what platform. */
    "CREATE TABLE Q7SRV.OSPLATFORMS("
    " PRODUCT TEXT PRIMARY KEY,"
    " PLATFORM TEXT NOT NULL);"
    "CREATE TABLE Q7SRV.DEPOT("
    " PRODUCT TEXT NOT NULL COLLATE NOCASE,"
    " PLATFORM TEXT NOT NULL,"
    " VERSION TEXT NOT NULL,"
    " PRIMARY KEY (PRODUCT, PLATFORM));"
    /* One configuration per agent; secret values stay in encrypted form. */
    "CREATE TABLE Q7SRV.CONFIGS("
    " AGENT TEXT PRIMARY KEY,"
    " THRUNODE TEXT NOT NULL,"
    " PRODUCT TEXT NOT NULL,"
    " STREAM TEXT,"
    " ZACONFIG TEXT,"
    " ZASCRIPT TEXT,"
    " ZARESTART TEXT,"
    " UPDATED INTEGER NOT NULL);"
    "CREATE TABLE Q7SRV.USERS("
    " NAME TEXT PRIMARY KEY,"
    " MAY_ADD_SYSTEMS INTEGER NOT NULL CHECK (MAY_ADD_SYSTEMS IN (0,1)));"
    "CREATE TABLE Q7SRV.FAULTS("
    " ID INTEGER PRIMARY KEY,"
    " NODE TEXT NOT NULL,"
    " PRODUCT TEXT NOT NULL,"
    " COMMAND TEXT NOT NULL,"
    " RETVAL INTEGER NOT NULL,"
    " MSGID TEXT,"
    " MSGPARM TEXT,"
    " REMAINING INTEGER NOT NULL CHECK (REMAINING > 0));"
    /* Only a hash of each token is kept. */
    "CREATE TABLE Q7SRV.SESSIONS("
    " TOKENHASH TEXT PRIMARY KEY,"
    " USER TEXT NOT NULL,"
    " CREATED INTEGER NOT NULL);"
    /* Argon2id hashes of the passwords of network users. */
    "CREATE TABLE Q7SRV.PASSWORDS("
    " NAME TEXT PRIMARY KEY,"
    " HASH TEXT NOT NULL);";

/* What lets every request reach its rows through a key or an index.  IF NOT
** EXISTS, so that files of the first version get them on open. */
const char kIndexes[] =
    /* Agents of a node, found by the node they were deployed through. */
    "CREATE INDEX IF NOT EXISTS Q7SRV.INODESTS_THRUNODE ON INODESTS(THRUNODE);"
    /* Expired sessions, purged when a session is stored. */
    "CREATE INDEX IF NOT EXISTS Q7SRV.SESSIONS_CREATED ON SESSIONS(CREATED);";

const char *const kStateTables[] = {"INODESTS", "OSPLATFORMS", "DEPOT",   "CONFIGS",
                                    "USERS",    "FAULTS",      "SESSIONS", "PASSWORDS"};

const char kSeed[] =
    "INSERT INTO Q7SRV.OSPLATFORMS VALUES ('GN','linux'),('WS','windows'),('YP','unix');"
    /* Operating-system agents report through the relay; agents added later
    ** name their node in THRUNODE instead. */
    "INSERT INTO Q7SRV.INODESTS(NODE,PRODUCT,HOSTADDR,Q7ONLINE,VERSION,RESERVED,THRUNODE) VALUES"
    " ('node1','GN','tcp:10.0.0.11:7757<NM>node1</NM>','Y','1.0.1','','qexsrv-relay'),"
    " ('node2','WS','tcp:10.0.0.12:7757<NM>node2</NM>','Y','1.0.1','','qexsrv-relay'),"
    " ('node3','YP','tcp:10.0.0.13:7757<NM>node3</NM>','N','1.0.1','','qexsrv-relay');"
    /* Deliberately no bundle of type nb anywhere, and only two for Windows. */
    "INSERT INTO Q7SRV.DEPOT(PRODUCT,PLATFORM,VERSION) VALUES"
    " ('ab','linux','1.0.2'),('ud','linux','1.0.2'),('rk','linux','1.0.0'),"
    " ('za','linux','1.2.0'),('zm','linux','1.2.0'),"
    " ('ab','unix','1.0.2'),('ud','unix','1.0.2'),('rk','unix','1.0.0'),"
    " ('za','unix','1.2.0'),('zm','unix','1.2.0'),"
    " ('ab','windows','1.0.2'),('ud','windows','1.0.2');";

bool grantCurrentUser(sqlite3 *db, std::string *error) {
  struct passwd *pw = getpwuid(geteuid());
  if (pw == nullptr || pw->pw_name == nullptr || pw->pw_name[0] == '\0') return true;
  Stmt s(db, "INSERT OR REPLACE INTO Q7SRV.USERS(NAME, MAY_ADD_SYSTEMS) VALUES (?1, 1)");
  s.bind(1, pw->pw_name);
  if (!s.run()) {
    if (error != nullptr) *error = s.error();
    return false;
  }
  return true;
}

}  // namespace

bool createAndSeed(sqlite3 *db, std::string *error) {
  if (db == nullptr) return false;
  if (!execSql(db, kDdl, error)) return false;
  if (!execSql(db, kSeed, error)) return false;
  if (!grantCurrentUser(db, error)) return false;
  return upgradeSchema(db, error);
}

bool upgradeSchema(sqlite3 *db, std::string *error) {
  if (db == nullptr) return false;
  if (!execSql(db, kIndexes, error)) return false;
  std::string version = "PRAGMA Q7SRV.user_version = " + std::to_string(kSchemaVersion);
  return execSql(db, version.c_str(), error);
}

bool dropStateTables(sqlite3 *db, std::string *error) {
  if (db == nullptr) return false;
  for (const char *t : kStateTables) {
    std::string sql = std::string("DROP TABLE IF EXISTS Q7SRV.") + t;
    if (!execSql(db, sql.c_str(), error)) return false;
  }
  return execSql(db, "PRAGMA Q7SRV.user_version = 0", error);
}

bool stateHasSchema(sqlite3 *db, bool *has, std::string *error) {
  if (db == nullptr || has == nullptr) return false;
  Stmt s(db, "SELECT count(*) FROM Q7SRV.sqlite_schema WHERE type='table' AND name='INODESTS'");
  if (s.step() != SQLITE_ROW) {
    if (error != nullptr) *error = s.error();
    return false;
  }
  *has = s.integer(0) > 0;
  return true;
}

}  // namespace qexsrv
