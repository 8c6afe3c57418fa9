#include "hostaudit/program_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostaudit/open_libraries.h"
#include "tests/support/env_changes.h"
#include "tests/support/temp_dir.h"

namespace {

// The real shell, with PATH pointing at a folder of stand-in programs,
// restored afterwards.
class ProgramSearchPath : public ::testing::Test {
 protected:
  std::string stand_in(const std::string& name) {
    return dir_.write(name, "#!/bin/sh\nexit 0\n", std::filesystem::perms::owner_all);
  }
  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.path().string()};
};

// One shell for every name answers each as a shell of its own does.
TEST_F(ProgramSearchPath, AnswersAsAShellOfItsOwn) {
  const std::string standin = stand_in("velmor-standin");
  dir_.write("velmor-plain", "not a program\n");
  const struct {
    std::string name;
    std::optional<std::string> path;
  } cases[] = {
      {"velmor-absent", std::nullopt},
      {"velmor-standin", standin},
      {"velmor-plain", std::nullopt},  // not executable
      {standin, standin},
      {dir_.file("velmor-absent"), std::nullopt},
      {"printf", "printf"},  // the shell's own
      {"velmor-standin", standin},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  ProgramSearch search(names);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search.path(c.name), c.path);
    EXPECT_EQ(program_path(c.name), c.path);
  }
}

TEST_F(ProgramSearchPath, ANameNotGivenIsAskedOfAShellOfItsOwn) {
  const std::string standin = stand_in("velmor-standin");
  ProgramSearch search({"velmor-absent"});
  EXPECT_EQ(search.path("velmor-absent"), std::nullopt);
  EXPECT_EQ(search.path("velmor-standin"), standin);
}

// The loading child is forked while the shell runs and outlives it: the
// answers still end when the shell does, not when that child does.
TEST_F(ProgramSearchPath, AChildForkedMeanwhileDoesNotHoldTheAnswersOpen) {
  const std::string standin = stand_in("velmor-standin");
  ProgramSearch search({"velmor-standin"});
  OpenLibraries libraries;
  ASSERT_TRUE(libraries.load("libm.so.6", {}, "").loaded);
  // Were the answers held open, reading them would wait for ever.
  ::alarm(30);
  EXPECT_EQ(search.path("velmor-standin"), standin);
  ::alarm(0);
}

}  // namespace
