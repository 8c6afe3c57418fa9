#include "bundlescout/scan/json_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/bundlescout/scan/scan_test_support.h"

namespace {

using namespace std::string_literals;

TEST(JsonReportEscape, MapsEveryByteClassExactly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {""s, ""s},
      {"\b\t\n\f\r"s, "\\b\\t\\n\\f\\r"s},          // the five letter escapes
      {"\"\\"s, "\\\"\\\\"s},                       // quote and backslash
      {"\0"s, "\\u0000"s},                          // NUL counts: the length is explicit
      {"a\0b"s, "a\\u0000b"s},                      // ... also in the middle
      {"\x01\x0b\x1f"s, "\\u0001\\u000b\\u001f"s},  // other controls: \u00 + lower-case hex
      {"\x0e\x1a"s, "\\u000e\\u001a"s},             // hex letters are lower case
      {" \x7f"s, " \x7f"s},                         // space and DEL pass
      {"/"s, "/"s},                                 // the slash is never escaped
      {"Caf\xc3\xa9 \xe2\x82\xac"s, "Caf\xc3\xa9 \xe2\x82\xac"s},  // UTF-8 byte for byte
      {"\x80\xff\xc3"s, "\x80\xff\xc3"s},  // invalid UTF-8 is not checked either
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_escape(c.input.data(), c.input.size()), c.expected)
        << "input bytes: " << testing::PrintToString(c.input);
  }
}

TEST(JsonReportEscape, EveryControlByteParsesBackToItself) {
  std::string all;
  for (int byte = 0; byte < 0x20; ++byte) all += static_cast<char>(byte);
  all += "\"\\/\x7f";
  const std::string json = "\"" + json_escape(all.data(), all.size()) + "\"";
  EXPECT_EQ(report_parse(json).get<std::string>(), all);
}

TEST(JsonReportStringList, RendersArrays) {
  struct Case {
    std::vector<std::string> entries;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "[]"},                                    // empty list
      {{""}, "[\"\"]"},                              // empty entry: two adjacent quotes
      {{"a", "b", "a"}, "[\"a\",\"b\",\"a\"]"},      // order and duplicates kept, no spaces
      {{"x\"y", "1\n2"}, "[\"x\\\"y\",\"1\\n2\"]"},  // entries are escaped
  };
  for (const Case& c : cases) EXPECT_EQ(string_list(c.entries), c.expected);
}

TEST(JsonReportPluginObject, FillsTheTemplateInKeyOrder) {
  PluginDescription d;
  d.uri = "http://example.org/p";
  d.name = "N\"ame";
  d.class_label = "Delay Plugin";
  d.author = "A";
  d.documentation_link = "http://example.org/";
  d.audio_in = 1;
  d.audio_out = 2;
  d.midi_in = 3;
  d.midi_out = 4;
  d.control_in = 5;
  d.control_out = 6;
  d.atom_in = 7;
  d.atom_out = 8;
  d.cv_in = 9;
  d.has_ui = true;
  d.ui_uris = {"http://lv2plug.in/ns/extensions/ui#X11UI"};
  d.preset_uris = {"urn:p1", "urn:p2"};
  d.preset_bundles = {"", "file:///b/"};
  EXPECT_EQ(plugin_object(d),
            "{\"uri\":\"http://example.org/p\",\"name\":\"N\\\"ame\",\"class\":\"Delay Plugin\","
            "\"author\":\"A\",\"documentationLink\":\"http://example.org/\",\"audio_in\":1,"
            "\"audio_out\":2,\"midi_in\":3,\"midi_out\":4,\"control_in\":5,\"control_out\":6,"
            "\"atom_in\":7,\"atom_out\":8,\"cv_in\":9,\"has_ui\":true,"
            "\"ui_uris\":[\"http://lv2plug.in/ns/extensions/ui#X11UI\"],"
            "\"preset_uris\":[\"urn:p1\",\"urn:p2\"],\"preset_bundles\":[\"\",\"file:///b/\"]}");
}

TEST(JsonReportPluginObject, EmptyDescriptionHasFalseAndEmptyArrays) {
  EXPECT_EQ(plugin_object(PluginDescription()),
            "{\"uri\":\"\",\"name\":\"\",\"class\":\"\",\"author\":\"\",\"documentationLink\":\"\","
            "\"audio_in\":0,\"audio_out\":0,\"midi_in\":0,\"midi_out\":0,\"control_in\":0,"
            "\"control_out\":0,\"atom_in\":0,\"atom_out\":0,\"cv_in\":0,\"has_ui\":false,"
            "\"ui_uris\":[],\"preset_uris\":[],\"preset_bundles\":[]}");
}

TEST(JsonReportSuccess, RendersHeaderAndJoinsObjects) {
  struct Case {
    std::string bundle;
    int32_t request;
    std::string token;
    std::vector<std::string> objects;
    std::string expected;
  };
  const Case cases[] = {
      // no plug-in: the two brackets with nothing between them
      {"/b.lv2",
       7,
       "t",
       {},
       "{\"Bundle\":\"/b.lv2\",\"Request\":7,\"Token\":\"t\",\"Plugins\":[]}"},
      // objects joined by comma and line feed, nothing before or after
      {"/b.lv2",
       0,
       "t",
       {"{1}", "{2}", "{3}"},
       "{\"Bundle\":\"/b.lv2\",\"Request\":0,\"Token\":\"t\",\"Plugins\":[{1},\n{2},\n{3}]}"},
      // negative id is a bare number; an absent token is an empty string
      {"/b.lv2",
       -5,
       "",
       {},
       "{\"Bundle\":\"/b.lv2\",\"Request\":-5,\"Token\":\"\",\"Plugins\":[]}"},
      // the extremes of the id
      {"/b",
       INT32_MIN,
       "t",
       {},
       "{\"Bundle\":\"/b\",\"Request\":-2147483648,\"Token\":\"t\",\"Plugins\":[]}"},
      // path and token are escaped, the path is not turned into a URI
      {"C:\\a \"b\".lv2",
       2147483647,
       "to\"k\x01",
       {},
       "{\"Bundle\":\"C:\\\\a \\\"b\\\".lv2\",\"Request\":2147483647,\"Token\":\"to\\\"k\\u0001\","
       "\"Plugins\":[]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(success_report(c.bundle, c.request, c.token, c.objects), c.expected);
  }
}

TEST(JsonReportError, PutsErrorBetweenTokenAndEmptyPlugins) {
  struct Case {
    std::string bundle;
    int32_t request;
    std::string token;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"/x\"y", 3, "tok", "Bundle not found",
       "{\"Bundle\":\"/x\\\"y\",\"Request\":3,\"Token\":\"tok\",\"Error\":\"Bundle not found\","
       "\"Plugins\":[]}"},
      // the message is escaped too, NUL included, as its length says
      {"/b", -1, "", "Exception: a\"b\0c"s,
       "{\"Bundle\":\"/b\",\"Request\":-1,\"Token\":\"\",\"Error\":\"Exception: a\\\"b\\u0000c\","
       "\"Plugins\":[]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_report(c.bundle, c.request, c.token, c.message.data(), c.message.size()),
              c.expected);
  }
}

}  // namespace
