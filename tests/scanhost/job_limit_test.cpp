// How many scanners scanhost runs at once.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "scanhost/job_limit.h"

namespace {

TEST(ScanhostJobLimit, ScannersAtOnce) {
  // Eight working scanners per processor, at least one processor.
  EXPECT_EQ(jobs_cap(2), 16);
  EXPECT_EQ(jobs_cap(0), 8);
  // Two descriptors per living scanner, from half of the limit.
  EXPECT_EQ(scanners_alive_cap(1024), 256);
  EXPECT_EQ(scanners_alive_cap(64), 16);
  EXPECT_EQ(scanners_alive_cap(3), 1);
  EXPECT_EQ(scanners_alive_cap(RLIM_INFINITY), 1 << 20);
}

}  // namespace
