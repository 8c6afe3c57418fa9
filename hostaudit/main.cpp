#include "common/program_info.h"
#include "hostaudit/hostaudit_entry.h"

namespace {

constexpr char kUsage[] =
    "Usage: hostaudit HOST-EXECUTABLE [--no-gui]\n"
    "       hostaudit HOST-EXECUTABLE --json\n"
    "Checks, before the host application starts, that this system provides what\n"
    "it needs: the libraries HOST-EXECUTABLE names and a fixed list of others,\n"
    "three programs and AVX2. When something is missing, says what to install,\n"
    "on standard error and in a dialog or a window of its own.\n"
    "\n"
    "  --no-gui   write the message to standard error only\n"
    "  --json     show nothing; print the findings as one JSON document\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when nothing is missing or the message went to standard error\n"
    "only, 1 when it went on to a dialog or window; with --json 0, 1 when\n"
    "something is missing, 2 when the executable cannot be read. See hostaudit(1).\n";

}  // namespace

int main(int argc, char* argv[]) {
  if (const auto status = program_info_answer(argc, argv, "hostaudit", kUsage)) return *status;
  return audit_run(argc, argv, __builtin_cpu_supports("avx2"));
}
