// Which specification bundles scanhost hands the scanners: those that say
// something about a plug-in class.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/find/spec_classes.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix x: <http://x.example/ns#> .\n";

TEST(SpecClasses, PluginClassesDeriveFromPluginThroughDeclaredClasses) {
  ClassFacts facts;
  class_facts_add(kPrefixes +
                      "x:Reverb a rdfs:Class ; rdfs:subClassOf lv2:Plugin ; rdfs:label \"R\" .\n"
                      "x:Hall a rdfs:Class ; rdfs:subClassOf x:Reverb .\n"
                      // Not declared a class: lilv builds no class of it.
                      "x:Loose rdfs:subClassOf lv2:Plugin .\n"
                      // A class, but not of plug-ins.
                      "x:Unit a rdfs:Class ; rdfs:subClassOf x:Thing .\n"
                      // Relative to the file.
                      "<#Local> a rdfs:Class ; rdfs:subClassOf x:Hall .\n",
                  "file:///b/data.ttl", facts);
  EXPECT_EQ(
      plugin_classes(facts),
      (std::set<std::string>{"http://lv2plug.in/ns/lv2core#Plugin", "http://x.example/ns#Reverb",
                             "http://x.example/ns#Hall", "file:///b/data.ttl#Local"}));
}

TEST(SpecClasses, BundlesThatSayNothingAboutPluginClassesAreLeftOut) {
  const TempDir dir;
  struct Bundle {
    const char* name;
    std::string turtle;
    bool kept;
  };
  const Bundle bundles[] = {
      {"core.lv2",
       "lv2:Plugin a rdfs:Class ; rdfs:label \"Plugin\" .\n"
       "x:Reverb a rdfs:Class ; rdfs:subClassOf lv2:Plugin ; rdfs:label \"Reverb\" .\n",
       true},
      // Derives from a class of another bundle.
      {"hall.lv2", "x:Hall a rdfs:Class ; rdfs:subClassOf x:Reverb ; rdfs:label \"Hall\" .\n",
       true},
      // Only another label for a class declared elsewhere: lilv may pick it.
      {"label.lv2", "x:Reverb rdfs:label \"Nachhall\"@de .\n", true},
      // Classes of other things, and no classes at all.
      {"units.lv2", "x:Unit a rdfs:Class ; rdfs:subClassOf x:Thing ; rdfs:label \"Unit\" .\n",
       false},
      {"words.lv2", "x:word rdfs:label \"word\" .\n", false},
  };
  std::vector<std::string> paths, kept;
  for (const auto& b : bundles) {
    paths.push_back(dir.write(std::string(b.name) + "/data.ttl", kPrefixes + b.turtle));
    paths.back() = dir.file(b.name);
    if (b.kept) kept.push_back(paths.back());
  }
  // A bundle with a Turtle file that cannot be read is kept.
  const std::string odd = dir.file("odd.lv2");
  ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((odd + "/data.ttl").c_str(), 0755), 0);
  paths.push_back(odd);
  kept.push_back(odd);
  EXPECT_EQ(spec_bundles_shaping_classes(paths), kept);
}

TEST(SpecClasses, TurtleThatBreaksTheParserKeepsEveryBundle) {
  const TempDir dir;
  dir.write("units.lv2/data.ttl", kPrefixes + "x:Unit a rdfs:Class ; rdfs:subClassOf x:Thing .\n");
  // Nesting deep enough to exhaust the parser's stack, in its child.
  std::string deep = "<urn:x> <a> ";
  for (int i = 0; i < 50000; ++i) deep += "[<a> ";
  deep += "<urn:y>" + std::string(50000, ']') + " .\n";
  dir.write("deep.lv2/data.ttl", deep);
  const std::vector<std::string> bundles = {dir.file("units.lv2"), dir.file("deep.lv2")};
  EXPECT_EQ(spec_bundles_shaping_classes(bundles), bundles);
  // Without the deep one, the other is left out.
  EXPECT_EQ(spec_bundles_shaping_classes({dir.file("units.lv2")}), std::vector<std::string>{});
}

TEST(SpecClasses, ATurtleFileOverFourMebibytesKeepsItsBundle) {
  const TempDir dir;
  // Says nothing of plug-in classes; made long with NUL bytes.
  const std::string words = kPrefixes + "x:word rdfs:label \"word\" .\n";
  const std::string at_limit = dir.write("at.lv2/data.ttl", words);
  const std::string over_limit = dir.write("over.lv2/data.ttl", words);
  ASSERT_EQ(::truncate(at_limit.c_str(), off_t{4} << 20), 0);
  ASSERT_EQ(::truncate(over_limit.c_str(), (off_t{4} << 20) + 1), 0);
  EXPECT_EQ(spec_bundles_shaping_classes({dir.file("at.lv2"), dir.file("over.lv2")}),
            std::vector<std::string>{dir.file("over.lv2")});
}

}  // namespace
