// scanhost finds in the LV2 path the plug-ins that lilv finds there: lv2ls,
// lilv's own lister, is the referee over a tree of bundles with every kind of
// name and over every form of LV2_PATH entry.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// A bundle folder declaring one plug-in, <urn:velmor:found:NAME>.
void plugin_bundle(const std::string& folder, const std::string& name) {
  ::mkdir(folder.c_str(), 0755);
  std::ofstream(folder + "/manifest.ttl")
      << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "<urn:velmor:found:"
      << name << "> a lv2:Plugin ; lv2:binary <" << name << ".so> ; rdfs:seeAlso <" << name
      << ".ttl> .\n";
  std::ofstream(folder + "/" + name + ".ttl")
      << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n<urn:velmor:found:" << name
      << "> doap:name \"" << name << "\" .\n";
}

// The first field of each line, sorted.
std::vector<std::string> first_fields(const std::string& text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) fields.push_back(line.substr(0, line.find('\t')));
  std::sort(fields.begin(), fields.end());
  return fields;
}

TEST(BundlesLikeLv2ls, SamePluginsForEveryFormOfTheLv2Path) {
  if (::access("/usr/bin/lv2ls", X_OK) != 0) GTEST_SKIP() << "lv2ls (lilv-utils) is missing";
  const TempDir tree_folder;
  const std::string tree = tree_folder.path().string();
  const std::string lv2 = tree + "/lv2";
  ::mkdir(lv2.c_str(), 0755);
  // Bundles whatever their names, and a link to one outside.
  for (const char* name : {"plainname", "other.LV2", "lower.lv2", ".hidden"}) {
    plugin_bundle(lv2 + "/" + name, std::string(name).substr(name[0] == '.' ? 1 : 0, 5));
  }
  plugin_bundle(tree + "/outside", "outside");
  ASSERT_EQ(::symlink((tree + "/outside").c_str(), (lv2 + "/linked").c_str()), 0);
  // Not bundles: a folder without a manifest and a file.
  ::mkdir((lv2 + "/empty.lv2").c_str(), 0755);
  std::ofstream(lv2 + "/notes.lv2") << "not a folder\n";
  // The LV2 path's folder holding a manifest of its own is no bundle.
  std::ofstream(lv2 + "/manifest.ttl")
      << "<urn:velmor:found:top> a <http://lv2plug.in/ns/lv2core#Plugin> .\n";
  const std::string more = tree + "/more";
  ::mkdir(more.c_str(), 0755);
  plugin_bundle(more + "/x", "more");

  struct Case {
    const char* why;
    std::string lv2_path;
    size_t plugins;  // how many lv2ls lists: the referee is not idle
  };
  const Case cases[] = {
      {"one folder of bundles with every kind of name", lv2, 5},
      {"two folders, an empty entry and one that does not exist",
       lv2 + "::" + tree + "/missing:" + more + ":", 6},
      {"\"~\" for HOME, and a variable", "~/lv2:$VELMOR_MORE", 6},
      {"set but empty: no folder at all", "", 0},
      {"an entry that is a bundle itself holds no bundle", more + "/x", 0},
  };
  const EnvChanges env = {
      {"HOME", tree}, {"VELMOR_MORE", more}, {"LANG", std::nullopt}, {"BUNDLESCOUT_SPECS", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EnvChanges with_path = env;
    with_path["LV2_PATH"] = c.lv2_path;
    const ProcessResult listed = process_run({"/usr/bin/lv2ls"}, with_path);
    ASSERT_TRUE(listed.finished);
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    const ProcessResult scanned =
        process_run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", BUNDLESCOUT_PATH,
                     "--no-cache", "--no-binary-check", "-q", "--format=text"},
                    with_path);
    ASSERT_TRUE(scanned.finished);
    EXPECT_EQ(scanned.exit_status, c.plugins > 0 ? 0 : 1) << scanned.err;
    EXPECT_EQ(first_fields(listed.out).size(), c.plugins) << listed.out;
    EXPECT_EQ(first_fields(scanned.out), first_fields(listed.out)) << scanned.err;
  }
}

}  // namespace
