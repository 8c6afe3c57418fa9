// Paths: made absolute, split from lists, and the exact form of a path that is
// not UTF-8 read back to the same bytes, and nothing else read as one.
#include "common/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Runs in `folder` and goes back to where it was.
class InFolder {
 public:
  explicit InFolder(const char* folder) {
    EXPECT_NE(::getcwd(previous_, sizeof previous_), nullptr);
    EXPECT_EQ(::chdir(folder), 0);
  }
  ~InFolder() { EXPECT_EQ(::chdir(previous_), 0); }

 private:
  char previous_[4096] = {};
};

TEST(Paths, CompletesRelativePathsWithTheWorkingFolder) {
  struct Case {
    const char* folder;
    std::string path;
    std::string absolute;
  } cases[] = {
      {"/usr", "lib/lv2/amp.lv2", "/usr/lib/lv2/amp.lv2"},  // plain relative path
      {"/usr", "amp.lv2/", "/usr/amp.lv2/"},                // a trailing slash stays
      {"/usr", "./amp.lv2", "/usr/amp.lv2"},                // "./" dropped
      {"/usr", ".//.///amp.lv2", "/usr/amp.lv2"},           // repeated "./" and slashes
      {"/usr", "../amp.lv2", "/usr/../amp.lv2"},            // ".." is not resolved
      {"/usr", ".", "/usr"},                                // the folder itself
      {"/usr", "./", "/usr"},                               // the same with a slash
      {"/usr", ".lv2", "/usr/.lv2"},                        // a hidden name is no "." piece
      {"/", "amp.lv2", "/amp.lv2"},                         // no doubled slash after the root
      {"/usr", "/opt/amp.lv2", "/opt/amp.lv2"},             // already absolute
      {"/usr", "", ""},                                     // nothing to complete
      {"/usr", "C:\\Plugins\\amp.lv2", "/usr/C:\\Plugins\\amp.lv2"},  // a backslash is a byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    InFolder in(c.folder);
    EXPECT_EQ(path_absolute(c.path), c.absolute);
  }
}

}  // namespace

namespace {

TEST(Paths, SplitKeepsEveryField) {
  using Fields = std::vector<std::string>;
  struct Case {
    const char* list;
    Fields fields;
  } cases[] = {
      {"", {""}},                           // an empty list is one empty field
      {"/a", {"/a"}},                       // no separator
      {"/a:/b", {"/a", "/b"}},              // two fields
      {":/a", {"", "/a"}},                  // leading empty field
      {"/a:", {"/a", ""}},                  // trailing empty field
      {"/a::/b", {"/a", "", "/b"}},         // empty field inside
      {":", {"", ""}},                      // only a separator
      {"/a b:~/c", {"/a b", "~/c"}},        // spaces and tildes are the callers' business
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(path_list_split(c.list), c.fields);
  }
}

}  // namespace

namespace {

TEST(Paths, TheExactFormReadsBackAndNothingElseDoes) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"/x/caf\xE9.lv2", "/x/caf%E9.lv2"},
      // "%" itself, so that a name holding "%E9" stays apart from one holding 0xE9.
      {"/x/%E9\xFF", "/x/%25E9%FF"},
      {"a\nb\x7F", "a%0Ab%7F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(path_percent_encode(c.bytes), c.text);
    EXPECT_EQ(path_percent_decode(c.text), c.bytes);
  }
  // Texts the encoder never writes: two forms of one path would be two keys.
  for (const char* text : {"%", "%E", "%e9", "%G0", "%41", "a\xE9", "a\n", "%2"}) {
    EXPECT_EQ(path_percent_decode(text), std::nullopt) << text;
  }
}

}  // namespace
