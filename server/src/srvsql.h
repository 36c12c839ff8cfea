/*
** srvsql.h - small RAII helpers over the SQLite C interface used by the
** server's own (trusted) statements.
*/
#ifndef SRVSQL_H
#define SRVSQL_H

#include <sqlite3.h>

#include <string>

namespace qexsrv {

/* A prepared statement that finalizes itself.  ok() is false when the
** text did not prepare; error() then says why. */
class Stmt {
 public:
  Stmt(sqlite3 *db, const char *sql);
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
  sqlite3 *db_;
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
  explicit Transaction(sqlite3 *db) : db_(db) {}
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

  /* SQLITE_OK, or the (extended) code of the failed BEGIN. */
  int begin(bool write);
  /* SQLITE_OK, or the code of the failed COMMIT (then rolled back). */
  int commit();
  bool open() const { return open_; }

 private:
  sqlite3 *db_;
  bool open_ = false;
};

/* begin(true) and commit() as one status for administrative changes. */
bool beginWrite(Transaction &txn, std::string *error);
bool commitWrite(Transaction &txn, std::string *error);

}  // namespace qexsrv

#endif /* SRVSQL_H */
