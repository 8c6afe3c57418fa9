// Where scanhost's cache may be: another user's cache, what is no cache and
// links on the default path are refused before anything is written; a
// read-only cache is served, and a link given with --cache is followed.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "tests/scanhost/bundle_make.h"
#include "tests/scanhost/cache_run_support.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The command, to be run as the user nobody (65534).
std::vector<std::string> as_nobody(std::vector<std::string> args) {
  args.insert(args.begin(),
              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  return args;
}

// Runs the command as the user nobody.
ProcessResult run_as_nobody(std::vector<std::string> args, const EnvChanges& env = {}) {
  return process_run(as_nobody(std::move(args)), env);
}

TEST(CacheRunPlace, AnotherUsersCacheIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second user";
  // A folder that every user may write, as /tmp is, and a bundle all may read.
  const TempDir shared, readable;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  ASSERT_EQ(::chmod(readable.path().c_str(), 0755), 0);
  const std::string bundle = readable.file("report.lv2");
  bundle_make(bundle);
  let_files_age();
  const std::string cache = shared.file("c.sqlite");
  const std::vector<std::string> run = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                        STANDIN_PATH, "-q", "--cache", cache, bundle};
  // nobody writes a cache there, which it could fill with anything.
  const ProcessResult theirs = run_as_nobody(run);
  ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
  ASSERT_TRUE(fs::exists(cache));
  const ProcessResult refused = process_run(run);
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err,
            "scanhost: cache " + cache + ": owned by another user (uid 65534); refused\n");
  EXPECT_EQ(refused.out, "");

  // A cache of this user's, beside which nobody puts a log of its own.
  const std::string mine = shared.file("mine.sqlite");
  std::vector<std::string> own = run;
  own[own.size() - 2] = mine;
  ASSERT_EQ(process_run(own).exit_status, 0);
  ASSERT_EQ(run_as_nobody({"/usr/bin/touch", mine + "-wal"}).exit_status, 0);
  const ProcessResult planted = process_run(own);
  EXPECT_EQ(planted.exit_status, 2);
  EXPECT_EQ(planted.err, "scanhost: cache " + mine + ": its log " +
                             fs::canonical(shared.path()).string() +
                             "/mine.sqlite-wal is owned by another user (uid 65534); refused\n");
}

TEST(CacheRunPlace, RefusesWhatIsNoCacheBeforeWritingAnything) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  file_write(bed.bundle("report.lv2/manifest.ttl"),
             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n");
  // A private folder holds what the cache is pointed at.
  const TempDir place;
  ASSERT_EQ(::chmod(place.path().c_str(), 0700), 0);
  const std::string at = place.file("cache.json");

  struct Case {
    const char* why;
    std::function<bool(const std::string& path)> make;  // false: cannot be made here
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      {"a bundle's manifest", [&](const std::string&) { return true; },
       bed.bundle("report.lv2/manifest.ttl"), "not a scanhost cache"},
      {"a text that is no JSON",
       [](const std::string& p) {
         file_write(p, "cache\n");
         return true;
       },
       at, "not a scanhost cache"},
      // The form scanhost kept its cache in before the database.
      {"a JSON cache",
       [](const std::string& p) {
         file_write(p, R"({"format":"scanhost cache","version":2,"sets":[]})");
         return true;
       },
       at, "not a scanhost cache"},
      {"JSON of another program",
       [](const std::string& p) {
         file_write(p, R"({"format":"other"})");
         return true;
       },
       at, "not a scanhost cache"},
      // Told by its first bytes, whatever its size (sparse: nothing written).
      {"a file over 256 MiB",
       [](const std::string& p) {
         file_write(p, "");
         return ::truncate(p.c_str(), (256 << 20) + 1) == 0;
       },
       at, "not a scanhost cache"},
      // As /dev/null is: replacing it would break the system.
      {"a character device",
       [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       at, "not a regular file"},
      // Opened for reading, it would wait for a writer for ever.
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, at,
       "not a regular file"},
      // A bundle folder given for the file: no FOLDER.lock appears beside it.
      {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, at,
       "a folder"},
      {"a folder, with a slash", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; },
       at + "/", "a folder"},
      // In a shared folder another user would choose where the lock goes.
      {"a link at the lock",
       [&](const std::string& p) {
         return ::symlink(place.file("elsewhere").c_str(), (p + ".lock").c_str()) == 0;
       },
       at,
       "its lock " + fs::canonical(place.path()).string() + "/cache.json.lock is a symbolic link"},
      // Others could have written anything into it.
      {"a file others may write",
       [](const std::string& p) {
         file_write(p, "");
         return ::chmod(p.c_str(), 0666) == 0;
       },
       at, "writable by group or others"},
      {"a lock others may write",
       [](const std::string& p) {
         file_write(p + ".lock", "");
         return ::chmod((p + ".lock").c_str(), 0620) == 0;
       },
       at,
       "its lock " + fs::canonical(place.path()).string() +
           "/cache.json.lock is writable by group or others"},
      // SQLite would apply a log it finds beside the database.
      {"a log that is a link",
       [&](const std::string& p) {
         return ::symlink(place.file("elsewhere").c_str(), (p + "-wal").c_str()) == 0;
       },
       at,
       "its log " + fs::canonical(place.path()).string() + "/cache.json-wal is a symbolic link"},
      {"a link that leads nowhere",
       [&](const std::string& p) {
         return ::symlink(place.file("elsewhere").c_str(), p.c_str()) == 0;
       },
       at, "a symbolic link that leads nowhere"},
      {"a folder that does not exist", [](const std::string&) { return true; },
       place.file("none/cache.json"),
       "cannot use its folder " + place.file("none") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const char* suffix : {"", ".lock", "-wal"}) fs::remove_all(at + suffix);
    if (!c.make(at)) {
      ADD_FAILURE() << "cannot make it: " << std::strerror(errno);
      continue;
    }
    const auto before = folder_names(place.path());
    const std::string manifest = file_read(bed.bundle("report.lv2/manifest.ttl"));
    struct stat st_before {};
    ::lstat(at.c_str(), &st_before);
    ChildProcess run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "-q",
                      "--cache", c.path, bed.bundle("report.lv2")},
                     bed.env());
    const ProcessResult r = run.wait(std::chrono::seconds(20));
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "scanhost: cache " + c.path + ": " + c.problem + "; refused\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bed.calls(), Names{});
    // Nothing made, nothing replaced.
    EXPECT_EQ(folder_names(place.path()), before);
    EXPECT_EQ(file_read(bed.bundle("report.lv2/manifest.ttl")), manifest);
    struct stat st_after {};
    ::lstat(at.c_str(), &st_after);
    EXPECT_EQ(st_after.st_mode, st_before.st_mode);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);
    EXPECT_EQ(st_after.st_rdev, st_before.st_rdev);
  }
}

