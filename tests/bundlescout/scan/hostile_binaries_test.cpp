// One odd library costs only its own verdict: libraries built at test time
// whose claims would cost a naive reader gigabytes or minutes, in one bundle
// with a healthy plug-in, scanned with the check of binaries within 64 MiB
// of address space beyond the scanner's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundlescout/scan/plugin_binaries.h"
#include "elf/binary_check.h"
#include "elf/loader_host.h"
#include "bundlescout/scan/bundle_scan.h"
#include "tests/bundlescout/scan/scan_test_support.h"
#include "tests/elf/hostile_objects.h"
#include "tests/elf/loader_fixtures.h"
#include "tests/support/env_changes.h"
#include "tests/support/suite_folder.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr char kPrefix[] = "http://velmor.example/hostile/";
constexpr int kSharing = 200;      // plug-ins sharing one library
constexpr int kWideSharing = 100;  // plug-ins sharing one with a search list over the bound

std::string plugin_line(const std::string& name, const std::string& binary) {
  return "<" + std::string(kPrefix) + name + "> a lv2:Plugin ; lv2:binary <" + binary +
         "> ; doap:name \"" + name + "\" .\n";
}

class HostileBinaries : public SuiteFolder<HostileBinaries> {
 protected:
  static void SetUpTestSuite() {
    bundle_ = folder().file("velmor-hostile.lv2");
    std::filesystem::create_directories(bundle_);
    std::string rpath;
    for (int i = 0; i < 900; ++i) rpath += "/velmor-nowhere/" + std::to_string(i) + ":";
    shared_object_build(bundle_, "good.so", plugin_source());
    // A real library with a long but acceptable search list, shared by many plug-ins.
    shared_object_build(bundle_, "shared.so", plugin_source(),
                        {"-Wl,--disable-new-dtags,-rpath," + rpath + "$ORIGIN"});
    file_write(bundle_ + "/flood.so", needed_flood_image(10000, 60000));
    file_write(bundle_ + "/verneed.so", verneed_chain_image(65000, 60000));
    file_write(bundle_ + "/rpath.so", search_list_image(10000, 0, "/usr/lib", "libm.so.6"));
    file_write(bundle_ + "/wide.so", search_list_image(3000, 0, "/usr/lib", "libm.so.6"));
    sparse_dynamic_write(bundle_ + "/sparse.so", std::uint64_t{256} << 30,
                         std::uint64_t{200} << 30);
    std::string manifest =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n";
    for (const char* name : {"good", "flood", "verneed", "rpath", "sparse"})
      manifest += plugin_line(name, std::string(name) + ".so");
    for (int i = 0; i < kSharing; ++i)
      manifest += plugin_line("shared" + std::to_string(i), "shared.so");
    for (int i = 0; i < kWideSharing; ++i)
      manifest += plugin_line("wide" + std::to_string(i), "wide.so");
    file_write(bundle_ + "/manifest.ttl", manifest);
  }
  static std::string at(const std::string& name) { return bundle_ + "/" + name; }

  static std::string bundle_;
};

std::string HostileBinaries::bundle_;

TEST_F(HostileBinaries, EachOddLibraryCostsOnlyItsOwnVerdict) {
  ScopedEnv checking("BUNDLESCOUT_CHECK_BINARIES", std::string("1"));
  ScopedEnv path("LD_LIBRARY_PATH", std::nullopt);
  const std::string text =
      with_memory_headroom(std::uint64_t{64} << 20, [] { return bundle_scan(bundle_, 1, "t"); });
  ASSERT_EQ(text.rfind("{", 0), 0u) << text.substr(0, 200);
  const json report = report_parse(text);
  ASSERT_FALSE(report.contains("error")) << report.dump().substr(0, 300);
  EXPECT_EQ(report["Plugins"].size(), 5u + kSharing + kWideSharing);
  const struct {
    const char* name;
    bool loads;
    json problem;
    json detail;
  } cases[] = {
      // the healthy plug-in beside them is described as usual
      {"good", true, nullptr, nullptr},
      // 10 000 DT_NEEDED naming one 60 000-byte text
      {"flood", false, "unreadable", at("flood.so") + ": too many needed libraries"},
      // 65 000 version need records, each naming a 60 000-byte text
      {"verneed", false, "unreadable", at("verneed.so") + ": names too long in total"},
      // a DT_RPATH of 10 000 folders
      {"rpath", false, "unreadable", at("rpath.so") + ": too many folders in DT_RPATH"},
      // a 256 GiB sparse file whose dynamic section claims 200 GiB: walked to
      // its end, where it has no DT_SYMTAB
      {"sparse", false, "loader-crash",
       at("sparse.so") +
           ": the loader would crash on it: it has no DT_SYMTAB, which the loader reads as it "
           "relocates it"},
      // the first and last of the plug-ins sharing one library with 900 RPATH folders
      {"shared0", true, nullptr, nullptr},
      {"shared199", true, nullptr, nullptr},
      // the last of those sharing one with 3 000 RPATH folders
      {"wide99", false, "unreadable", at("wide.so") + ": too many folders in DT_RPATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json binary = plugin_with_uri(report, kPrefix + std::string(c.name))["binary"];
    EXPECT_EQ(binary["loads"], c.loads);
    EXPECT_EQ(binary["problem"], c.problem);
    EXPECT_EQ(binary["detail"], c.detail);
  }
}

// A checker whose judgement fails as a file no bound foresaw would make it
// fail, and which lists what it was asked to judge.
class FailingChecker : public BinaryChecker {
 public:
  FailingChecker(LibraryResolver& resolver, std::vector<std::string>& calls)
      : BinaryChecker(resolver, loader_host_detect(), std::nullopt), calls_(calls) {}

 protected:
  BinaryCheck judge(const std::string& path, const std::vector<std::string>& entries) override {
    calls_.push_back(path + " " + entries.front());
    if (path == "/memory.so") throw std::bad_alloc();
    if (path == "/odd.so") throw std::runtime_error("odd");
    if (path == "/thrown.so") throw 7;
    return {};
  }

 private:
  std::vector<std::string>& calls_;
};

TEST(HostileBinariesChecker, AFailedCheckIsThatBinarysVerdictAndEachFileIsCheckedOnce) {
  std::vector<std::string> calls;
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  FailingChecker checker(resolver, calls);
  const struct {
    const char* path;
    const char* entry;
    LoadProblem problem;
    std::string detail;
  } cases[] = {
      // out of memory within the check
      {"/memory.so", "lv2_descriptor", LoadProblem::kUnreadable,
       "/memory.so: the check failed: std::bad_alloc"},
      // any other exception, with its words
      {"/odd.so", "lv2_descriptor", LoadProblem::kUnreadable, "/odd.so: the check failed: odd"},
      // something that is no exception at all
      {"/thrown.so", "lv2_descriptor", LoadProblem::kUnreadable, "/thrown.so: the check failed"},
      // the next file is checked as usual
      {"/good.so", "lv2_descriptor", LoadProblem::kNone, ""},
      // asked again, each gives the same verdict without a second check
      {"/memory.so", "lv2_descriptor", LoadProblem::kUnreadable,
       "/memory.so: the check failed: std::bad_alloc"},
      {"/good.so", "lv2_descriptor", LoadProblem::kNone, ""},
      // the same file for another entry point (a UI) is a check of its own
      {"/good.so", "lv2ui_descriptor", LoadProblem::kNone, ""},
  };
  for (const auto& c : cases) {
    const BinaryCheck verdict = checker.check(c.path, {c.entry});
    EXPECT_EQ(verdict.problem, c.problem) << c.path;
    EXPECT_EQ(verdict.detail, c.detail) << c.path;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"/memory.so lv2_descriptor", "/odd.so lv2_descriptor",
                                             "/thrown.so lv2_descriptor", "/good.so lv2_descriptor",
                                             "/good.so lv2ui_descriptor"}));
}

