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

/* The name inside the one <NM> element of HOSTADDR, so that a host-name
** lookup is an index probe rather than a scan: '' when there is no
** element (or it is not closed), '*' when there are several and only the
** value itself can tell.  Derived by SQLite, so every insert and update
** keeps it right; built from built-in functions only, so any connection
** to the file can write the table. */
#define HOSTNAME_AFTER_OPEN "substr(HOSTADDR, instr(HOSTADDR, '<NM>') + 4)"
#define HOSTNAME_COLUMN_DDL                                                    \
  "HOSTNM TEXT GENERATED ALWAYS AS (CASE"                                      \
  " WHEN instr(HOSTADDR, '<NM>') = 0 THEN ''"                                  \
  " WHEN instr(" HOSTNAME_AFTER_OPEN ", '<NM>') > 0 THEN '*'"                  \
  " WHEN instr(" HOSTNAME_AFTER_OPEN ", '</NM>') = 0 THEN ''"                  \
  " ELSE substr(" HOSTNAME_AFTER_OPEN ", 1, instr(" HOSTNAME_AFTER_OPEN        \
  ", '</NM>') - 1) END) VIRTUAL"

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
    " NAME TEXT PRIMARY KEY);"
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

/* Tables of version 3, created on open when missing; reset keeps AUDIT. */
const char kDdlVersion3[] =
    /* The rights each user holds; a right that implies read is stored with
    ** read, so the rows are what the user holds. */
    "CREATE TABLE IF NOT EXISTS Q7SRV.RIGHTS("
    " NAME TEXT NOT NULL,"
    " RIGHT TEXT NOT NULL CHECK (RIGHT IN ('add','read','reveal')),"
    " PRIMARY KEY (NAME, RIGHT)) WITHOUT ROWID;"
    /* One row per state-changing request or administrative change. */
    "CREATE TABLE IF NOT EXISTS Q7SRV.AUDIT("
    " ID INTEGER PRIMARY KEY,"
    " TIME TEXT NOT NULL,"
    " USER TEXT NOT NULL,"
    " PEER TEXT NOT NULL,"
    " ACTION TEXT NOT NULL,"
    " NODE TEXT NOT NULL DEFAULT '',"
    " PRODUCT TEXT NOT NULL DEFAULT '',"
    " AGENT TEXT NOT NULL DEFAULT '',"
    " SUBJECT TEXT NOT NULL DEFAULT '',"
    " DETAIL TEXT NOT NULL DEFAULT '',"
    " OUTCOME TEXT NOT NULL CHECK (OUTCOME IN ('ok','refused','failed','unchanged')),"
    " MSGID TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS Q7SRV.AUDIT_TIME ON AUDIT(TIME);"
    /* Failed logins per user name and per peer address. */
    "CREATE TABLE IF NOT EXISTS Q7SRV.THROTTLE("
    " KEY TEXT PRIMARY KEY,"
    " FAILURES INTEGER NOT NULL,"
    " LAST_FAILURE INTEGER NOT NULL,"
    " BLOCKED_UNTIL INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS Q7SRV.THROTTLE_LAST ON THROTTLE(LAST_FAILURE);";

/* Version 2 kept one flag per user: the add right.  Its holders get add
** (with the read it implies), every other user read. */
const char kMigrateRights[] =
    "INSERT OR IGNORE INTO Q7SRV.RIGHTS(NAME, RIGHT)"
    " SELECT NAME, 'add' FROM Q7SRV.USERS WHERE MAY_ADD_SYSTEMS = 1;"
    "INSERT OR IGNORE INTO Q7SRV.RIGHTS(NAME, RIGHT) SELECT NAME, 'read' FROM Q7SRV.USERS;"
    "ALTER TABLE Q7SRV.USERS DROP COLUMN MAY_ADD_SYSTEMS;";

