// The reader of host profiles: every shipped profile reads, and a file that
// is no profile is refused with the member and the reason.
#include "hosts/host_profile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

json minimal_profile() {
  return {{"name", "h"},
          {"version", "1"},
          {"read_from", "h 1"},
          {"instantiate",
           {{"features_passed", json::array()},
            {"features_accepted", json::array()},
            {"features_refused", json::array()},
            {"options_passed", json::array()},
            {"checks_required_options", false},
            {"port_classes", json::array()}}},
          {"ui",
           {{"widget", ""},
            {"native", json::array()},
            {"through_suil", false},
            {"features_passed", json::array()},
            {"checks_required_features", false}}},
          {"words",
           {{"feature", "f {uri}"},
            {"optional_feature", ""},
            {"option", ""},
            {"port_flow", "p"},
            {"port_type", "t"},
            {"ui_feature", ""}}}};
}

TEST(HostProfile, EveryShippedProfileReads) {
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(HOST_PROFILES_DIR)) {
    SCOPED_TRACE(entry.path().string());
    std::string error;
    const auto profile = host_profile_read(entry.path().string(), error);
    ASSERT_TRUE(profile) << error;
    EXPECT_EQ(profile->title(), profile->name + " " + profile->version);
    EXPECT_FALSE(profile->port_classes.empty());
    ++read;
  }
  EXPECT_GE(read, 3);
}

TEST(HostProfile, AFileThatIsNoProfileIsRefusedWithTheMemberAndWhy) {
  const struct {
    const char* name;
    json::json_pointer where;
    json value;
    const char* error;
  } cases[] = {
      {"a name that is empty", json::json_pointer("/name"), "", "name is not a non-empty string"},
      {"a flag that is a word", json::json_pointer("/ui/through_suil"), "yes",
       "ui.through_suil is not true or false"},
      {"a feature that is no URI", json::json_pointer("/instantiate/features_passed"),
       json::array({"map"}), "instantiate.features_passed holds something that is not a URI"},
      {"a list that is a string", json::json_pointer("/instantiate/port_classes"), "x:y",
       "instantiate.port_classes is not an array"},
      {"words that are not an object", json::json_pointer("/words"), 1, "words is not an object"},
      {"words for a port that are empty", json::json_pointer("/words/port_type"), "",
       "words.port_type is not a non-empty string"},
      {"an external UI type that is no URI", json::json_pointer("/ui/external"),
       json::array({"external"}), "ui.external holds something that is not a URI"},
      {"words for a refused feature that are empty", json::json_pointer("/words/refused_feature"),
       "", "words.refused_feature is not a non-empty string"},
      {"a launcher that is no absolute path",
       json::json_pointer("/program"),
       {{"names", {"x"}},
        {"paths", json::array()},
        {"launchers", {"bin/x"}},
        {"library_path", json::array()}},
       "program.launchers holds something that is not an absolute path"},
      {"a program without its names",
       json::json_pointer("/program"),
       {{"paths", json::array()}, {"launchers", json::array()}, {"library_path", json::array()}},
       "program.names is missing"},
      {"a port excuse that is a word", json::json_pointer("/instantiate/excuses_optional_ports"),
       "no", "instantiate.excuses_optional_ports is not true or false"},
      {"a feature check that is a number",
       json::json_pointer("/instantiate/checks_required_features"), 0,
       "instantiate.checks_required_features is not true or false"},
      {"a port check that is a word", json::json_pointer("/instantiate/checks_ports"), "yes",
       "instantiate.checks_ports is not true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json profile = minimal_profile();
    profile[c.where] = c.value;
    std::string error;
    EXPECT_FALSE(host_profile_parse(profile.dump(), error));
    EXPECT_EQ(error, c.error);
  }
  json missing = minimal_profile();
  missing["instantiate"].erase("port_classes");
  std::string error;
  EXPECT_FALSE(host_profile_parse(missing.dump(), error));
  EXPECT_EQ(error, "instantiate.port_classes is missing");
  EXPECT_FALSE(host_profile_parse("[1]", error));
  EXPECT_EQ(error, "not a JSON object");
  EXPECT_TRUE(host_profile_parse(minimal_profile().dump(), error)) << error;
}

// Members a host's developers may leave out: what the hosts that have no
// such behaviour do.
TEST(HostProfile, MembersLeftOutKeepTheirDefaults) {
  std::string error;
  const auto plain = host_profile_parse(minimal_profile().dump(), error);
  ASSERT_TRUE(plain) << error;
  EXPECT_TRUE(plain->excuses_optional_ports);
  EXPECT_TRUE(plain->checks_required_features);
  EXPECT_TRUE(plain->checks_ports);
  EXPECT_TRUE(plain->ui_preferred.empty());
  EXPECT_TRUE(plain->ui_external.empty());
  EXPECT_EQ(plain->words_refused_feature, "");
  json given = minimal_profile();
  given["instantiate"]["excuses_optional_ports"] = false;
  given["instantiate"]["checks_required_features"] = false;
  given["instantiate"]["checks_ports"] = false;
  given["words"]["feature"] = "";  // no words where it makes no such refusal
  given["words"]["port_type"] = "";
  given["ui"]["preferred"] = {"x:X11UI"};
  given["ui"]["external"] = {"x:Widget", "x:external"};
  given["words"]["refused_feature"] = "no";
  const auto read = host_profile_parse(given.dump(), error);
  ASSERT_TRUE(read) << error;
  EXPECT_FALSE(read->excuses_optional_ports);
  EXPECT_FALSE(read->checks_required_features);
  EXPECT_FALSE(read->checks_ports);
  EXPECT_EQ(read->ui_preferred, std::vector<std::string>{"x:X11UI"});
  EXPECT_EQ(read->ui_external, (std::vector<std::string>{"x:Widget", "x:external"}));
  EXPECT_EQ(read->words_refused_feature, "no");
}

TEST(HostProfile, AFileTooLargeOrNotThereIsRefusedByName) {
  TempDir dir;
  const std::string large = dir.file("large.json");
  file_write(large, std::string((1u << 20) + 1, ' '));
  std::string error;
  EXPECT_FALSE(host_profile_read(large, error));
  EXPECT_EQ(error, large + ": larger than a host profile can be (1 MiB)");
  EXPECT_FALSE(host_profile_read(dir.file("absent.json"), error));
  EXPECT_EQ(error, dir.file("absent.json") + ": No such file or directory");
  EXPECT_FALSE(host_profile_read(dir.path().string(), error));
  EXPECT_EQ(error, dir.path().string() + " is not a regular file");
}

TEST(HostProfile, WordsNameTheUriWhereverTheyMarkIt) {
  EXPECT_EQ(host_words("Feature {uri} is not supported", "x:a"), "Feature x:a is not supported");
  EXPECT_EQ(host_words("'{uri}' ({uri})", "x:{uri}"), "'x:{uri}' (x:{uri})");
  EXPECT_EQ(host_words("no mark", "x:a"), "no mark");
}

}  // namespace