// Tables whose claims would cost a naive check memory or time, each judged
// as a plug-in and then as a UI (the same file a second time), in a child
// allowed `headroom` bytes beyond its own: the verdicts hold whatever failed
// the first time, and the child survives both.
TEST(HostileBinariesBudgets, EachClaimGetsAVerdictOfItsOwnAndTheSecondCheckTheSame) {
  TempDir dir;
  const std::string folder = dir.path().string();
  shared_object_build(folder, "compiled.so", plugin_source(), {"-Wl,--hash-style=gnu"});
  bloom_flood_write(folder + "/compiled.so", folder + "/bloom.so", 1u << 24);
  bloom_flood_write(folder + "/compiled.so", folder + "/bloom-short.so", 1u << 20);
  file_write(folder + "/weak.so", suffix_references_image(20000, 65536, true));
  file_write(folder + "/strong.so", suffix_references_image(20000, 65536, false));
  const std::string ui_missing = ": undefined symbol: lv2ui_descriptor";
  const struct {
    const char* name;
    std::uint64_t headroom;
    LoadProblem plugin, ui;
    std::string plugin_detail, ui_detail;
  } cases[] = {
      // a bloom of 1 << 24 words (128 MiB) in a sparse file
      {"bloom.so", std::uint64_t{64} << 20, LoadProblem::kOverBudget, LoadProblem::kOverBudget,
       "/bloom.so: GNU hash table larger than a check may hold (16 MiB)",
       "/bloom.so: GNU hash table larger than a check may hold (16 MiB)"},
      // 8 MiB of bloom with less memory than that: the failure is not kept
      {"bloom-short.so", std::uint64_t{4} << 20, LoadProblem::kUnreadable, LoadProblem::kUnreadable,
       "/bloom-short.so: the check failed: std::bad_alloc",
       "/bloom-short.so: the check failed: std::bad_alloc"},
      // 20 000 weak references naming suffixes of one 64 KiB text: never bound
      {"weak.so", std::uint64_t{64} << 20, LoadProblem::kNone, LoadProblem::kNoEntryPoint, "",
       "/weak.so" + ui_missing},
      // the same, strong: the first one is not defined, named in place
      {"strong.so", std::uint64_t{64} << 20, LoadProblem::kUndefinedSymbol,
       LoadProblem::kUndefinedSymbol, "/strong.so: undefined symbol: " + std::string(65535, 's'),
       "/strong.so: undefined symbol: " + std::string(65535, 's')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under the address sanitizer no memory bound holds (see with_memory_headroom).
    if (kSanitized && c.headroom < (std::uint64_t{64} << 20)) continue;
    const std::string path = folder + "/" + c.name;
    const std::string out = with_memory_headroom(c.headroom, [&] {
      LibraryResolver resolver(loader_host_detect(), std::nullopt);
      BinaryChecker checker(resolver, loader_host_detect(), std::nullopt);
      const BinaryCheck plugin = checker.check(path, {"lv2_descriptor"});
      const BinaryCheck ui = checker.check(path, {"lv2ui_descriptor"});
      return std::string(load_problem_text(plugin.problem)) + "\n" + plugin.detail + "\n" +
             load_problem_text(ui.problem) + "\n" + ui.detail;
    });
    EXPECT_EQ(out, std::string(load_problem_text(c.plugin)) + "\n" +
                       (c.plugin_detail.empty() ? "" : folder + c.plugin_detail) + "\n" +
                       load_problem_text(c.ui) + "\n" + folder + c.ui_detail);
  }
}

}  // namespace
