#include "common/die_with_parent.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

ParentTie die_with_parent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return ParentTie::failed;
  // Checked after the request: a parent that ends between the two is seen
  // here, one that ends later sends the signal.
  if (::getppid() != parent) return ParentTie::parent_gone;
  return ParentTie::tied;
}
