#pragma once
// A thin hold on an SQLite connection and its statements: closed and
// finalized on scope exit, each failure with SQLite's own words.

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  void bind_text(int index, const std::string& text);
  void bind_blob(int index, const std::string& bytes);
  void bind_int(int index, std::int64_t number);
  void bind_double(int index, double number);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Ready to run again with new values.
  void reset();
  std::string column_bytes(int index) const;
  // The same into `out`, whose memory is reused.
  void column_bytes_to(int index, std::string& out) const;
  std::int64_t column_int(int index) const;
  double column_double(int index) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// How a database is opened.
enum class SqliteOpen {
  kWrite,   // for reading and writing, an existing file
  kCreate,  // the same, a missing file made
  kRead,    // for reading only, with the locks that let others write meanwhile
  // For reading only a file that no run can write meanwhile (it cannot be
  // written, and has no log beside it): without the locks and log, which a
  // folder that cannot be written could not hold (SQLite's immutable).
  kReadUnchanging,
};

class SqliteDb {
 public:
  // Opens the database at `path` (never through a symbolic link).
  SqliteDb(const std::string& path, SqliteOpen how);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  bool ok() const { return db_ != nullptr && code_ == SQLITE_OK; }
  sqlite3* get() const { return db_; }
  // The code and words of the last failure (of open or exec).
  int code() const { return code_; }
  const std::string& error() const { return error_; }

  // Runs statements without results. False on failure, with code() set.
  bool exec(const char* sql);
  // Whether a statement run on this connection succeeded; notes its failure.
  bool check(int code);

 private:
  sqlite3* db_ = nullptr;
  int code_ = SQLITE_OK;
  std::string error_;
  bool counted_ = false;  // among the connections sqlite_file_close waits for
  dev_t device_ = 0;      // the file's, when counted
  ino_t inode_ = 0;
};

// Closes a descriptor of a database file: at once, unless a connection of
// this process has that file open; then when the last such connection
// closes. Closing any descriptor of a file drops every POSIX lock that the
// process holds on it, SQLite's included: another process would then take
// this one's connection for gone, and delete the log under it.
void sqlite_file_close(int fd);
