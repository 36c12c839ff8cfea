/*
** srvsql.h - small RAII helpers over the SQLite C interface used by the
** server's own (trusted) statements.
*/
#ifndef SRVSQL_H
#define SRVSQL_H

#include <sqlite3.h>

#include <string>
#include <vector>

namespace qexsrv {

/* The connection's prepared copies of the statements it runs for requests
** (sql::kRequestStatements and sql::kTransactionStatements): each is prepared the first time it is used
** and kept, reset between uses, until the connection closes.  Preparing
** costs far more than running any of them.  A cache belongs to one
** connection and, like it, serves one thread at a time. */
class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache() { close(); }
  StatementCache(const StatementCache &) = delete;
  StatementCache &operator=(const StatementCache &) = delete;

  /* Serves db from now on; must be closed before db is. */
  void open(sqlite3 *db);
  /* Finalizes every copy. */
  void close();
  sqlite3 *db() const { return db_; }

  /* SQLITE_OK and the copy of sql, marked in use; *out stays null when sql
  ** is not a request statement or its copy is in use (the caller then
  ** prepares its own).  Another code when sql does not prepare. */
  int take(const char *sql, sqlite3_stmt **out);
  /* Resets a copy that take() handed out and forgets its bindings. */
  void give(sqlite3_stmt *stmt);

 private:
  struct Entry {
    const char *sql;
    sqlite3_stmt *stmt;
    bool inUse;
  };
  sqlite3 *db_ = nullptr;
  std::vector<Entry> entries_;
};

/* A prepared statement that finalizes itself, or a request statement
** borrowed from the connection's cache and given back.  ok() is false when
** the text did not prepare; error() then says why. */
class Stmt {
 public:
  Stmt(sqlite3 *db, const char *sql);
  Stmt(StatementCache &cache, const char *sql);
  ~Stmt();
  Stmt(const Stmt &) = delete;
  Stmt &operator=(const Stmt &) = delete;

  bool ok() const { return stmt_ != nullptr; }
  const std::string &error() const { return error_; }

  /* Binding positions count from 1.  Texts are copied by SQLite. */
  Stmt &bind(int pos, const std::string &text);
  Stmt &bind(int pos, const char *text); /* NULL binds SQL NULL */
  Stmt &bind(int pos, long long value);

  /* SQLITE_ROW, SQLITE_DONE or an error code; error() is filled on error. */
  int step();
  /* Runs to completion; true on SQLITE_DONE. */
  bool run();

  /* Column access of the current row; a NULL text reads as "". */
  std::string text(int col) const;
  bool isNull(int col) const;
  long long integer(int col) const;

  sqlite3_stmt *raw() const { return stmt_; }

 private:
  void prepare(const char *sql);

  sqlite3 *db_;
  StatementCache *cache_ = nullptr; /* set while stmt_ is the cache's */
  sqlite3_stmt *stmt_ = nullptr;
  std::string error_;
};

/* Runs one or more statements without results; false and a reason on error. */
bool execSql(sqlite3 *db, const char *sql, std::string *error);

/* The transaction of one request or one administrative change.  A writer
** takes the write lock when it begins, so the busy timeout applies there
** and never to a read that would upgrade later.  Rolls back unless
** committed. */
class Transaction {
 public:
  explicit Transaction(StatementCache &statements) : statements_(statements) {}
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

  /* SQLITE_OK, or the (extended) code of the failed BEGIN. */
  int begin(bool write);
  /* SQLITE_OK, or the code of the failed COMMIT (then rolled back). */
  int commit();
  /* Ends the transaction now, keeping nothing; nothing when none is open. */
  void rollback();
  bool open() const { return open_; }

 private:
  /* SQLITE_OK, or the (extended) code the statement failed with. */
  int run(const char *sql);

  StatementCache &statements_;
  bool open_ = false;
};

/* begin(true) and commit() as one status for administrative changes. */
bool beginWrite(Transaction &txn, std::string *error);
bool commitWrite(Transaction &txn, std::string *error);

}  // namespace qexsrv

#endif /* SRVSQL_H */
