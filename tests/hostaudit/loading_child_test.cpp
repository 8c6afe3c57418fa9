#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hostaudit/open_libraries.h"
#include "tests/support/c_compiler.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::milliseconds;

// A library of the test's own whose constructor does `body`, built in `dir`.
std::string initialiser_library(const TempDir& dir, const std::string& name,
                                const std::string& body) {
  const std::string source = dir.write(name + ".c",
                                       "#include <signal.h>\n#include <stdio.h>\n"
                                       "#include <stdlib.h>\n#include <unistd.h>\n"
                                       "__attribute__((constructor)) static void start(void) { " +
                                           body + " }\n");
  const std::string library = dir.file(name + ".so");
  c_compile({"-shared", "-fPIC", "-o", library, source});
  return library;
}

// Whatever a library's initialiser does to the process that loads it, the
// audit's own goes on: that library does not load, and the reason says why.
TEST(LoadingChild, AnInitialiserThatEndsTheProcessOnlyFailsItsOwnLoad) {
  TempDir dir;
  const std::string good = initialiser_library(dir, "good", "");
  const struct {
    const char* name;
    const char* body;
    std::string failure;
  } cases[] = {
      {"aborts", "abort();", "its initialiser was killed by SIGABRT"},
      {"crashes", "*(volatile int*)0 = 1;", "its initialiser was killed by SIGSEGV"},
      {"exits", "exit(3);", "its initialiser ended the process with status 3"},
      {"exits-quietly", "_exit(0);", "its initialiser ended the process with status 0"},
      {"is-killed", "raise(SIGKILL);", "its initialiser was killed by SIGKILL"},
      {"hangs", "for (;;) sleep(1);", "it did not finish loading within 1 s"},
      {"closes-and-hangs", "for (int fd = 0; fd < 1024; ++fd) close(fd); for (;;) sleep(1);",
       "it did not finish loading within 1 s"},
  };
  OpenLibraries libraries("", milliseconds(1000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = initialiser_library(dir, c.name, c.body);
    const LibraryLoad load = libraries.load(library, {}, "");
    EXPECT_FALSE(load.loaded);
    EXPECT_TRUE(load.found);
    EXPECT_EQ(std::string(found_through_name(load.through)), "path");
    EXPECT_EQ(load.failure, c.failure);
    EXPECT_EQ(load.error, c.failure);
    // The next library loads in a process of its own.
    const LibraryLoad after = libraries.load(good, {}, "");
    EXPECT_TRUE(after.loaded) << after.error;
    EXPECT_EQ(after.failure, "");
    EXPECT_EQ(after.path, good);
  }
}

// Where the loader itself stops the process, its own words say why: here a
// library needs a symbol version from one that has no versions at all.
TEST(LoadingChild, WhereTheLoaderStopsTheProcessItsWordsSayWhy) {
  TempDir dir;
  dir.write("v1.map", "VELMOR_1 { global: velmor_value; local: *; };\n");
  dir.write("value.c", "int velmor_value(void) { return 1; }\n");
  dir.write("user.c", "int velmor_value(void);\nint (*velmor_kept)(void) = velmor_value;\n");
  c_compile({"-shared", "-fPIC", "-Wl,-soname,libvelmor-bare.so", "-Wl,--version-script=v1.map",
             "-o", "libvelmor-bare.so", "value.c"},
            dir.path());
  c_compile(
      {"-shared", "-fPIC", "-o", "user.so", "user.c", "libvelmor-bare.so", "-Wl,-rpath,$ORIGIN"},
      dir.path());
  c_compile({"-shared", "-fPIC", "-nostdlib", "-Wl,-soname,libvelmor-bare.so", "-o",
             "libvelmor-bare.so", "value.c"},
            dir.path());
  const std::string noisy = initialiser_library(dir, "noisy", "fputs(\"noise\\n\", stderr);");
  OpenLibraries libraries;
  ASSERT_TRUE(libraries.load(noisy, {}, "").loaded);
  const LibraryLoad load = libraries.load(dir.file("user.so"), {}, "");
  EXPECT_FALSE(load.loaded);
  EXPECT_EQ(
      load.failure.rfind("the loader stopped the process: Inconsistency detected by ld.so: ", 0),
      0u)
      << load.failure;
  EXPECT_EQ(load.failure.find('\n'), std::string::npos) << load.failure;
  EXPECT_EQ(load.error, load.failure);
}

// What printed on the loading child's output goes nowhere: not to the audit's.
TEST(LoadingChild, WhatALibraryPrintsDoesNotReachTheAuditsOutput) {
  TempDir dir;
  const std::string chatty = initialiser_library(
      dir, "chatty", "puts(\"out\"); fflush(stdout); fputs(\"err\", stderr); write(1, \"x\", 1);");
  OpenLibraries libraries;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const LibraryLoad load = libraries.load(chatty, {}, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(load.loaded) << load.error;
  EXPECT_EQ(load.failure, "");
}

// The child that takes over from a dead one holds what the dead one had
// loaded, as the audit's one process did: a library needing one loaded
// before by its path still finds it by its name.
TEST(LoadingChild, AChildAfterADeathHoldsWhatWasLoadedBefore) {
  TempDir dir;
  dir.write("dep.c", "int dep(void) { return 7; }\n");
  dir.write("user.c", "int dep(void);\nint user(void) { return dep(); }\n");
  std::filesystem::create_directories(dir.path() / "hidden");
  c_compile({"-shared", "-fPIC", "-Wl,-soname,libvelmor-dep.so.1", "-o",
             "hidden/libvelmor-dep.so.1", "dep.c"},
            dir.path());
  c_compile({"-shared", "-fPIC", "-o", "user.so", "user.c", "hidden/libvelmor-dep.so.1"},
            dir.path());
  const std::string aborts = initialiser_library(dir, "aborts", "abort();");
  OpenLibraries libraries;
  ASSERT_TRUE(libraries.load(dir.file("hidden/libvelmor-dep.so.1"), {}, "").loaded);
  EXPECT_EQ(libraries.load(aborts, {}, "").failure, "its initialiser was killed by SIGABRT");
  const LibraryLoad user = libraries.load(dir.file("user.so"), {}, "");
  EXPECT_TRUE(user.loaded) << user.error;
}

// A FIFO or device in a search folder is there, and never opened: opening a
// FIFO waits for a writer.
TEST(LoadingChild, AFifoOrDeviceInASearchFolderIsNotOpened) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "fifo");
  const std::string fifo = dir.file("fifo/libvelmor-x.so.1");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(dir.path() / "device");
  std::filesystem::create_symlink("/dev/zero", dir.path() / "device/libvelmor-x.so.1");
  const struct {
    const char* folder;
    std::string file;
  } cases[] = {{"fifo", fifo}, {"device", dir.file("device/libvelmor-x.so.1")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Were it opened, the bound would end the wait with its own words.
    OpenLibraries libraries("", milliseconds(500));
    const LibraryLoad load =
        libraries.load("libvelmor-x.so.1", {"RUNPATH", {dir.file(c.folder) + "/"}}, "");
    EXPECT_FALSE(load.loaded);
    EXPECT_TRUE(load.found);
    EXPECT_EQ(std::string(found_through_name(load.through)), "RUNPATH");
    EXPECT_EQ(load.error, c.file + ": not a regular file");
    EXPECT_EQ(load.failure, "");
  }
}

}  // namespace
