// A child tied to its parent dies with it; one whose parent is already gone
// is told so. The child under test is a grandchild of the test: its parent
// is a middle process that the test ends.
#include "common/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the grandchild's tie gave, and whether it was gone within `wait`
// after its parent ended (its end of the pipe closes only when it dies).
struct Outcome {
  ParentTie tie;
  bool died_with_parent;
};

// What the grandchild tells: its number and its tie.
struct Told {
  pid_t pid;
  ParentTie tie;
};

Outcome tie_and_end_parent(bool own_parent, int wait_ms) {
  // The grandchild tells the test on `report` and its parent on `tied`;
  // `alive` reaches its end when the grandchild is gone.
  int report[2], tied[2], alive[2];
  EXPECT_EQ(::pipe(report), 0);
  EXPECT_EQ(::pipe(tied), 0);
  EXPECT_EQ(::pipe(alive), 0);
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t self = ::getpid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::close(report[0]);
      ::close(tied[0]);
      ::close(alive[0]);
      const Told told{::getpid(), die_with_parent(own_parent ? self : self + 1000000)};
      ssize_t ignored = ::write(report[1], &told, sizeof told);
      ignored = ::write(tied[1], "t", 1);
      (void)ignored;
      ::close(report[1]);
      ::close(tied[1]);
      ::pause();  // holds alive[1] until killed
      ::_exit(0);
    }
    // Ends once the grandchild has tied itself.
    ::close(report[0]);
    ::close(report[1]);
    ::close(tied[1]);
    ::close(alive[1]);
    char byte;
    ssize_t ignored = ::read(tied[0], &byte, 1);
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(tied[0]);
  ::close(tied[1]);
  ::close(alive[1]);
  Told told{-1, ParentTie::kFailed};
  EXPECT_EQ(::read(report[0], &told, sizeof told), static_cast<ssize_t>(sizeof told));
  ::close(report[0]);
  Outcome outcome{told.tie, false};
  int status = 0;
  ::waitpid(middle, &status, 0);
  pollfd p{alive[0], POLLIN, 0};
  char byte;
  outcome.died_with_parent = ::poll(&p, 1, wait_ms) == 1 && ::read(alive[0], &byte, 1) == 0;
  ::close(alive[0]);
  // One that outlived its parent is not left behind.
  if (!outcome.died_with_parent && told.pid > 0) ::kill(told.pid, SIGKILL);
  return outcome;
}

TEST(ChildProcess, TheChildEndsWithItsParent) {
  struct Case {
    const char* what;
    bool own_parent;
    ParentTie tie;
    bool died_with_parent;
  };
  const Case cases[] = {
      {"its own parent: tied, and killed when the parent ends", true, ParentTie::kTied, true},
      // As when the parent ended between the fork and the tie.
      {"another process's number: taken for a parent gone", false, ParentTie::kParentGone, true},
  };
  for (const auto& c : cases) {
    const Outcome outcome = tie_and_end_parent(c.own_parent, 5000);
    EXPECT_EQ(outcome.tie, c.tie) << c.what;
    EXPECT_EQ(outcome.died_with_parent, c.died_with_parent) << c.what;
  }
}

}  // namespace
