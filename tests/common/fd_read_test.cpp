// Reading whole files from a descriptor: to the end or to the limit, files
// whose size fstat does not tell, and a read that fails; reading regular
// files only, by path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/fd_read.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ScanhostFdRead, ReadsToTheEndOrToTheLimit) {
  const TempDir dir;
  struct Case {
    const char* why;
    std::string content;
    std::size_t most;
    std::string text;
  };
  const Case cases[] = {
      {"a small file", "abc", 1000, "abc"},
      {"an empty file", "", 1000, ""},
      {"cut at the limit", "abcdef", 4, "abcd"},
      {"exactly the limit", "abcd", 4, "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int fd = ::open(dir.write("f", c.content).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text = "left over";
    EXPECT_TRUE(fd_read_all(fd, c.most, text));
    EXPECT_EQ(text, c.text);
    ::close(fd);
  }
}

TEST(ScanhostFdRead, FilesOfUnknownSizeAndFailures) {
  // A pipe has no size; what it carries is more than the first buffer, and
  // more than a pipe may hold (one page, here), so it is written while read.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const std::string sent(60000, 'p');
  ssize_t written = 0;
  std::thread writer([&] {
    written = ::write(fds[1], sent.data(), sent.size());
    ::close(fds[1]);
  });
  std::string text;
  EXPECT_TRUE(fd_read_all(fds[0], 1 << 20, text));
  writer.join();
  EXPECT_EQ(written, static_cast<ssize_t>(sent.size()));
  EXPECT_EQ(text, sent);
  ::close(fds[0]);

  // /proc gives its files' size as 0.
  const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(status, 0);
  EXPECT_TRUE(fd_read_all(status, 1 << 20, text));
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
  EXPECT_NE(text.find("\nPid:"), std::string::npos) << text;
  ::close(status);

  // A folder opens but cannot be read; nothing of the buffer is left.
  const int folder = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  errno = 0;
  EXPECT_FALSE(fd_read_all(folder, 1 << 20, text));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(text, "");
  ::close(folder);
}

TEST(ScanhostFdRead, RegularFilesOnly) {
  const TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* why;
    std::string path;
    bool ok;
    std::string text;
    std::string reason;  // when not ok
  };
  const Case cases[] = {
      {"a regular file, to the limit", dir.write("f", "abcdef"), true, "abcd", ""},
      {"no file", dir.file("missing"), false, "", ": No such file or directory"},
      {"a folder", dir.path().string(), false, "", " is not a regular file"},
      // Opening it does not wait for a writer.
      {"a FIFO", fifo, false, "", " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string text = "left over", reason;
    EXPECT_EQ(regular_file_read(c.path, 4, text, reason), c.ok);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
