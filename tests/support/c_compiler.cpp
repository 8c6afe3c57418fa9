/*
 * Runs the configured C compiler and turns a timeout or a nonzero exit into a fatal test failure.
 */
#include "tests/support/c_compiler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/support/child_process.h"

void c_compile(const std::vector<std::string>& arguments, const std::string& folder) {
  std::vector<std::string> argv{C_COMPILER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The compiler must not inherit a sanitizer runtime from the test process.
  ChildProcess compiler(argv, {{"LD_PRELOAD", std::nullopt}}, folder);
  const ProcessResult result = compiler.wait(std::chrono::seconds(60));
  // A failed ASSERT returns from this function only; the calling test goes on unless it checks for
  // fatal failures.
  ASSERT_TRUE(result.finished) << "the C compiler did not end within 60 s";
  ASSERT_EQ(result.exit_status, 0) << result.err;
}
