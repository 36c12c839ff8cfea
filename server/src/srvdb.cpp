/*
** srvdb.cpp - locating the database file and setting up the connection:
** main is in memory and named QEX, for the command table, and the state
** file is attached as Q7SRV.
*/
#include "srvdb.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "srvaudit.h"
#include "srvcmdtab.h"
#include "srvdialect.h"
#include "srvguard.h"
#include "srvlimits.h"
#include "srvschema.h"
#include "srvsql.h"

namespace qexsrv {

namespace {

constexpr const char *kEnvDatabase = "QEX_SERVER_DB";
constexpr const char *kDataDirName = "qex";
constexpr const char *kFileName = "server.db";
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

/* Nothing here reads SQLite's memory statistics, and keeping them takes a
** global mutex on every allocation.  The setting only counts before SQLite
** first starts in the process, so this is tried once, before the first
** connection; when SQLite already runs it is refused and changes nothing. */
void configureLibrary() {
  static const int kRefusedOrDone = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)kRefusedOrDone;
}

bool nonEmpty(const char *s) { return s != nullptr && s[0] != '\0'; }

/* Creates every missing directory of dir with owner-only access. */
bool makeDirs(const std::string &dir, std::string *error) {
  if (dir.empty()) return true;
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), kDirMode) != 0 && errno != EEXIST) {
      if (error != nullptr) *error = "cannot create directory " + partial + ": " + strerror(errno);
      return false;
    }
  }
  struct stat sb;
  if (stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
    if (error != nullptr) *error = dir + " is not a directory";
    return false;
  }
  return true;
}

std::string parentOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

/* Makes the file exist with owner-only access before SQLite opens it, so
** it is never readable by others, not even for a moment. */
bool ensureFile(const std::string &path, std::string *error) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno == EEXIST) return true;
  if (error != nullptr) *error = "cannot create " + path + ": " + strerror(errno);
  return false;
}

void applyLimits(sqlite3 *db) {
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kMaxStatementBytes);
  sqlite3_limit(db, SQLITE_LIMIT_COLUMN, kMaxResultColumns);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, kMaxAttachedDatabases);
  sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, static_cast<int>(kMaxLikePatternBytes));
}

/* Folds the log into the database and empties it, unless another user
** holds it: what waits for them is folded after a later commit. */
void foldUnlessBusy(sqlite3 *db, const char *schema) {
  sqlite3_busy_timeout(db, 0);
  sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

/* Called after every commit, durable by then, with the pages the log holds. */
int foldLongLog(void *, sqlite3 *db, const char *schema, int pages) {
  if (pages > kMaxLogPages) foldUnlessBusy(db, schema);
  return SQLITE_OK;
}

bool configure(ServerState &st, std::string *error) {
  sqlite3 *db = st.db;
  /* The in-memory main database holds the command table, under the name
  ** the commands give it; attaching another one for it costs every open. */
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_MAINDBNAME, kCommandSchema) != SQLITE_OK) {
    if (error != nullptr) *error = "cannot name the command schema";
    return false;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  /* The log outlives the connection, so that a run's commit is its only
  ** sync; it is folded once it grows long (foldLongLog). */
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_wal_hook(db, foldLongLog, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  applyLimits(db);
  installGuard(st);
  if (installStarLike(db, &st) != SQLITE_OK) {
    if (error != nullptr) *error = "cannot install like(): " + std::string(sqlite3_errmsg(db));
    return false;
  }
  return true;
}

bool attachState(sqlite3 *db, const std::string &path, std::string *error) {
  Stmt attach(db, "ATTACH DATABASE ?1 AS Q7SRV");
  attach.bind(1, path);
  if (!attach.run()) {
    if (error != nullptr) *error = "cannot open " + path + ": " + attach.error();
    return false;
  }
  return true;
}

bool schemaVersion(sqlite3 *db, long long *version, std::string *error) {
  Stmt v(db, "PRAGMA Q7SRV.user_version");
  if (v.step() != SQLITE_ROW) {
    if (error != nullptr) *error = "not a database: " + v.error();
    return false;
  }
  *version = v.integer(0);
  return true;
}

bool folderWritable(const std::string &path) {
  std::string dir = parentOf(path);
  return access(dir.empty() ? "." : dir.c_str(), W_OK) == 0;
}

/* Neither the file nor its folder may be read-only for a writer: SQLite
** needs the folder for its journal files. */
bool writable(sqlite3 *db, const std::string &path) {
  if (sqlite3_db_readonly(db, kStateSchema) != 0) return false;
  return access(path.c_str(), W_OK) == 0 && folderWritable(path);
}

/* Many hosts share the file: readers and one writer at a time, none
** waiting on the other.  The mode stays with the file. */
void useWriteAheadLog(sqlite3 *db) {
  Stmt wal(db, "PRAGMA Q7SRV.journal_mode = WAL");
  wal.run(); /* another process may hold it; the mode is set once anyway */
}

/* Creates the tables when the file is new or empty, or brings an older
** file up to date; refuses a file whose schema is newer than this server.
** Checked again inside the write transaction: hosts may start together. */
bool prepareSchema(ServerState &st, bool *created, std::string *error) {
  long long version = 0;
  if (!schemaVersion(st.db, &version, error)) return false;
  if (version > kSchemaVersion) {
    if (error != nullptr) *error = "database was written by a newer server";
    return false;
  }
  /* The version is written only once the tables exist. */
  if (version == kSchemaVersion) return true;
  bool has = false;
  if (!stateHasSchema(st.db, &has, error)) return false;
  /* Rights live in tables an older file lacks; judging requests without
  ** them would mean a second way to judge them. */
  if (has && st.readOnly) {
    if (error != nullptr)
      *error = st.path + " was written by an older server and cannot be written to bring it" +
               " up to date";
    return false;
  }
  if (!has && st.readOnly) {
    if (error != nullptr) *error = st.path + " holds no server state and cannot be written";
    return false;
  }
  Transaction txn(st.statements);
  if (!beginWrite(txn, error) || !schemaVersion(st.db, &version, error) ||
      !stateHasSchema(st.db, &has, error)) {
    return false;
  }
  if (has && version < kSchemaVersion && !upgradeSchema(st.db, error)) return false;
  if (!has && !createAndSeed(st.db, error)) return false;
  if (!commitWrite(txn, error)) return false;
  /* A new file holds all of its state in the log until this. */
  foldUnlessBusy(st.db, kStateSchema);
  *created = !has;
  return true;
}

}  // namespace

