// The search for specification bundles, answered by the cache only while
// everything that search read is unchanged.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/cache/cache_file.h"
#include "scanhost/cache/cache_plan.h"
#include "scanhost/cache/cache_session.h"
#include "scanhost/find/fingerprint.h"
#include "scanhost/cache/sqlite_db.h"
#include "scanhost/find/bundle_discovery.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix x: <http://x.example/ns#> .\n";

// A plug-in class: a bundle saying this shapes reports.
std::string plugin_class(const std::string& name) {
  return "x:" + name + " a rdfs:Class ; rdfs:subClassOf lv2:Plugin ; rdfs:label \"" + name +
         "\" .\n";
}

std::string specification(const std::string& uri) {
  return kPrefixes + "<" + uri + "> a lv2:Specification .\n";
}

// An LV2 path of one folder: a specification bundle that declares a plug-in
// class, one that declares none, and a plug-in bundle.
struct Bed {
  TempDir dir;
  std::string folder = dir.file("lv2");
  std::string self = dir.write("scanhost", "one");
  std::string cache = dir.file("cache.sqlite");
  std::vector<std::string> folders = {folder};

  Bed() {
    dir.write("lv2/core.lv2/manifest.ttl", specification("http://x.example/core"));
    dir.write("lv2/core.lv2/core.ttl", kPrefixes + plugin_class("Reverb"));
    dir.write("lv2/units.lv2/manifest.ttl", specification("http://x.example/units"));
    dir.write("lv2/units.lv2/units.ttl", kPrefixes + "x:Unit a rdfs:Class .\n");
    dir.write("lv2/amp.lv2/manifest.ttl", kPrefixes + "<http://x.example/amp> a lv2:Plugin .\n");
  }

  bool rescan = false;
  std::string told;  // by the last search, for standard error

  // One run's search through the cache, as if taken at `listed_at`.
  std::string search(std::int64_t listed_at) {
    CacheSession session(cache, CacheChoices{rescan});
    EXPECT_EQ(session.open(), "");
    std::vector<std::string> errors;
    FolderFingerprints fingerprints;
    const std::string specs = spec_search_cached(self, folders, lv2_path_bundles(folders),
                                                 listed_at, &session, fingerprints, errors);
    EXPECT_EQ(session.read(CacheContext{{{"scanner", "s"}}, false}), "");
    told = session.read_problem();
    EXPECT_EQ(session.save(), "");
    return specs;
  }

  // The search without a cache: what any run must be told.
  std::string fresh() const {
    std::vector<std::string> errors;
    FolderFingerprints fingerprints;
    return spec_search_cached(self, folders, lv2_path_bundles(folders), fingerprint_now(), nullptr,
                              fingerprints, errors);
  }

  // What the cache remembers for each LV2 path, one line each.
  std::vector<std::string> remembered() const {
    SqliteDb db(cache, SqliteOpen::kWrite);
    SqliteStatement all(db.get(), "SELECT specs FROM spec_searches ORDER BY used");
    std::vector<std::string> specs;
    while (all.step() == SQLITE_ROW) specs.push_back(all.column_bytes(0));
    return specs;
  }

  // Replaces what the cache remembers, so that an answer from it shows;
  // with `summed`, as the cache writes it, else as damage leaves it.
  void remembered_mark(bool summed = true) const {
    SqliteDb db(cache, SqliteOpen::kWrite);
    SqliteStatement row(db.get(), "SELECT folders, inputs, found FROM spec_searches");
    ASSERT_EQ(row.step(), SQLITE_ROW);
    const SpecSearchMemo marked{row.column_bytes(0), row.column_bytes(1), row.column_bytes(2),
                                "remembered"};
    SqliteStatement mark(db.get(), "UPDATE spec_searches SET specs=?, sum=?");
    mark.bind_text(1, marked.specs);
    mark.bind_int(2, static_cast<std::int64_t>(cache_search_sum(marked) + (summed ? 0 : 1)));
    ASSERT_EQ(mark.step(), SQLITE_DONE);
  }
};

// Later than any file of the bed: nothing counts as changed just now.
std::int64_t long_after() {
  return fingerprint_now() + std::int64_t{60} * 1000000000;
}

TEST(CachePlanSpecSearch, ASearchIsReusedOnlyWhileWhatItReadIsUnchanged) {
  struct Case {
    const char* why;
    std::function<void(Bed&)> change;
    bool reused;
  };
  const Case cases[] = {
      {"nothing changed", [](Bed&) {}, true},
      {"a plug-in bundle added", [](Bed& bed) { bed.dir.write("lv2/new.lv2/manifest.ttl", ""); },
       false},
      // Any bundle may become a specification bundle.
      {"a plug-in bundle's manifest now declares a specification with a class",
       [](Bed& bed) {
         bed.dir.write("lv2/amp.lv2/manifest.ttl",
                       specification("http://x.example/amp") + plugin_class("Delay"));
       },
       false},
      {"a file of a specification bundle now declares a plug-in class",
       [](Bed& bed) { bed.dir.write("lv2/units.lv2/units.ttl", kPrefixes + plugin_class("Unit")); },
       false},
      {"a Turtle file added to a specification bundle",
       [](Bed& bed) { bed.dir.write("lv2/units.lv2/more.ttl", kPrefixes + plugin_class("Meter")); },
       false},
      {"a specification bundle removed",
       [](Bed& bed) { std::filesystem::remove_all(bed.dir.file("lv2/core.lv2")); }, false},
      {"another LV2 path", [](Bed& bed) { bed.folders.push_back(bed.dir.file("elsewhere")); },
       false},
      {"scanhost itself changed", [](Bed& bed) { file_write(bed.self, "two"); }, false},
      // The user asks for everything to be done again.
      {"--rescan", [](Bed& bed) { bed.rescan = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Bed bed;
    const std::string first = bed.search(long_after());
    EXPECT_EQ(first, bed.dir.file("lv2/core.lv2"));
    EXPECT_EQ(bed.remembered(), std::vector<std::string>{first});
    bed.remembered_mark();
    c.change(bed);
    const std::string again = bed.search(long_after());
    EXPECT_EQ(again, c.reused ? "remembered" : bed.fresh());
    EXPECT_EQ(bed.told, "");
  }
}

TEST(CachePlanSpecSearch, ARememberedSearchThatDoesNotMatchItsSumIsMadeAgain) {
  Bed bed;
  const std::string first = bed.search(long_after());
  bed.remembered_mark(false);
  EXPECT_EQ(bed.search(long_after()), first);
  EXPECT_EQ(bed.told, "scanhost: cache " + bed.cache + ": 1 damaged entry; scanning again");
  // Made again, it took the damaged one's place.
  EXPECT_EQ(bed.remembered(), std::vector<std::string>{first});
  EXPECT_EQ(bed.search(long_after()), first);
  EXPECT_EQ(bed.told, "");
}

TEST(CachePlanSpecSearch, ASearchIsNotRememberedWhenItsFilesJustChangedOrItFailed) {
  {
    SCOPED_TRACE("a file changed within the last second");
    Bed bed;
    EXPECT_EQ(bed.search(fingerprint_now()), bed.dir.file("lv2/core.lv2"));
    EXPECT_EQ(bed.remembered(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a manifest that could not be told");
    Bed bed;
    bed.dir.write("lv2/huge.lv2/manifest.ttl",
                  "# Specification\n" + std::string(std::size_t{1} << 20, ' '));
    EXPECT_EQ(bed.search(long_after()), bed.dir.file("lv2/core.lv2"));
    EXPECT_EQ(bed.remembered(), std::vector<std::string>{});
  }
}

}  // namespace
