// Holds scanhost in the middle of writing its cache: the first flush (of a
// new database before it is renamed into place, or of a checkpoint that
// copies the log into the database) waits for ever, so that a test can kill
// the run exactly there. With FSYNC_HOLD_MARK set, that file is made first,
// to tell the test that the hold has begun.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

[[noreturn]] void hold() {
  if (const char* mark = ::getenv("FSYNC_HOLD_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  for (;;) pause();
}

}  // namespace

extern "C" int fsync(int) {
  hold();
}

// SQLite flushes its files with this one.
extern "C" int fdatasync(int) {
  hold();
}
