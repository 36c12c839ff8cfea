/*
** sqltrace.cpp - records every SQL statement the embedded server runs, with
** its parameters in place, into the file QEX_SQL_TRACE_FILE names.
**
** Linked into a copy of the host program (qexcli_sqltrace) so that the
** statements are exactly those of a real run; scripts/bench.sh replays
** them in the sqlite3 shell as the floor a run is compared with.  The
** statements on the command table stay out: the shell does not have it.
**
** SQLite writes the values of a statement run from inside another one (the
** command table's own statements) only as "?N", so the binding calls are
** wrapped (-Wl,--wrap) and the values kept per statement to write them in.
*/
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include <sqlite3.h>

namespace {

/* Statements naming this, the server's command table, are not recorded. */
const char *const COMMAND_TABLE = "QEXDPLY";
/* How SQLite marks a trigger program, whose statement is recorded already. */
const char *const TRIGGER_MARK = "-- TRIGGER";
const char *const NULL_LITERAL = "NULL";

FILE *traceFile = nullptr;
/* The literal of each parameter bound, per statement. */
std::map<sqlite3_stmt *, std::map<int, std::string>> boundValues;

std::string textLiteral(const char *text, int length) {
  std::string literal = "'";
  size_t n = text == nullptr ? 0 : length < 0 ? strlen(text) : static_cast<size_t>(length);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\'') literal += '\'';
    literal += text[i];
  }
  return literal + "'";
}

/* The statement's text with every ?N outside quotes replaced by its value. */
std::string withValues(sqlite3_stmt *statement) {
  const char *sql = sqlite3_sql(statement);
  std::string out;
  const std::map<int, std::string> &values = boundValues[statement];
  char quote = 0;
  for (const char *p = sql != nullptr ? sql : ""; *p != '\0'; ++p) {
    if (quote != 0) {
      if (*p == quote) quote = 0;
      out += *p;
    } else if (*p == '\'' || *p == '"') {
      quote = *p;
      out += *p;
    } else if (*p == '?') {
      char *end = nullptr;
      long index = strtol(p + 1, &end, 10);
      auto found = values.find(static_cast<int>(index));
      out += found != values.end() ? found->second : NULL_LITERAL;
      p = end - 1;
    } else {
      out += *p;
    }
  }
  return out;
}

int recordStatement(unsigned kind, void *, void *statement, void *text) {
  if (kind != SQLITE_TRACE_STMT || traceFile == nullptr) return 0;
  const char *sql = static_cast<const char *>(text);
  if (sql == nullptr || strncmp(sql, TRIGGER_MARK, strlen(TRIGGER_MARK)) == 0 ||
      strstr(sql, COMMAND_TABLE) != nullptr) {
    return 0;
  }
  fprintf(traceFile, "%s;\n", withValues(static_cast<sqlite3_stmt *>(statement)).c_str());
  return 0;
}

int traceConnection(sqlite3 *db, const char **, const sqlite3_api_routines *) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, recordStatement, nullptr);
  return SQLITE_OK;
}

__attribute__((constructor)) void startTracing() {
  const char *path = getenv("QEX_SQL_TRACE_FILE");
  if (path == nullptr || path[0] == '\0') return;
  traceFile = fopen(path, "w");
  if (traceFile == nullptr) return;
  sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(traceConnection));
}

__attribute__((destructor)) void stopTracing() {
  if (traceFile != nullptr) fclose(traceFile);
  traceFile = nullptr;
}

}  // namespace

/* ---- the wrapped binding calls ---- */

extern "C" {
int __real_sqlite3_bind_text(sqlite3_stmt *, int, const char *, int, void (*)(void *));
int __real_sqlite3_bind_int64(sqlite3_stmt *, int, sqlite3_int64);
int __real_sqlite3_bind_null(sqlite3_stmt *, int);

int __wrap_sqlite3_bind_text(sqlite3_stmt *s, int i, const char *text, int n, void (*d)(void *)) {
  boundValues[s][i] = text != nullptr ? textLiteral(text, n) : NULL_LITERAL;
  return __real_sqlite3_bind_text(s, i, text, n, d);
}

int __wrap_sqlite3_bind_int64(sqlite3_stmt *s, int i, sqlite3_int64 value) {
  boundValues[s][i] = std::to_string(value);
  return __real_sqlite3_bind_int64(s, i, value);
}

int __wrap_sqlite3_bind_null(sqlite3_stmt *s, int i) {
  boundValues[s][i] = NULL_LITERAL;
  return __real_sqlite3_bind_null(s, i);
}
}