/* New files and those of version 3 get the host name here; the index
** below fills it. */
const char kAddHostName[] = "ALTER TABLE Q7SRV.INODESTS ADD COLUMN " HOSTNAME_COLUMN_DDL;

/* What lets every request reach its rows through a key or an index.  IF NOT
** EXISTS, so that files of the first version get them on open. */
const char kIndexes[] =
    /* Agents of a node, found by the node they were deployed through. */
    "CREATE INDEX IF NOT EXISTS Q7SRV.INODESTS_THRUNODE ON INODESTS(THRUNODE);"
    /* Nodes by the host name inside their address. */
    "CREATE INDEX IF NOT EXISTS Q7SRV.INODESTS_HOSTNM ON INODESTS(HOSTNM);"
    /* Expired sessions, purged when a session is stored. */
    "CREATE INDEX IF NOT EXISTS Q7SRV.SESSIONS_CREATED ON SESSIONS(CREATED);";

/* What reset drops; the audit trail is kept. */
const char *const kStateTables[] = {"INODESTS", "OSPLATFORMS", "DEPOT",     "CONFIGS", "USERS",
                                    "RIGHTS",   "FAULTS",      "SESSIONS",  "PASSWORDS",
                                    "THROTTLE"};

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

/* The user who creates the database holds every right. */
bool grantCurrentUser(sqlite3 *db, std::string *error) {
  struct passwd *pw = getpwuid(geteuid());
  if (pw == nullptr || pw->pw_name == nullptr || pw->pw_name[0] == '\0') return true;
  Stmt u(db, "INSERT OR IGNORE INTO Q7SRV.USERS(NAME) VALUES (?1)");
  u.bind(1, pw->pw_name);
  Stmt r(db,
         "INSERT OR IGNORE INTO Q7SRV.RIGHTS(NAME, RIGHT)"
         " VALUES (?1, 'add'), (?1, 'read'), (?1, 'reveal')");
  r.bind(1, pw->pw_name);
  if (!u.run() || !r.run()) {
    if (error != nullptr) *error = u.error().empty() ? r.error() : u.error();
    return false;
  }
  return true;
}

bool nodesHaveHostName(sqlite3 *db, bool *has, std::string *error) {
  Stmt s(db, "SELECT count(*) FROM pragma_table_xinfo('INODESTS', 'Q7SRV') WHERE name = 'HOSTNM'");
  if (s.step() != SQLITE_ROW) {
    if (error != nullptr) *error = s.error();
    return false;
  }
  *has = s.integer(0) > 0;
  return true;
}

bool usersHaveFlag(sqlite3 *db, bool *has, std::string *error) {
  Stmt s(db,
         "SELECT count(*) FROM Q7SRV.sqlite_schema WHERE type = 'table' AND name = 'USERS'"
         " AND instr(sql, 'MAY_ADD_SYSTEMS') > 0");
  if (s.step() != SQLITE_ROW) {
    if (error != nullptr) *error = s.error();
    return false;
  }
  *has = s.integer(0) > 0;
  return true;
}

}  // namespace

bool createAndSeed(sqlite3 *db, std::string *error) {
  if (db == nullptr) return false;
  if (!execSql(db, kDdl, error) || !execSql(db, kDdlVersion3, error)) return false;
  if (!execSql(db, kSeed, error)) return false;
  if (!grantCurrentUser(db, error)) return false;
  return upgradeSchema(db, error);
}

bool upgradeSchema(sqlite3 *db, std::string *error) {
  if (db == nullptr) return false;
  bool hostName = false;
  if (!nodesHaveHostName(db, &hostName, error)) return false;
  if (!hostName && !execSql(db, kAddHostName, error)) return false;
  if (!execSql(db, kIndexes, error) || !execSql(db, kDdlVersion3, error)) return false;
  bool flag = false;
  if (!usersHaveFlag(db, &flag, error)) return false;
  if (flag && !execSql(db, kMigrateRights, error)) return false;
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
