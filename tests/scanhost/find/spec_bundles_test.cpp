// Which bundles of the LV2 path declare a specification, and which of
// several bundles of one specification is handed to the scanners.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/find/bundle_discovery.h"
#include "scanhost/find/spec_bundles.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SpecBundles, ManifestsThatDeclareASpecification) {
  const char* prefixes =
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
  struct Case {
    std::string manifest;
    bool is_spec;
  };
  const Case cases[] = {
      {std::string(prefixes) + "<http://x/ns/a> a lv2:Specification ; rdfs:seeAlso <a.ttl> .",
       true},
      // The full URI and another prefix name mean the same.
      {"@prefix l: <http://lv2plug.in/ns/lv2core#> .\n<http://x/ns/a> a l:Specification .", true},
      {"<http://x/ns/a> a <http://lv2plug.in/ns/lv2core#Specification> .", true},
      // A plug-in bundle, also one that mentions a specification.
      {std::string(prefixes) + "<urn:p> a lv2:Plugin ; rdfs:seeAlso <p.ttl> .", false},
      {std::string(prefixes) + "<urn:s> a lv2:Specification .\n<urn:p> a lv2:Plugin .", false},
      // The word alone, and broken Turtle.
      {std::string(prefixes) + "<urn:s> rdfs:comment \"Specification\" .", false},
      {"<urn:s> a lv2:Specification", false},
  };
  for (const auto& c : cases) {
    std::string uri;
    EXPECT_EQ(manifest_is_specification(c.manifest, uri), c.is_spec) << c.manifest;
  }
}

TEST(SpecBundles, FirstBundleOfASpecificationWins) {
  const TempDir one_folder, two_folder;
  const std::string one = one_folder.path().string(), two = two_folder.path().string();
  const std::string spec = "<http://x/ns/a> a <http://lv2plug.in/ns/lv2core#Specification> .\n";
  for (const auto& bundle : {one + "/a.lv2", two + "/a-copy.lv2", two + "/b.lv2"}) {
    ::mkdir(bundle.c_str(), 0755);
  }
  std::ofstream(one + "/a.lv2/manifest.ttl") << spec;
  std::ofstream(two + "/a-copy.lv2/manifest.ttl") << spec;
  std::ofstream(two + "/b.lv2/manifest.ttl")
      << "<http://x/ns/b> a <http://lv2plug.in/ns/lv2core#Specification> .\n";
  const SpecSearch found = spec_bundles_find(lv2_path_bundles({one, two, "/nonexistent"}).bundles);
  EXPECT_EQ(found.bundles, (std::vector<std::string>{one + "/a.lv2", two + "/b.lv2"}));
  EXPECT_EQ(found.errors, std::vector<std::string>{});
  EXPECT_EQ(spec_bundles_join(found.bundles), one + "/a.lv2:" + two + "/b.lv2");
}

}  // namespace