bool resolveDatabasePath(const char *path, std::string *out, std::string *error) {
  if (out == nullptr) return false;
  if (nonEmpty(path)) {
    *out = path;
  } else if (nonEmpty(getenv(kEnvDatabase))) {
    *out = getenv(kEnvDatabase);
  } else {
    const char *xdg = getenv("XDG_DATA_HOME");
    std::string base;
    if (nonEmpty(xdg) && xdg[0] == '/') {
      base = xdg;
    } else {
      const char *home = getenv("HOME");
      if (!nonEmpty(home)) {
        struct passwd *pw = getpwuid(geteuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
      }
      if (!nonEmpty(home)) {
        if (error != nullptr) *error = "no home directory to keep the database in";
        return false;
      }
      base = std::string(home) + "/.local/share";
    }
    *out = base + "/" + kDataDirName + "/" + kFileName;
  }
  if (out->size() >= kMaxPathBytes) {
    if (error != nullptr) *error = "database path too long";
    return false;
  }
  return true;
}

/* The connection of st with the file attached; false with st holding none. */
bool connect(ServerState &st, const std::string &path, std::string *error) {
  configureLibrary();
  sqlite3 *db = nullptr;
  /* One thread at a time uses a server (its callers see to that), so the
  ** connection needs no mutex of its own.  SQLite's own file layer: it
  ** syncs the folder once a new log's name is written, which a crash needs. */
  int rc = sqlite3_open_v2(
      ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    if (error != nullptr) *error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return false;
  }
  st.db = db;
  st.statements.open(db);
  st.path = path;
  return configure(st, error) && attachState(db, path, error);
}

bool openState(ServerState &st, const std::string &path, bool *created, std::string *error) {
  bool isNew = false;
  closeState(st);
  if (path.empty() || path.size() >= kMaxPathBytes) {
    if (error != nullptr) *error = "bad database path";
    return false;
  }
  if (!makeDirs(parentOf(path), error) || !ensureFile(path, error)) return false;
  bool ok = connect(st, path, error);
  if (!ok && !folderWritable(path) && error != nullptr) {
    *error = "cannot read " + path + ": its folder cannot be written (SQLite keeps the" +
             " database's journal files beside it)";
  }
  if (ok) {
    st.readOnly = !writable(st.db, path);
    if (!st.readOnly) useWriteAheadLog(st.db);
  }
  ok = ok && prepareSchema(st, &isNew, error) && registerCommandTable(st, error);
  if (!ok) {
    closeState(st);
    return false;
  }
  if (created != nullptr) *created = isNew;
  return true;
}

bool openReaderState(ServerState &st, const ServerState &writer, std::string *error) {
  closeState(st);
  st.reader = true;
  st.statementTime = writer.statementTime;
  st.longAfter = writer.longAfter;
  st.maxWork = writer.maxWork;
  st.refusesSecretKeyTexts = writer.refusesSecretKeyTexts;
  st.loginWaitSeconds = writer.loginWaitSeconds;
  st.loginMaxKeys = writer.loginMaxKeys;
  st.longStatements = writer.longStatements;
  long long version = 0;
  bool ok = connect(st, writer.path, error) && schemaVersion(st.db, &version, error);
  if (ok && version != kSchemaVersion) {
    if (error != nullptr) *error = st.path + " is not at this server's schema version";
    ok = false;
  }
  ok = ok && registerCommandTable(st, error) &&
       execSql(st.db, "PRAGMA query_only = 1", error); /* a backstop to the routing */
  if (!ok) {
    closeState(st);
    return false;
  }
  st.readOnly = writer.readOnly;
  return true;
}

void closeState(ServerState &st) {
  st.statements.close();
  if (st.db != nullptr) sqlite3_close_v2(st.db);
  st.db = nullptr;
  st.path.clear();
  st.readOnly = false;
  st.sessions.clear();
}

bool foldLog(ServerState &st, std::string *error) {
  if (st.db == nullptr) return false;
  if (st.readOnly) return true; /* nothing of ours to fold */
  int rc =
      sqlite3_wal_checkpoint_v2(st.db, kStateSchema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  if (error != nullptr) {
    *error = "cannot fold the log into the database: " + std::string(sqlite3_errmsg(st.db));
  }
  return false;
}

bool resetState(ServerState &st, std::string *error) {
  if (st.db == nullptr) return false;
  Transaction txn(st.statements);
  if (!beginWrite(txn, error) || !dropStateTables(st.db, error) || !createAndSeed(st.db, error) ||
      !writeAudit(st, adminRecord("reset", ""), error) || !commitWrite(txn, error)) {
    return false;
  }
  foldUnlessBusy(st.db, kStateSchema);
  return true;
}

}  // namespace qexsrv
