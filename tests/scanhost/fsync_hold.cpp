// Holds scanhost in the middle of writing its cache: fsync, which comes
// after the temporary file is written and before it is renamed, waits for
// ever, so that a test can kill the run exactly there.
#include <unistd.h>

extern "C" int fsync(int) {
  for (;;) pause();
}
