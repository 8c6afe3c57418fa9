#pragma once
// A private folder that one suite's tests share, for fixtures built once.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

// Made when the suite first asks for it (in its SetUpTestSuite, as a rule)
// and removed with its contents when the suite ends.
template <typename Suite>
class SuiteFolder : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { folder_.reset(); }
  static const TempDir& folder() {
    if (!folder_) folder_ = std::make_unique<TempDir>();
    return *folder_;
  }
  static std::string root() { return folder().path().string(); }

 private:
  static inline std::unique_ptr<TempDir> folder_;
};
