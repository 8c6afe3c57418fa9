#include "common/path_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PathList, SplitKeepsEveryField) {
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