// Every file and folder under `top` (links not followed) with what it holds:
// its bytes, where a link points, or that it is a folder.
std::map<std::string, std::string> tree_bytes(const fs::path& top) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string relative = fs::relative(entry.path(), top).string();
    if (entry.is_symlink()) {
      tree[relative] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative] = "folder";
    } else {
      tree[relative] = file_read(entry.path().string());
    }
  }
  return tree;
}

// Another program's database, with a table and a row of its own.
void database_make(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE thesis(chapter TEXT); INSERT INTO thesis VALUES('one')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// The cache file in its default place is never reached through a link:
// wherever the link leads (a text, another program's database, even a
// scanhost cache, or nowhere), the run is refused before it writes anything,
// and what the link leads to keeps its bytes. (--cache follows a link that
// the user gave, see below.)
TEST(CacheRunPlace, TheDefaultPlaceFollowsNoLinkAtTheCacheFile) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  let_files_age();
  ASSERT_EQ(bed.run({"-q"}).exit_status, 0);
  bed.calls();
  const std::string folder = bed.cache_file().substr(0, bed.cache_file().rfind('/'));
  const TempDir elsewhere;
  elsewhere.write("thesis.txt", "Chapter 1\nIt was a dark and stormy night.\n");
  database_make(elsewhere.file("other.sqlite"));
  fs::copy_file(bed.cache_file(), elsewhere.file("scanhost.sqlite"));
  for (const char* name : {"thesis.txt", "other.sqlite", "scanhost.sqlite", "missing"}) {
    SCOPED_TRACE(name);
    fs::remove(bed.cache_file());
    ASSERT_EQ(::symlink(elsewhere.file(name).c_str(), bed.cache_file().c_str()), 0);
    const auto before = tree_bytes(elsewhere.path());
    const auto beside = folder_names(folder);
    const ProcessResult r = bed.run({"-q"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "scanhost: cache " + bed.cache_file() +
                         ": a symbolic link, which is not followed; refused\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bed.calls(), Names{});
    EXPECT_EQ(tree_bytes(elsewhere.path()), before);
    EXPECT_EQ(folder_names(folder), beside);
    EXPECT_TRUE(fs::is_symlink(bed.cache_file()));
  }
}

// Nothing that another user made on the default path is followed, by root
// neither: a run with another user's XDG_CACHE_HOME or HOME, or whose path
// passes a link of another user's, is refused before it writes anything,
// and root's files that the links lead to keep their bytes.
TEST(CacheRunPlace, WhatAnotherUserPlantsOnTheDefaultPathIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second user";
  // Root's files that another user may name but not write: a text, and
  // another program's database where a cache would lie.
  const TempDir targets;
  ASSERT_EQ(::mkdir(targets.file("scanhost").c_str(), 0755), 0);
  targets.write("thesis.txt", "Chapter 1\nIt was a dark and stormy night.\n",
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  database_make(targets.file("scanhost/cache.sqlite"));
  ASSERT_EQ(::chmod(targets.file("scanhost/cache.sqlite").c_str(), 0640), 0);
  // A folder that every user may write, as /tmp is, and a bundle all may read.
  const TempDir shared, readable, logs;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  ASSERT_EQ(::chmod(readable.path().c_str(), 0755), 0);
  const std::string bundle = readable.file("report.lv2");
  bundle_make(bundle);
  let_files_age();
  const std::string real_shared = fs::canonical(shared.path()).string();
  const std::vector<std::string> run = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                        STANDIN_PATH, "-q", bundle};
  // nobody keeps its cache in a home of its own, then puts a link to root's
  // text where the cache file was; under HOME/.cache, one to the database.
  const std::string home = shared.file("nobody");
  ASSERT_EQ(run_as_nobody({"/bin/mkdir", "-p", home + "/.cache/scanhost"}).exit_status, 0);
  ASSERT_EQ(run_as_nobody(run, {{"BUNDLESCOUT_SPECS", ""}, {"XDG_CACHE_HOME", home + "/xdg"}})
                .exit_status,
            0);
  ASSERT_TRUE(fs::exists(home + "/xdg/scanhost/cache.sqlite"));
  for (const auto& [target, link] :
       std::vector<std::pair<std::string, std::string>>{
           {targets.file("thesis.txt"), home + "/xdg/scanhost/cache.sqlite"},
           {targets.file("scanhost/cache.sqlite"), home + "/.cache/scanhost/cache.sqlite"},
           // In the shared folder: a cache home that leads to root's folder,
           // and, in a folder shared as /tmp is, scanhost's folder.
           {targets.path().string(), shared.file("home-link")},
           {targets.file("scanhost"), shared.file("tmp/scanhost")}}) {
    if (link == shared.file("tmp/scanhost")) {
      ASSERT_EQ(::mkdir(shared.file("tmp").c_str(), 0700), 0);
      ASSERT_EQ(::chmod(shared.file("tmp").c_str(), 01777), 0);
    }
    ASSERT_EQ(run_as_nobody({"/bin/ln", "-sfn", target, link}).exit_status, 0) << link;
  }

  struct Case {
    const char* why;
    EnvChanges env;
    std::string path;
    std::string problem;
  };
  const std::string home_refused =
      real_shared + "/nobody, a folder on its path, is owned by another user (uid 65534)";
  const Case cases[] = {
      {"nobody's XDG_CACHE_HOME", {{"XDG_CACHE_HOME", home + "/xdg"}},
       home + "/xdg/scanhost/cache.sqlite", home_refused},
      {"nobody's HOME", {{"XDG_CACHE_HOME", std::nullopt}, {"HOME", home}},
       home + "/.cache/scanhost/cache.sqlite", home_refused},
      {"a cache home that is nobody's link", {{"XDG_CACHE_HOME", shared.file("home-link")}},
       shared.file("home-link/scanhost/cache.sqlite"),
       real_shared +
           "/home-link, a symbolic link on its path, is owned by another user (uid 65534)"},
      {"scanhost's folder nobody's link", {{"XDG_CACHE_HOME", shared.file("tmp")}},
       shared.file("tmp/scanhost/cache.sqlite"),
       real_shared +
           "/tmp/scanhost, a symbolic link on its path, is owned by another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EnvChanges env = c.env;
    env["BUNDLESCOUT_SPECS"] = "";
    env["STANDIN_LOG"] = logs.file("calls.log");
    const auto before = tree_bytes(targets.path());
    const auto planted = tree_bytes(shared.path());
    const ProcessResult r = process_run(run, env);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "scanhost: cache " + c.path + ": " + c.problem + "; refused\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(logs.file("calls.log")));
    EXPECT_EQ(tree_bytes(targets.path()), before);
    EXPECT_EQ(tree_bytes(shared.path()), planted);
  }
}

// A cache that cannot be written is read: its lines are served, the other
// bundles scanned, and one line on standard error says that the results
// could not be saved; the file keeps its bytes. As root every folder may be
// written, so the runs then go as the user nobody.
TEST(CacheRunPlace, AReadOnlyCacheIsServedAndSaysOnceThatNothingIsSaved) {
  const bool root = ::geteuid() == 0;
  const TempDir top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string home = top.file("home"), bundles = top.file("bundles");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(bundles.c_str(), 0755), 0);
  if (root) {
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  }
  const auto bundle = [&](const std::string& name) { return bundles + "/" + name; };
  bundle_make(bundle("report.1.lv2"));
  bundle_make(bundle("report.2.lv2"));
  let_files_age();
  const std::string folder = home + "/xdg/scanhost", cache = folder + "/cache.sqlite";
  const EnvChanges env = {{"BUNDLESCOUT_SPECS", ""},
                          {"STANDIN_LOG", home + "/calls.log"},
                          {"XDG_CACHE_HOME", home + "/xdg"}};
  const auto run = [&] {
    std::vector<std::string> args = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                     STANDIN_PATH, "-q", bundles};
    return process_run(root ? as_nobody(args) : args, env);
  };
  const auto calls = [&] {
    Names names;
    std::istringstream in(file_exists(home + "/calls.log") ? file_read(home + "/calls.log") : "");
    for (std::string line; std::getline(in, line);) names.insert(base_name(line));
    ::unlink((home + "/calls.log").c_str());
    return names;
  };
  ASSERT_EQ(run().exit_status, 0);
  ASSERT_EQ(calls(), (Names{"report.1.lv2", "report.2.lv2"}));
  bundle_make(bundle("report.3.lv2"));
  let_files_age();

  struct Step {
    const char* why;
    mode_t folder_mode, file_mode;
    std::string reason;
  };
  const Step steps[] = {
      {"a folder its owner made read-only", 0500, 0600, "its folder cannot be written"},
      {"the same again: nothing was saved", 0500, 0600, "its folder cannot be written"},
      {"a file its owner made read-only", 0700, 0400, "it cannot be written"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.why);
    ASSERT_EQ(::chmod(cache.c_str(), step.file_mode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), step.folder_mode), 0);
    const std::string bytes = file_read(cache);
    const auto names = folder_names(folder);
    const ProcessResult r = run();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "scanhost: cache " + cache + ": read-only (" + step.reason +
                         "); this run's results are not saved\n");
    const auto lines = lines_by_name(r.out);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(count_cached(lines), 2u);
    EXPECT_EQ(calls(), Names{"report.3.lv2"});
    EXPECT_EQ(file_read(cache), bytes);
    EXPECT_EQ(folder_names(folder), names);
  }
  // Its owner may write it again: the run's results are saved.
  ASSERT_EQ(::chmod(cache.c_str(), 0600), 0);
  const ProcessResult r = run();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(calls(), Names{"report.3.lv2"});
  EXPECT_EQ(count_cached(lines_by_name(run().out)), 3u);
  EXPECT_EQ(calls(), Names{});
}

