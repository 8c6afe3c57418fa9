/*
 * Derives scanner counts from processors and open files.
 */
#include "scanhost/job_limit.h"

#include <algorithm>

namespace {
constexpr rlim_t kDescriptorsPerScanner = 2;
constexpr int kScannersPerProcessor = 8;
}  // namespace

rlim_t file_limit_raise() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 1024;
  if (files.rlim_cur < files.rlim_max) {
    const rlim_t before = files.rlim_cur;
    files.rlim_cur = files.rlim_max;
    // When raising fails, the old soft limit still holds and is returned.
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return before;
  }
  return files.rlim_cur;
}

int jobs_cap(unsigned processors) {
  // Zero processors count as one, giving 8.
  return static_cast<int>(std::max(1u, processors)) * kScannersPerProcessor;
}

int scanners_alive_cap(rlim_t file_limit) {
  // 1024 files give 1024 / 2 / 2 = 256 scanners.
  const rlim_t cap = file_limit / 2 / kDescriptorsPerScanner;
  // Clamping first makes an unlimited file limit fit an int.
  return static_cast<int>(std::clamp<rlim_t>(cap, 1, 1 << 20));
}
