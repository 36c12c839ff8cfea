/*
** floor.c - the least a warm run of the host program could cost: a static
** C program that runs, through the same SQLite, the statements that the
** embedded server ran in one such run, on a copy of the same database.
**
**   floor DATABASE SQLFILE
**
** SQLFILE holds the statements as bench/sqltrace.cpp records them (the
** ATTACH and journal-mode pragma among them), with @DB@ where the traced
** run named its database file; each @DB@ becomes DATABASE before it runs.  The
** connection is set up as the server sets up its own (server/src/srvdb.cpp):
** an in-memory main database named QEX, the state file attached, the log
** kept open past the close, the same limits and defences, SQLite's default
** sync on commit.  What the server adds on top (its guard, its LIKE, its
** command table) is its own work and stays out.
**
** Built with -static: no loader, no shared object, so the figure is what
** SQLite and the kernel need and nothing more.  Exits 0 when every
** statement ran, 1 otherwise, with SQLite's message on stderr.
*/
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sqlite3.h>

/* The same settings as the server's (server/src/srvlimits.h). */
#define FLOOR_MAIN_SCHEMA "QEX"
#define FLOOR_BUSY_TIMEOUT_MS 10000
#define FLOOR_MAX_VALUE_BYTES (1 << 20)
#define FLOOR_MAX_STATEMENT_BYTES (256 * 1024)
#define FLOOR_MAX_RESULT_COLUMNS 64
#define FLOOR_MAX_ATTACHED 1
#define FLOOR_MAX_LIKE_PATTERN_BYTES 50000
/* A trace of one run is a few kilobytes; anything larger is not one. */
#define FLOOR_MAX_SQL_BYTES (1 << 20)
#define FLOOR_MARKER "@DB@"

/* Reads the whole file into a NUL-terminated buffer, or NULL. */
static char *readAll(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  char *text = malloc(FLOOR_MAX_SQL_BYTES + 1);
  size_t n = text != NULL ? fread(text, 1, FLOOR_MAX_SQL_BYTES + 1, f) : 0;
  int bad = text == NULL || ferror(f) || n > FLOOR_MAX_SQL_BYTES;
  fclose(f);
  if (bad) {
    free(text);
    return NULL;
  }
  text[n] = '\0';
  return text;
}

/* The SQL with every FLOOR_MARKER replaced by the database's path, quoted
** as an SQL text's inside, or NULL. */
static char *withDatabase(const char *sql, const char *database) {
  char *quoted = sqlite3_mprintf("%q", database);
  if (quoted == NULL) return NULL;
  size_t markers = 0;
  for (const char *p = strstr(sql, FLOOR_MARKER); p != NULL; p = strstr(p + 1, FLOOR_MARKER))
    ++markers;
  size_t markerLen = strlen(FLOOR_MARKER), quotedLen = strlen(quoted);
  char *out = malloc(strlen(sql) + markers * quotedLen + 1);
  if (out != NULL) {
    char *w = out;
    const char *p = sql, *m;
    while ((m = strstr(p, FLOOR_MARKER)) != NULL) {
      memcpy(w, p, (size_t)(m - p));
      w += m - p;
      memcpy(w, quoted, quotedLen);
      w += quotedLen;
      p = m + markerLen;
    }
    strcpy(w, p);
  }
  sqlite3_free(quoted);
  return out;
}

static int configure(sqlite3 *db) {
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_MAINDBNAME, FLOOR_MAIN_SCHEMA) != SQLITE_OK) return 0;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, FLOOR_BUSY_TIMEOUT_MS);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, NULL);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, NULL);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, NULL);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, NULL);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, FLOOR_MAX_VALUE_BYTES);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, FLOOR_MAX_STATEMENT_BYTES);
  sqlite3_limit(db, SQLITE_LIMIT_COLUMN, FLOOR_MAX_RESULT_COLUMNS);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, FLOOR_MAX_ATTACHED);
  sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, FLOOR_MAX_LIKE_PATTERN_BYTES);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor DATABASE SQLFILE\n");
    return 2;
  }
  char *traced = readAll(argv[2]);
  char *sql = traced != NULL ? withDatabase(traced, argv[1]) : NULL;
  free(traced);
  if (sql == NULL) {
    fprintf(stderr, "floor: cannot read %s\n", argv[2]);
    return 1;
  }
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3 *db = NULL;
  int rc = sqlite3_open_v2(":memory:", &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, NULL);
  char *message = NULL;
  if (rc == SQLITE_OK && !configure(db)) rc = SQLITE_ERROR;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, NULL, NULL, &message);
  if (rc != SQLITE_OK) {
    fprintf(stderr, "floor: %s\n", message != NULL ? message : db != NULL ? sqlite3_errmsg(db) : "out of memory");
  }
  sqlite3_free(message);
  sqlite3_close_v2(db);
  free(sql);
  return rc == SQLITE_OK ? 0 : 1;
}
