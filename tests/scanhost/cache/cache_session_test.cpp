// One run's use of the cache: which remembered lines it reuses.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/cache/cache_session.h"
#include "scanhost/find/fingerprint.h"
#include "tests/scanhost/bundle_make.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(CacheSession, FailuresThatALimitCausedAreRetriedUnderALooserOne) {
  const TempDir dir;
  const std::string bundle = dir.file("x.lv2");
  bundle_make(bundle);
  const std::string path = dir.file("cache.sqlite");
  const CacheContext context = {{{"scanner", "s"}}, false};
  const std::string context_text = context.value.dump();
  struct Case {
    const char* ending;
    double kill_after;
    std::uint64_t memory_limit;
    bool reused;
  };
  const Case cases[] = {
      // Remembered below under 10 s and 64 MiB.
      {"killed", 10, 0, true},
      {"killed", 5, 0, true},
      {"killed", 20, 0, false},
      {"out-of-memory", 65, 64 << 20, true},
      {"out-of-memory", 65, 32 << 20, true},
      {"out-of-memory", 65, 128 << 20, false},
      {"out-of-memory", 65, 0, false},  // no limit at all
      // A crash does not depend on either.
      {"crash", 20, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ending) + " " + std::to_string(c.kill_after) + " " +
                 std::to_string(c.memory_limit));
    CacheEntry entry;
    entry.fingerprint = fingerprint_folder(bundle).value;
    entry.kill_after = 10;
    entry.memory_limit = 64 << 20;
    entry.ending = c.ending;
    ScanLine line;
    line.bundle = bundle;
    line.ending = *ending_from_name(c.ending);
    ASSERT_TRUE(cache_entry_line_set(entry, line));
    ASSERT_EQ(cache_update({path, false, context_text, {{bundle, entry}}, {}, {}}), "");
    CacheSession session(path, CacheChoices{false, false, c.kill_after, c.memory_limit});
    ASSERT_EQ(session.open(), "");
    ASSERT_EQ(session.read(context), "");
    const CacheSplit plan = session.split({bundle});
    EXPECT_EQ(plan.remembered->size(), c.reused ? 1u : 0u);
    EXPECT_EQ(plan.to_scan.size(), c.reused ? 0u : 1u);
  }
}

TEST(CacheSession, TheContextSkipsEmptyFieldsOfTheBundleList) {
  const TempDir dir;
  const std::string a = dir.file("a.lv2"), b = dir.file("b.lv2");
  bundle_make(a);
  bundle_make(b);
  struct Case {
    std::string list;
    std::vector<std::string> bundles;  // fingerprinted in the context, in order
  };
  const Case cases[] = {
      {"", {}},
      // Empty fields name no bundle, wherever they are.
      {":", {}},
      {":" + a + "::" + b + ":", {a, b}},
      {b, {b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const CacheContext context =
        cache_context("/nowhere/scanhost", "/nowhere/bundlescout", c.list.c_str(), nullptr);
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    for (const auto& bundle : c.bundles) {
      expected.push_back(fingerprint_hex(fingerprint_folder(bundle).value));
    }
    EXPECT_EQ(context.value.at("specs"), expected);
  }
}

// A bundle's fingerprint as the JSON cache wrote it.
nlohmann::ordered_json json_fingerprint(const std::string& bundle) {
  // Seconds and nanoseconds as one number: 2 s and 5 ns give 2000000005. The cast comes first so
  // that the product is worked out in 64 bits.
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  // Used for two files in turn: the folder's device and inode must be copied out before the second
  // stat overwrites them with the manifest's values.
  struct stat st;
  ::stat(bundle.c_str(), &st);
  nlohmann::ordered_json print = {{"path", std::filesystem::canonical(bundle).string()},
                                  {"dev", static_cast<std::uint64_t>(st.st_dev)},
                                  {"ino", static_cast<std::uint64_t>(st.st_ino)},
                                  {"files", nlohmann::ordered_json::array()}};
  ::stat((bundle + "/manifest.ttl").c_str(), &st);
  // One file is an array read by position: name, size, modification time, change time, inode. The
  // manifest is the only entry because bundle_make creates no other file.
  print["files"].push_back({"manifest.ttl", static_cast<std::int64_t>(st.st_size),
                            ns(st.st_mtim), ns(st.st_ctim), static_cast<std::uint64_t>(st.st_ino)});
  return print;
}

// A JSON cache, the form scanhost kept before the database, beside it
// answers nothing, and is left as it is.
TEST(CacheSession, AJsonCacheBesideTheDatabaseIsNeitherReadNorTouched) {
  const TempDir dir;
  const std::string bundle = dir.file("x.lv2");
  bundle_make(bundle);
  const CacheContext context = {{{"scanner", "s"}}, false};
  const nlohmann::ordered_json line = {{"bundle", bundle}, {"ending", "report"}, {"cached", false}};
  const nlohmann::ordered_json earlier = {
      {"format", "scanhost cache"},
      {"version", 2},
      {"sets",
       {{{"context", context.value},
         {"bundles",
          {{{"bundle", bundle},
            {"fingerprint", json_fingerprint(bundle)},
            {"kill_after", 65},
            {"memory_limit", 0},
            {"line", line}}}}}}}};
  const std::string json_path = dir.write("cache.json", earlier.dump());
  const std::string path = dir.file("cache.sqlite");
  CacheSession session(path, CacheChoices{});
  EXPECT_EQ(session.open(), "");
  EXPECT_EQ(session.read(context), "");
  const CacheSplit plan = session.split({bundle});
  EXPECT_EQ(plan.remembered->size(), 0u);
  EXPECT_EQ(plan.to_scan, std::vector<std::string>{bundle});
  // Nothing found, nothing to keep: no database is made from it either.
  EXPECT_EQ(session.save(), "");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(file_read(json_path), earlier.dump());
}

// The host program of --host joins the context by its identity; a run
// without one keeps the context it had, so its entries stay valid.
TEST(CacheSession, TheHostProgramJoinsTheContext) {
  const TempDir dir;
  const std::string host = dir.write("host", "one");
  const std::string other = dir.write("other", "one");
  const auto value = [](const std::string& program) {
    CacheContext context;
    context.value = {{"scanner", "s"}};
    cache_context_add_host(context, program);
    return context.value;
  };
  EXPECT_EQ(value(""), nlohmann::ordered_json({{"scanner", "s"}}));  // none: unchanged
  const auto before = value(host);
  EXPECT_EQ(value(host), before);
  EXPECT_NE(value(other), before);  // another program
  file_write(host, "a new build");  // the same program rebuilt
  EXPECT_NE(value(host), before);
}

}  // namespace
