// The package that ships a missing library, from planted apt lists and from
// the machine's own.
#include "scanhost/lines/package_guess.h"

#include <lz4frame.h>
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

std::string lz4_of(const std::string& text) {
  std::string out(LZ4F_compressFrameBound(text.size(), nullptr), '\0');
  const std::size_t n =
      LZ4F_compressFrame(out.data(), out.size(), text.data(), text.size(), nullptr);
  EXPECT_FALSE(LZ4F_isError(n));
  out.resize(n);
  return out;
}

std::string gz_of(const std::string& text) {
  const TempDir dir;
  gzFile file = ::gzopen(dir.file("x.gz").c_str(), "wb");
  EXPECT_NE(file, nullptr);
  ::gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
  ::gzclose(file);
  return file_read(dir.file("x.gz"));
}

TEST(PackageGuess, DebiansNamingOfLibraryPackages) {
  const struct {
    const char* soname;
    const char* package;
  } cases[] = {
      {"libbs2b.so.0", "libbs2b0"},
      {"libzita-convolver.so.4", "libzita-convolver4"},
      {"libv4l2.so.0", "libv4l2-0"},  // a name ending in a digit gets a hyphen
      {"libfoo-1.2.so.3", "libfoo-1.2-3"},
      {"libGLU.so.1", "libglu1"},
      {"libx.so.1.2", "libx1.2"},
      {"libfoo.so", ""},  // no version: no name
      {".so.1", ""},
      {"libfoo.so.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    EXPECT_EQ(library_package_name(c.soname), c.package);
  }
}

TEST(PackageGuess, ContentsAreExactAndTheNamingRuleIsChecked) {
  const TempDir lists;
  const std::string packages =
      "Package: libbs2b0\nVersion: 3.1.0\n\nPackage: libzita-convolver4-doc\n\n";
  lists.write("deb_main_binary-amd64_Packages", packages);
  lists.write("deb_updates_binary-amd64_Packages.lz4",
              lz4_of(std::string(300000, '#') + "\nPackage: libzita-convolver4\n"));
  lists.write("deb_broken_binary-amd64_Packages.lz4", "not lz4 at all");
  lists.write("deb_other_binary-amd64_Packages.gz", gz_of("Package: libgzipped7\n"));
  lists.write("deb_main_Contents-amd64",
              "usr/lib/x86_64-linux-gnu/libodd.so.7       libs/libodd-special7\n"
              "usr/share/doc/libbs2b.so.0                 doc/not-a-library\n"
              "usr/lib/x86_64-linux-gnu/libtwo.so.1       libs/libtwo-a1,libs/libtwo-b1\n");
  const struct {
    const char* soname;
    PackageGuess guess;
  } cases[] = {
      {"libodd.so.7", {"libodd-special7", false}},               // recorded: exact
      {"libtwo.so.1", {"libtwo-a1", false}},                     // the first of those that ship it
      {"libbs2b.so.0", {"libbs2b0", true}},                      // named, and in a list
      {"libzita-convolver.so.4", {"libzita-convolver4", true}},  // in a compressed list
      {"libgzipped.so.7", {"libgzipped7", true}},                // in a gzip list
      {"libnone.so.2", {"", false}},                             // named, but in no list
      {"libfoo.so", {"", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    const PackageGuess guess = package_guess(lists.path().string(), c.soname);
    EXPECT_EQ(guess.package, c.guess.package);
    EXPECT_EQ(guess.likely, c.guess.likely);
  }
  EXPECT_EQ(package_guess(lists.file("absent"), "libbs2b.so.0").package, "");
}

TEST(PackageGuess, ReadingStopsAtTheBound) {
  const TempDir dir;
  std::vector<std::string> seen;
  const auto keep = [&](const std::string& line) {
    seen.push_back(line);
    return true;
  };
  EXPECT_TRUE(lines_visit(dir.write("a.lz4", lz4_of("one\ntwo\nthree")), 1 << 20, keep));
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  seen.clear();
  EXPECT_TRUE(lines_visit(dir.write("b", std::string(70000, 'x') + "\nlate\n"), 100, keep));
  EXPECT_EQ(seen, std::vector<std::string>{});
  EXPECT_FALSE(lines_visit(dir.file("absent"), 100, keep));
  EXPECT_FALSE(lines_visit(dir.write("c.lz4", "garbage"), 100, keep));
  seen.clear();
  EXPECT_TRUE(lines_visit(dir.write("d.gz", gz_of("a\nb")), 100, keep));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// The machine's own package lists, kept by apt: the audio library that a
// plug-in of Debian's needs.
TEST(PackageGuess, TheMachinesListsKnowLibbs2b0) {
  const PackageGuess guess = package_guess("/var/lib/apt/lists", "libbs2b.so.0");
  EXPECT_EQ(guess.package, "libbs2b0");
  EXPECT_TRUE(guess.likely);
}

}  // namespace
