/*
** srvguard.cpp - the authorizer, time budget and result bounds that every
** client statement runs under.  The server's own statements inside a
** client statement (the command table) are marked trusted and pass.
*/
#include "srvguard.h"

#include <ctype.h>
#include <sched.h>
#include <strings.h>

#include <memory>

#include "srvhostindex.h"
#include "srvlimits.h"
#include "srvrights.h"
#include "srvschema.h"

namespace qexsrv {

namespace {

/* Functions a client may call: plain text and aggregate helpers. */
const char *const kClientFunctions[] = {
    "like",  "lower", "upper",   "length",   "substr", "substring", "trim",   "ltrim",
    "rtrim", "instr", "replace", "coalesce", "ifnull", "nullif",    "iif",    "count",
    "min",   "max",   "sum",     "total",    "avg",    "abs",       "typeof",
};

struct PublishedTable {
  const char *schema;
  const char *table;
};

const PublishedTable kClientTables[] = {
    {kStateSchema, kNodeTable},
    {kCommandSchema, kCommandTable},
};

bool sameName(const char *a, const char *b) {
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

bool clientMayRead(const char *table, const char *schema) {
  for (const PublishedTable &t : kClientTables) {
    if (sameName(schema, t.schema) && sameName(table, t.table)) return true;
  }
  return false;
}

bool isCommandTable(const char *table, const char *schema) {
  return sameName(schema, kCommandSchema) && sameName(table, kCommandTable);
}

bool clientMayCall(const char *function) {
  for (const char *f : kClientFunctions) {
    if (sameName(function, f)) return true;
  }
  return false;
}

int authorize(void *arg, int action, const char *a3, const char *a4, const char *schema,
              const char *) {
  ServerState *st = static_cast<ServerState *>(arg);
  if (st == nullptr) return SQLITE_DENY;
  if (!st->clientActive || st->trustedDepth > 0) return SQLITE_OK;
  switch (action) {
    case SQLITE_SELECT: return SQLITE_OK;
    case SQLITE_READ:
      if (!clientMayRead(a3, schema)) return SQLITE_DENY;
      if (isCommandTable(a3, schema)) {
        st->readsCommands = true;
      } else {
        st->readsNodes = true;
      }
      return SQLITE_OK;
    case SQLITE_FUNCTION: return clientMayCall(a4) ? SQLITE_OK : SQLITE_DENY;
    default: return SQLITE_DENY;
  }
}

int progress(void *arg) {
  ServerState *st = static_cast<ServerState *>(arg);
  if (st == nullptr) return 1;
  if (!st->charge(kProgressInterval)) return 1;
  /* A long statement gives way to the short ones waiting for a core. */
  if (st->holdsLongPlace) sched_yield();
  return 0;
}

/* Puts the guard in force for the lifetime of one client statement. */
class ClientScope {
 public:
  explicit ClientScope(ServerState &st) : st_(st) {
    st_.clientActive = true;
    st_.work = 0;
    st_.readsCommands = false;
    st_.readsNodes = false;
    st_.refusedLong = false;
    st_.holdsLongPlace = false;
    st_.startClock(); /* not the last statement's deadline while this one is prepared */
    sqlite3_progress_handler(st_.db, kProgressInterval, progress, &st_);
  }
  ~ClientScope() {
    sqlite3_progress_handler(st_.db, 0, nullptr, nullptr);
    st_.endLong();
    st_.clientActive = false;
  }
  ClientScope(const ClientScope &) = delete;
  ClientScope &operator=(const ClientScope &) = delete;

 private:
  ServerState &st_;
};

struct StmtFree {
  void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};

/* The first word of the text, ignoring leading blanks, is SELECT. */
bool startsWithSelect(const std::string &sql) {
  static const char kSelect[] = "SELECT";
  const size_t n = sizeof(kSelect) - 1;
  size_t i = 0;
  while (i < sql.size() && isspace(static_cast<unsigned char>(sql[i]))) ++i;
  if (sql.size() - i < n || strncasecmp(sql.data() + i, kSelect, n) != 0) return false;
  return i + n == sql.size() || !isalnum(static_cast<unsigned char>(sql[i + n]));
}

bool onlySpace(const char *p, const char *end) {
  for (; p < end; ++p) {
    if (!isspace(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

RunStatus refused(std::string *why, const std::string &text) {
  if (why != nullptr) *why = text;
  return RunStatus::kRefused;
}

/* Step errors caused by the statement are the client's; the rest ours. */
RunStatus stepFailure(const ServerState &st, int rc, std::string *why) {
  if (why != nullptr) *why = sqlite3_errmsg(st.db);
  if (st.refusedLong) {
    if (why != nullptr) *why = kTooManyLongText;
    return RunStatus::kTooMany;
  }
  int primary = rc & 0xff;
  if (primary == SQLITE_INTERRUPT) {
    if (why != nullptr) *why = kTooLongText;
    return RunStatus::kRefused;
  }
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return RunStatus::kBusy;
  if (primary == SQLITE_READONLY) return RunStatus::kReadOnly;
  if (primary == SQLITE_FULL) return RunStatus::kFull;
  if (primary == SQLITE_NOMEM || primary == SQLITE_IOERR || primary == SQLITE_CORRUPT ||
      primary == SQLITE_CANTOPEN) {
    return RunStatus::kFailed;
  }
  return RunStatus::kRefused;
}

/* A request that runs commands is a writer from its first step.  On a
** database that cannot be written it only reads: the command table refuses
** each command that would write, and lets the readings run. */
RunStatus beginRequest(ServerState &st, Transaction *txn, std::string *why) {
  if (st.readsCommands && st.reader) return RunStatus::kWriter;
  const bool write = st.readsCommands && !st.readOnly;
  int rc;
  {
    TrustedScope trusted(st);
    rc = txn->begin(write);
  }
  return rc == SQLITE_OK ? RunStatus::kOk : stepFailure(st, rc, why);
}

/* Reading the nodes needs the read right as it stands in this transaction;
** each command of the command table judges its own. */
RunStatus judgeReading(ServerState &st, std::string *why) {
  if (!st.readsNodes) return RunStatus::kOk;
  unsigned rights = kRightNone;
  {
    TrustedScope trusted(st);
    if (!userRights(st, st.user, &rights, why)) return RunStatus::kFailed;
  }
  if ((rights & kRightRead) != 0) return RunStatus::kOk;
  st.outcome = kOutcomeRefused;
  st.missingRight |= kRightRead;
  return refused(why, lacksRight(st.user, kRightRead));
}

/* Adds the current row; returns the bytes of text it holds. */
size_t takeRow(sqlite3_stmt *stmt, int ncol, ResultTable *table) {
  size_t bytes = 0;
  for (int c = 0; c < ncol; ++c) {
    Cell cell;
    if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
      cell.null = true;
    } else {
      const unsigned char *t = sqlite3_column_text(stmt, c);
      if (t != nullptr) {
        cell.text.assign(reinterpret_cast<const char *>(t),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
      }
    }
    bytes += cell.text.size();
    table->cells.push_back(std::move(cell));
  }
  ++table->rows;
  return bytes;
}

}  // namespace

void installGuard(ServerState &st) {
  if (st.db != nullptr) sqlite3_set_authorizer(st.db, authorize, &st);
}

RunStatus runClientStatement(ServerState &st, const std::string &sql, Transaction *txn,
                             ResultTable *table, std::string *why) {
  if (st.db == nullptr || txn == nullptr || table == nullptr) return RunStatus::kFailed;
  if (sql.size() > static_cast<size_t>(kMaxStatementBytes))
    return refused(why, "statement too long");
  *table = ResultTable();
  ClientScope scope(st);
  sqlite3_stmt *raw = nullptr;
  const char *tail = nullptr;
  /* A host-name lookup goes through the index; should its narrowed form
  ** not prepare (a HOSTADDR of no node table), the text runs as sent. */
  const std::string indexed = withHostNameIndex(sql);
  const std::string *prepared = indexed.empty() ? &sql : &indexed;
  int rc = sqlite3_prepare_v2(st.db, prepared->data(), static_cast<int>(prepared->size()), &raw,
                              &tail);
  if (rc != SQLITE_OK && prepared != &sql) {
    sqlite3_finalize(raw);
    raw = nullptr;
    prepared = &sql;
    rc = sqlite3_prepare_v2(st.db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  }
  std::unique_ptr<sqlite3_stmt, StmtFree> stmt(raw);
  if (rc != SQLITE_OK) {
    return (rc & 0xff) == SQLITE_NOMEM ? RunStatus::kFailed : refused(why, sqlite3_errmsg(st.db));
  }
  if (!stmt) return refused(why, "no statement");
  if (tail != nullptr && !onlySpace(tail, prepared->data() + prepared->size())) {
    return refused(why, "only one statement is accepted");
  }
  /* The authorizer already refused anything else; these are a backstop. */
  if (!startsWithSelect(sql) || !sqlite3_stmt_readonly(stmt.get()) ||
      sqlite3_stmt_isexplain(stmt.get()) != 0)
    return refused(why, "only SELECT is accepted");
  int ncol = sqlite3_column_count(stmt.get());
  if (ncol <= 0) return refused(why, "only SELECT is accepted");
  /* Every value of a row goes out under its column's name. */
  size_t namesPerRow = 0;
  for (int c = 0; c < ncol; ++c) {
    const char *name = sqlite3_column_name(stmt.get(), c);
    if (name == nullptr) return RunStatus::kFailed;
    table->columns.emplace_back(name);
    namesPerRow += table->columns.back().size();
  }
  RunStatus begun = beginRequest(st, txn, why);
  if (begun == RunStatus::kOk) begun = judgeReading(st, why);
  if (begun != RunStatus::kOk) return begun;
  st.startClock();
  /* Bounded as it grows: no answer too large to send is ever held whole. */
  size_t bytes = 0;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (table->rows >= static_cast<size_t>(kMaxResultRows)) {
      return refused(why, "result has more than " + std::to_string(kMaxResultRows) + " rows");
    }
    bytes += namesPerRow + takeRow(stmt.get(), ncol, table);
    if (bytes > kMaxResponseBytes) return refused(why, kResultTooLargeText);
  }
  if (rc != SQLITE_DONE) return stepFailure(st, rc, why);
  return RunStatus::kOk;
}

}  // namespace qexsrv
