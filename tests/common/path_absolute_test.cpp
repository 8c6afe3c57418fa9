#include "common/path_absolute.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

TEST(PathAbsolute, CompletesRelativePathsWithTheWorkingFolder) {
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
