/*
** srvsql.cpp - RAII helpers over the SQLite C interface.
*/
#include "srvsql.h"

#include "srvstatements.h"

namespace qexsrv {

// Ties SQLite statements and transactions to C++ scopes, so that each path out of a scope releases
// them. A Stmt borrows a prepared copy from the StatementCache when one is free and otherwise
// prepares its own; its destructor gives back the one and finalizes the other. Transaction runs
// BEGIN, COMMIT and ROLLBACK through such Stmts. The cache must therefore be open before a
// transaction begins and must outlive the Stmts and Transactions that use it.
void StatementCache::open(sqlite3 *db) {
  close();
  db_ = db;
  entries_.reserve(sql::kRequestStatementCount + sql::kTransactionStatementCount);
  for (size_t i = 0; i < sql::kRequestStatementCount; ++i) {
    // Only the address of the text is stored and nothing is prepared yet; take() does that on
    // first use.
    entries_.push_back(Entry{sql::kRequestStatements[i], nullptr, false});
  }
  for (size_t i = 0; i < sql::kTransactionStatementCount; ++i) {
    entries_.push_back(Entry{sql::kTransactionStatements[i], nullptr, false});
  }
}

void StatementCache::close() {
  // Finalizing null does nothing, so entries that were never used need no test. A Stmt still
  // holding a copy would be left with a dangling pointer, so none may be alive here.
  for (Entry &e : entries_) sqlite3_finalize(e.stmt);
  entries_.clear();
  db_ = nullptr;
}

/* Found by the address of the text: only the texts of the statement list
** are kept, so no other string can stand for one of them. */
int StatementCache::take(const char *sql, sqlite3_stmt **out) {
  *out = nullptr;
  if (db_ == nullptr) return SQLITE_OK;
  for (Entry &e : entries_) {
    if (e.sql != sql) continue;
    // A second Stmt on the same text gets null and prepares its own, since sharing the copy would
    // disturb the rows the first is still stepping through.
    if (e.inUse) return SQLITE_OK;
    if (e.stmt == nullptr) {
      // The persistent flag tells SQLite that the statement will be kept for long, so it spares
      // its small pool of lookaside memory.
      int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &e.stmt, nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(e.stmt);
        // Back to null, so the next take() tries to prepare the text again.
        e.stmt = nullptr;
        return rc;
      }
    }
    e.inUse = true;
    *out = e.stmt;
    return SQLITE_OK;
  }
  return SQLITE_OK;
}

void StatementCache::give(sqlite3_stmt *stmt) {
  for (Entry &e : entries_) {
    // Callers must not pass null: it would match the first entry not yet prepared. Stmt sets
    // cache_ only together with a copy it really got.
    if (e.stmt != stmt) continue;
    sqlite3_reset(stmt);          /* its error, if any, was taken when it stepped */
    sqlite3_clear_bindings(stmt); /* no value of a request outlives it */
    e.inUse = false;
    return;
  }
}

Stmt::Stmt(sqlite3 *db, const char *sql) : db_(db) { prepare(sql); }

/* A text the cache does not keep, or whose copy is in use, is prepared
** here as any other. */
Stmt::Stmt(StatementCache &cache, const char *sql) : db_(cache.db()) {
  if (cache.take(sql, &stmt_) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_);
    return;
  }
  if (stmt_ != nullptr) {
    // Set only for a borrowed copy; the destructor chooses between give() and finalize by it.
    cache_ = &cache;
    return;
  }
  prepare(sql);
}

void Stmt::prepare(const char *sql) {
  // A closed cache ends up here too: its take() reports SQLITE_OK with no copy, and db_ is null.
  if (db_ == nullptr || sql == nullptr) {
    error_ = "no database or statement";
    return;
  }
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Stmt::~Stmt() {
  if (cache_ != nullptr) {
    cache_->give(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Stmt &Stmt::bind(int pos, const std::string &text) {
  if (stmt_ != nullptr) {
    // The length is passed, so zero bytes inside the text are kept; the overload for C strings
    // stops at the first one.
    sqlite3_bind_text(stmt_, pos, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  return *this;
}

Stmt &Stmt::bind(int pos, const char *text) {
  if (stmt_ != nullptr) {
    if (text == nullptr) {
      sqlite3_bind_null(stmt_, pos);
    } else {
      sqlite3_bind_text(stmt_, pos, text, -1, SQLITE_TRANSIENT);
    }
  }
  return *this;
}

Stmt &Stmt::bind(int pos, long long value) {
  if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, pos, value);
  return *this;
}

int Stmt::step() {
  // error_ is left alone, so the reason the prepare failed can still be read.
  if (stmt_ == nullptr) return SQLITE_MISUSE;
  int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) error_ = sqlite3_errmsg(db_);
  return rc;
}

bool Stmt::run() {
  int rc;
  while ((rc = step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

std::string Stmt::text(int col) const {
  if (stmt_ == nullptr) return std::string();
  // The text is fetched before its length, because this call may convert the value to UTF-8 and
  // sqlite3_column_bytes then counts the converted bytes.
  const unsigned char *t = sqlite3_column_text(stmt_, col);
  if (t == nullptr) return std::string();
  return std::string(reinterpret_cast<const char *>(t),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

bool Stmt::isNull(int col) const {
  return stmt_ == nullptr || sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

long long Stmt::integer(int col) const {
  return stmt_ == nullptr ? 0 : sqlite3_column_int64(stmt_, col);
}

bool execSql(sqlite3 *db, const char *sql, std::string *error) {
  char *msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // SQLite may fail without a message, as when memory runs out; the general text for the code
    // stands in.
    if (error != nullptr) *error = msg != nullptr ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

int Transaction::run(const char *sql) {
  Stmt s(statements_, sql);
  if (!s.ok()) {
    sqlite3 *db = statements_.db();
    // Stmt keeps only the text of an error, so the code is read from the connection before another
    // call can change it.
    int code = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_MISUSE;
    // A failed prepare must not come back as SQLITE_OK, or begin() would mark a transaction open
    // that never started.
    return code != SQLITE_OK ? code : SQLITE_ERROR;
  }
  int rc = s.step();
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

Transaction::~Transaction() { rollback(); }

void Transaction::rollback() {
  // The result is ignored: after some errors SQLite has already rolled back by itself, and
  // ROLLBACK then fails with nothing left to undo.
  if (open_) run(sql::kRollback);
  open_ = false;
}

int Transaction::begin(bool write) {
  if (open_ || statements_.db() == nullptr) return SQLITE_MISUSE;
  int rc = run(write ? sql::kBeginWrite : sql::kBegin);
  open_ = rc == SQLITE_OK;
  return rc;
}

int Transaction::commit() {
  if (!open_) return SQLITE_MISUSE;
  int rc = run(sql::kCommit);
  // A COMMIT that fails, with SQLITE_BUSY for instance, can leave the transaction open in SQLite;
  // without this the next BEGIN on the connection would fail. The caller still gets the code of
  // the COMMIT.
  if (rc != SQLITE_OK) run(sql::kRollback);
  open_ = false;
  return rc;
}

bool beginWrite(Transaction &txn, std::string *error) {
  int rc = txn.begin(true);
  if (rc == SQLITE_OK) return true;
  if (error != nullptr) *error = sqlite3_errstr(rc);
  return false;
}

bool commitWrite(Transaction &txn, std::string *error) {
  int rc = txn.commit();
  if (rc == SQLITE_OK) return true;
  if (error != nullptr) *error = sqlite3_errstr(rc);
  return false;
}

}  // namespace qexsrv
