// Runs the audit with a chosen answer to the AVX2 question, so that tests can
// play a processor without it: audit_driver avx2|no-avx2 [arguments of hostaudit...]
#include <cstring>

#include "hostaudit/hostaudit_entry.h"

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  const bool has_avx2 = std::strcmp(argv[1], "avx2") == 0;
  return audit_run(argc - 1, argv + 1, has_avx2);
}
