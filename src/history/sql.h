#pragma once
// The store's one way into SQLite: the owners of its handles, statements
// whose every value is bound, and SQLite's codes turned into error texts
// at the call. Only the history's own files include it.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/deleter.h"
#include "core/result.h"

namespace tovarix::sql {

using DbPtr = std::unique_ptr<sqlite3, Deleter<sqlite3_close_v2>>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, Deleter<sqlite3_finalize>>;

/// "what: SQLite's message".
Error errorOf(sqlite3* db, std::string_view what);

/// A prepared statement in use: values bound in order from the first
/// parameter, columns read by index; reset and unbound when it goes.
class query {
 public:
  query(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  query(const query&) = delete;
  query& operator=(const query&) = delete;
  ~query();

  query& bind(std::int64_t v);
  query& bind(std::string_view text);
  query& blob(std::string_view bytes);
  /// Negative values (no value) as NULL.
  query& nanos(Nanos v);
  /// NULL when id is 0 (no text).
  query& ref(std::int64_t id);

  /// true: a row is ready; false: done.
  Result<bool> step();
  /// Steps to the end, rows ignored.
  Status run();

  std::int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
  /// NULL as -1.
  Nanos nanosAt(int col) const { return isNull(col) ? -1 : integer(col); }
  bool isNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
  std::string text(int col) const;
  std::string_view blobAt(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* s_;
  int next_ = 1;
  int bindRc_ = SQLITE_OK;  // the first failed bind, reported by step
};

/// Runs statements that take no values (the schema, pragmas, BEGIN/COMMIT).
Status exec(sqlite3* db, const char* sql);

/// A transaction that rolls back unless committed.
class transaction {
 public:
  explicit transaction(sqlite3* db) : db_(db) {}
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;
  ~transaction();
  /// BEGIN IMMEDIATE (writers) or BEGIN (a read snapshot).
  Status begin(bool write);
  Status commit();

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace tovarix::sql
