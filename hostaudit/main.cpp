/*
 * Passes the arguments and whether the CPU supports AVX2 to audit_run, whose result becomes the
 * exit status.
 */
#include "hostaudit/audit_entry.h"

int main(int argc, char* argv[]) {
  return audit_run(argc, argv, __builtin_cpu_supports("avx2"));
}
