// The cache's place: the default place's way, walked one name at a time,
// what it follows and what it refuses.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "scanhost/cache/cache_place.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The folder resolved, as the walk gives it.
std::string real(const TempDir& dir) {
  return fs::canonical(dir.path()).string();
}

TEST(CachePlace, TheDefaultPlaceFollowsTheUsersOwnLinksAndMakesItsFolders) {
  const TempDir dir;
  const std::string top = real(dir);
  ASSERT_EQ(::mkdir((top + "/data").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((top + "/data").c_str(), (top + "/home").c_str()), 0);
  ASSERT_EQ(::mkdir((top + "/data/x").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("data", (top + "/relative").c_str()), 0);
  // Nothing to read yet: the folders are missing, which is no problem.
  CachePlace place = cache_place_find(top + "/home/scanhost/cache.sqlite", false);
  EXPECT_EQ(place.problem, "");
  EXPECT_TRUE(place.folder_missing);
  EXPECT_FALSE(fs::exists(top + "/data/scanhost"));
  // Before the first write they are made, where the links lead.
  place = cache_place_find(top + "/home/scanhost/cache.sqlite", false, true);
  EXPECT_EQ(place.problem, "");
  EXPECT_FALSE(place.folder_missing);
  EXPECT_EQ(place.folder, top + "/data/scanhost");
  EXPECT_EQ(place.name, "cache.sqlite");
  EXPECT_EQ(place.unwritable, "");
  struct stat st;
  ASSERT_EQ(::stat((top + "/data/scanhost").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A relative link, ".", "..", and slashes doubled.
  place = cache_place_find(top + "/relative/./x/..//scanhost/cache.sqlite", false);
  EXPECT_EQ(place.problem, "");
  EXPECT_EQ(place.folder, top + "/data/scanhost");
}

TEST(CachePlace, TheDefaultPlacesWayIsWrittenByNobodyElse) {
  const TempDir dir;
  const std::string top = real(dir);
  const auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = top + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  };
  const std::string open = folder("open", 0777), shared = folder("shared", 01777);
  const std::string shared_own = folder("shared/scanhost", 01777);
  ::mkdir((shared + "/scanhost2").c_str(), 0700);
  struct Case {
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      // Others could put anything in place of its names.
      {open + "/scanhost/cache.sqlite",
       open + ", a folder on its path, is writable by group or others"},
      // The sticky bit keeps them from the user's entries on the way...
      {shared + "/scanhost2/cache.sqlite", ""},
      // ...but not from names not taken yet in the cache's own folder.
      {shared_own + "/cache.sqlite",
       shared_own + ", a folder on its path, is writable by group or others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(cache_place_find(c.path, false).problem, c.problem);
  }
  // A file on the way, a loop of links, the cache file a link.
  const std::string file = top + "/file";
  file_write(file, "");
  ASSERT_EQ(::symlink((top + "/loop").c_str(), (top + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink(file.c_str(), (shared + "/scanhost2/cache.sqlite").c_str()), 0);
  EXPECT_EQ(cache_place_find(file + "/scanhost/cache.sqlite", false).problem,
            "cannot use its folder " + file + ": Not a directory");
  EXPECT_EQ(cache_place_find(top + "/loop/cache.sqlite", false).problem,
            "cannot use its folder " + top + "/loop: Too many levels of symbolic links");
  EXPECT_EQ(cache_place_find(shared + "/scanhost2/cache.sqlite", false).problem,
            "a symbolic link, which is not followed");
  // A link the user gave with --cache is followed.
  const CachePlace chosen = cache_place_find(shared + "/scanhost2/cache.sqlite", true);
  EXPECT_EQ(chosen.problem, "");
  EXPECT_EQ(chosen.folder, top);
  EXPECT_EQ(chosen.name, "file");
}

// Whether the group `gid` is, by the test's own reading, the user's own:
// named as the user, the user's primary one, with no other member.
bool users_own_group(gid_t gid) {
  const passwd* pw = ::getpwuid(::geteuid());
  if (!pw || pw->pw_gid != gid) return false;
  const std::string user = pw->pw_name;
  const group* gr = ::getgrgid(gid);
  if (!gr || user != gr->gr_name) return false;
  for (char** member = gr->gr_mem; *member; ++member) {
    if (user != *member) return false;
  }
  return true;
}

TEST(CachePlace, AFolderOnlyTheUsersOwnGroupMayWriteIsTheUsers) {
  const TempDir dir;
  const std::string top = real(dir), folder = top + "/cache";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  const std::string path = folder + "/scanhost/cache.sqlite";
  const std::string refused = folder + ", a folder on its path, is writable by group or others";
  // A folder gets the group of the user (or of a set-group folder above).
  EXPECT_EQ(cache_place_find(path, false).problem, users_own_group(st.st_gid) ? "" : refused);
  // Another group: its members could write it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the folder another group";
  ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), 65534), 0);
  EXPECT_EQ(cache_place_find(path, false).problem, refused);
}

TEST(CachePlace, SaysWhyACacheMayOnlyBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder and file";
  const TempDir dir;
  const std::string top = real(dir), folder = top + "/scanhost", file = folder + "/cache.sqlite";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  file_write(file, "");
  ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
  EXPECT_EQ(cache_place_find(file, false).unwritable, "it cannot be written");
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  EXPECT_EQ(cache_place_find(file, false).unwritable, "its folder cannot be written");
  EXPECT_EQ(cache_place_find(file, true).unwritable, "its folder cannot be written");
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

}  // namespace
