#include "common/child_process.h"

#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

ParentTie die_with_parent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return ParentTie::kFailed;
  // Checked after the request: a parent that ends between the two is seen
  // here, one that ends later sends the signal.
  if (::getppid() != parent) return ParentTie::kParentGone;
  return ParentTie::kTied;
}

std::string signal_name(int signal_number) {
  const char* abbrev = sigabbrev_np(signal_number);
  return abbrev ? std::string("SIG") + abbrev : "SIG" + std::to_string(signal_number);
}
