#include "scanhost/cache/sqlite_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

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

namespace {

// The database files that connections of this process have open, with the
// descriptors of them that wait for those connections to close.
struct HeldFile {
  int connections = 0;
  std::vector<int> waiting;
};

std::mutex& held_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::map<std::pair<dev_t, ino_t>, HeldFile>& held_files() {
  static auto* files = new std::map<std::pair<dev_t, ino_t>, HeldFile>;
  return *files;
}

// The name as an SQLite URI, so that parameters may follow: the characters
// that a URI gives a meaning to, escaped.
std::string uri_of(const std::string& path) {
  std::string uri = path.empty() || path[0] != '/' ? "file:" : "file://";
  for (const unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri;
}

}  // namespace

SqliteDb::SqliteDb(const std::string& path, SqliteOpen how) {
  int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  std::string name = path;
  switch (how) {
    case SqliteOpen::kCreate:
      flags |= SQLITE_OPEN_CREATE;
      [[fallthrough]];
    case SqliteOpen::kWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case SqliteOpen::kRead:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case SqliteOpen::kReadUnchanging:
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = uri_of(path) + "?immutable=1";
      break;
  }
  code_ = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (code_ != SQLITE_OK) {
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
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
    counted_ = true;
    const std::lock_guard<std::mutex> hold(held_mutex());
    ++held_files()[{device_, inode_}].connections;
  }
}

SqliteDb::~SqliteDb() {
  // A connection that would not close keeps its locks, and the descriptors
  // that wait for it stay open.
  if (sqlite3_close(db_) != SQLITE_OK || !counted_) return;
  std::vector<int> waiting;
  {
    const std::lock_guard<std::mutex> hold(held_mutex());
    auto& files = held_files();
    const auto file = files.find({device_, inode_});
    if (file == files.end() || --file->second.connections > 0) return;
    waiting = std::move(file->second.waiting);
    files.erase(file);
  }
  for (const int fd : waiting) ::close(fd);
}

void sqlite_file_close(int fd) {
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    const std::lock_guard<std::mutex> hold(held_mutex());
    auto& files = held_files();
    const auto file = files.find({st.st_dev, st.st_ino});
    if (file != files.end() && file->second.connections > 0) {
      file->second.waiting.push_back(fd);
      return;
    }
  }
  ::close(fd);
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
