/*
 * Runs a program through process_run with a 60-second limit; a timeout fails the test but still
 * returns the result.
 */
#include "tests/hostaudit/run_checked.h"

#include <gtest/gtest.h>

#include <chrono>

ProcessResult run_checked(const std::vector<std::string>& argv, const EnvChanges& env) {
  ProcessResult result = process_run(argv, env, std::chrono::seconds(60));
  EXPECT_TRUE(result.finished) << argv[0] << " did not end within 60 s";
  return result;
}
