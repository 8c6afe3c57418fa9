// The hold on an SQLite connection: how a database is opened, and the
// descriptors of its file, none closed while a connection holds that file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "scanhost/cache/sqlite_db.h"
#include "tests/support/posix_locks.h"
#include "tests/support/temp_dir.h"

namespace {

// How many POSIX locks this process holds on the file.
int locks_held(const std::string& path) {
  return static_cast<int>(posix_locks_held(::getpid(), path).size());
}

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// A database in WAL mode with one row.
void database_make(const std::string& path) {
  SqliteDb db(path, SqliteOpen::kCreate);
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL;CREATE TABLE t(x);INSERT INTO t VALUES(7)"))
      << db.error();
}

// The value of the row, read through `db`; 0 when it cannot be read.
std::int64_t row_read(SqliteDb& db) {
  SqliteStatement read(db.get(), "SELECT x FROM t");
  return read.step() == SQLITE_ROW ? read.column_int(0) : 0;
}

TEST(SqliteDb, ADescriptorOfAnOpenDatabaseIsClosedWithItsLastConnection) {
  const TempDir dir;
  const std::string path = dir.file("db.sqlite");
  database_make(path);
  // No connection holds the file: closed at once.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  sqlite_file_close(fd);
  EXPECT_FALSE(is_open(fd));
  {
    auto first = std::make_unique<SqliteDb>(path, SqliteOpen::kWrite);
    SqliteDb second(path, SqliteOpen::kRead);
    ASSERT_TRUE(first->ok() && second.ok());
    ASSERT_TRUE(first->exec("BEGIN"));
    ASSERT_EQ(row_read(*first), 7);  // a read transaction, with its locks
    const int locks = locks_held(path);
    EXPECT_GT(locks, 0);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    sqlite_file_close(fd);
    // Kept, and with it the connections' locks.
    EXPECT_TRUE(is_open(fd));
    EXPECT_EQ(locks_held(path), locks);
    ASSERT_TRUE(first->exec("COMMIT"));
    first.reset();
    EXPECT_TRUE(is_open(fd));
  }
  // The last connection closed: so is the descriptor.
  EXPECT_FALSE(is_open(fd));
}

TEST(SqliteDb, OpensForReadingOnlyAndWithoutLocksANameOfAnyCharacters) {
  const TempDir dir;
  // Characters that an SQLite URI gives a meaning to.
  const std::string path = dir.file("a?b#c%d \xE9.sqlite");
  database_make(path);
  ASSERT_FALSE(file_exists(path + "-wal"));
  {
    // Read without locks, and no log or index made beside it.
    SqliteDb db(path, SqliteOpen::kReadUnchanging);
    SqliteStatement read(db.get(), "SELECT x FROM t");
    ASSERT_EQ(read.step(), SQLITE_ROW);
    EXPECT_EQ(read.column_int(0), 7);
    EXPECT_EQ(locks_held(path), 0);
    EXPECT_FALSE(file_exists(path + "-wal"));
    EXPECT_FALSE(file_exists(path + "-shm"));
  }
  for (const SqliteOpen how : {SqliteOpen::kReadUnchanging, SqliteOpen::kRead}) {
    SqliteDb db(path, how);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(row_read(db), 7);
    EXPECT_FALSE(db.exec("INSERT INTO t VALUES(8)"));
    EXPECT_EQ(db.code() & 0xFF, SQLITE_READONLY);
  }
}

}  // namespace
