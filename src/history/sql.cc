#include "history/sql.h"

namespace tovarix::sql {

Error errorOf(sqlite3* db, std::string_view what) {
  return Err(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

query::~query() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

namespace {
// Keeps the first failure: later binds go on, step reports it.
void note(int& first, int rc) {
  if (first == SQLITE_OK) first = rc;
}
}  // namespace

query& query::bind(std::int64_t v) {
  note(bindRc_, sqlite3_bind_int64(s_, next_++, v));
  return *this;
}

query& query::bind(std::string_view text) {
  note(bindRc_, sqlite3_bind_text64(s_, next_++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

query& query::blob(std::string_view bytes) {
  // A zero-length blob, not NULL: an empty list is a value.
  if (bytes.empty()) note(bindRc_, sqlite3_bind_zeroblob(s_, next_++, 0));
  else note(bindRc_, sqlite3_bind_blob64(s_, next_++, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

query& query::nanos(Nanos v) {
  if (v < 0) note(bindRc_, sqlite3_bind_null(s_, next_++));
  else note(bindRc_, sqlite3_bind_int64(s_, next_++, v));
  return *this;
}

query& query::ref(std::int64_t id) {
  if (id == 0) note(bindRc_, sqlite3_bind_null(s_, next_++));
  else note(bindRc_, sqlite3_bind_int64(s_, next_++, id));
  return *this;
}

Result<bool> query::step() {
  if (bindRc_ != SQLITE_OK) return Err(std::string("bind: ") + sqlite3_errstr(bindRc_));
  const int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return errorOf(db_, "step");
}

Status query::run() {
  for (;;) {
    auto row = step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

std::string query::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}

std::string_view query::blobAt(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string_view();
}

Status exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return {};
  std::string text = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return Err(text);
}

transaction::~transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status transaction::begin(bool write) {
  if (auto st = exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN"); !st) return st;
  open_ = true;
  return {};
}

Status transaction::commit() {
  if (auto st = exec(db_, "COMMIT"); !st) return st;
  open_ = false;
  return {};
}

}  // namespace tovarix::sql
