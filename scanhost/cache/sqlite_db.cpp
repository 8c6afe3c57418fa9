/*
 * Wraps SQLite's C calls so that handles are released by destructors and failures stay readable
 * after the call. A statement is prepared on construction, then bound, stepped and read by column,
 * and reset before another run. The connection passes result codes through check, which keeps the
 * code and message of the latest failure.
 */
#include "scanhost/cache/sqlite_db.h"

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(statement_);
}

void SqliteStatement::bind_text(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may go away before the step. Parameter
  // indexes start at 1, column indexes at 0.
  sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

void SqliteStatement::bind_blob(int index, const std::string& bytes) {
  sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
}

void SqliteStatement::bind_int(int index, std::int64_t number) {
  sqlite3_bind_int64(statement_, index, number);
}

void SqliteStatement::bind_double(int index, double number) {
  sqlite3_bind_double(statement_, index, number);
}

int SqliteStatement::step() {
  return statement_ ? sqlite3_step(statement_) : SQLITE_MISUSE;
}

void SqliteStatement::reset() {
  sqlite3_reset(statement_);
  // sqlite3_reset keeps the bound values; without this, a parameter not bound again would carry
  // over from the last run.
  sqlite3_clear_bindings(statement_);
}

std::string SqliteStatement::column_bytes(int index) const {
  std::string bytes;
  column_bytes_to(index, bytes);
  return bytes;
}

void SqliteStatement::column_bytes_to(int index, std::string& out) const {
  // A text or a blob alike, as its bytes.
  const void* bytes = sqlite3_column_blob(statement_, index);
  const int size = sqlite3_column_bytes(statement_, index);
  // The pointer is null for NULL and for an empty blob, so both read as an empty string.
  if (bytes) {
    out.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
  } else {
    out.clear();
  }
}

std::int64_t SqliteStatement::column_int(int index) const {
  return sqlite3_column_int64(statement_, index);
}

double SqliteStatement::column_double(int index) const {
  return sqlite3_column_double(statement_, index);
}

SqliteDb::SqliteDb(const std::string& path, bool create) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX |
                    (create ? SQLITE_OPEN_CREATE : 0);
  code_ = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code_ != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and needs closing; the
    // message is copied first.
    error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code_);
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // The file is the user's, but damage must not make it run anything.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}

SqliteDb::~SqliteDb() {
  // Statements must be gone by now: sqlite3_close refuses while one is still unfinalized.
  sqlite3_close(db_);
}

bool SqliteDb::exec(const char* sql) {
  if (!db_) return false;
  return check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

bool SqliteDb::check(int code) {
  if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return true;
  // Success never clears this, so ok() stays false after one failure.
  code_ = code;
  error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  return false;
}