TEST(CacheRunPlace, ALinkedCacheIsUpdatedWhereItPoints) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  let_files_age();
  const TempDir target_folder, link_folder;
  const std::string target = target_folder.file("cache.json"), link = link_folder.file("c.json");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // A name not taken yet becomes the cache; then it is one, and is used.
  ASSERT_EQ(bed.run({"-q", "--cache", target}).exit_status, 0);
  EXPECT_EQ(bed.calls(), Names{"report.lv2"});
  bundle_make(bed.bundle("two-plugins.lv2"));
  let_files_age();
  const ProcessResult r = bed.run({"-q", "--cache", link});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(bed.calls(), Names{"two-plugins.lv2"});
  // Still a link, and what it points at holds both; the lock lies beside it.
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(folder_names(link_folder.path().string()), std::vector<std::string>{"c.json"});
  EXPECT_EQ(folder_names(target_folder.path().string()),
            (std::vector<std::string>{"cache.json", "cache.json.lock"}));
  EXPECT_EQ(count_cached(lines_by_name(bed.run({"-q", "--cache", link}).out)), 2u);
  EXPECT_EQ(bed.calls(), Names{});
  // An empty file, as mktemp leaves one, has nothing to lose: it becomes the cache.
  file_write(target, "");
  EXPECT_EQ(bed.run({"-q", "--cache", link}).exit_status, 0);
  EXPECT_EQ(bed.calls(), (Names{"report.lv2", "two-plugins.lv2"}));
  EXPECT_EQ(count_cached(lines_by_name(bed.run({"-q", "--cache", link}).out)), 2u);
}

}  // namespace
