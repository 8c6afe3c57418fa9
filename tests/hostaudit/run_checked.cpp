#include "run_checked.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

ProcessResult run_checked(const std::vector<std::string>& argv, const EnvChanges& env) {
  ProcessResult result = run_process(argv, env, std::chrono::seconds(60));
  EXPECT_TRUE(result.finished) << argv[0] << " did not end within 60 s";
  return result;
}

void compile_c(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{C_COMPILER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The compiler must not inherit a sanitizer runtime from the test process.
  ProcessResult result = run_checked(argv, {{"LD_PRELOAD", std::nullopt}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
}
