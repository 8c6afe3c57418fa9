#include "elf/elf_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hostaudit/elf_image.h"
#include "tests/support/c_compiler.h"
#include "tests/support/temp_dir.h"

namespace {

using Names = std::vector<std::string>;
using Result = std::optional<Names>;

// Goes through the stream overload, so an image needs no file on disk.
Result read_image(const std::string& image) {
  std::istringstream in(image);
  return read_needed_libraries(in);
}

// Libraries and executables built by the compiler, read back from disk.
class ElfReaderCompiled : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so both libraries are compiled again every time and
  // no test sees another's output. Each soname differs from its file name: the linker copies the
  // soname into DT_NEEDED, so the expected lists hold libvelmor-one.so.1, not libvelmor-one.so.
  void SetUp() override {
    dir_.write("one.c", "int one(void) { return 1; }\n");
    dir_.write("two.c", "int two(void) { return 2; }\n");
    dir_.write("main.c",
               "int one(void); int two(void);\nint main(void) { return one() + two(); }\n");
    dir_.write("static.c", "int main(void) { return 0; }\n");
    // With -nostdlib the library gets no need for libc of its own.
    c_compile({"-shared", "-fPIC", "-nostdlib", "-o", "libvelmor-one.so", "one.c",
               "-Wl,-soname,libvelmor-one.so.1"},
              dir_.path());
    c_compile({"-shared", "-fPIC", "-nostdlib", "-o", "libvelmor-two.so", "two.c",
               "-Wl,-soname,libvelmor-two.so.3"},
              dir_.path());
  }
  std::string at(const std::string& name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
};

TEST_F(ElfReaderCompiled, ExecutableListsItsNeedsInLinkOrder) {
  c_compile({"-o", "host", "main.c", "-Wl,--no-as-needed", "-L.", "-lvelmor-two", "-lvelmor-one"},
            dir_.path());
  EXPECT_EQ(read_needed_libraries(at("host")),
            Result(Names{"libvelmor-two.so.3", "libvelmor-one.so.1", "libc.so.6"}));
}

TEST_F(ElfReaderCompiled, SharedObjectListsItsNeeds) {
  dir_.write("three.c", "int three(void) { return 3; }\n");
  c_compile({"-shared", "-fPIC", "-nostdlib", "-o", "libvelmor-three.so", "three.c",
             "-Wl,--no-as-needed", "-L.", "-lvelmor-one", "-lvelmor-two"},
            dir_.path());
  EXPECT_EQ(read_needed_libraries(at("libvelmor-three.so")),
            Result(Names{"libvelmor-one.so.1", "libvelmor-two.so.3"}));
}

TEST_F(ElfReaderCompiled, SearchPathsAsTheLinkerWroteThem) {
  const struct {
    const char* what;
    std::string link;
    std::optional<std::string> runpath;
    std::optional<std::string> rpath;
  } cases[] = {
      {"new tags: RUNPATH", "-Wl,--enable-new-dtags,-rpath,$ORIGIN/lib:/opt/velmor/lib",
       "$ORIGIN/lib:/opt/velmor/lib", std::nullopt},
      {"old tags: RPATH", "-Wl,--disable-new-dtags,-rpath,${ORIGIN}/../lib", std::nullopt,
       "${ORIGIN}/../lib"},
      {"none", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"-o", "host", "main.c", "-L.", "-lvelmor-two", "-lvelmor-one"};
    if (!c.link.empty()) arguments.push_back(c.link);
    c_compile(arguments, dir_.path());
    const ElfReading reading = elf_dynamic_read(at("host"));
    ASSERT_TRUE(reading.dynamic) << c.what;
    EXPECT_EQ(reading.dynamic->needed.size(), 3u) << c.what;
    EXPECT_EQ(reading.dynamic->runpath, c.runpath) << c.what;
    EXPECT_EQ(reading.dynamic->rpath, c.rpath) << c.what;
  }
}

TEST_F(ElfReaderCompiled, StaticExecutableNeedsNothing) {
  c_compile({"-static", "-o", "static", "static.c"}, dir_.path());
  EXPECT_EQ(read_needed_libraries(at("static")), Result(Names{}));
}

TEST(ElfReaderNeededLibraries, FilesThatAreNotSixtyFourBitElfGiveNoValue) {
  TempDir dir;
  std::string thirty_two = make_needed_image({"libc.so.6"});
  thirty_two[4] = 1;  // ELFCLASS32, everything else still readable as 64-bit
  std::string big_endian = make_needed_image({"libc.so.6"});
  big_endian[5] = 2;  // ELFDATA2MSB: every number would come out reversed
  std::string no_encoding = make_needed_image({"libc.so.6"});
  no_encoding[5] = 0;
  std::string class_three = make_needed_image({"libc.so.6"});
  class_three[4] = 3;
  std::string cut = make_needed_image({"libc.so.6"});
  cut.resize(100);  // inside the program headers
  const struct {
    const char* what;
    std::string path;
    ElfProblem problem;
  } cases[] = {
      {"shell script", dir.write("script.sh", "#!/bin/sh\necho hello\n"), ElfProblem::kNotElf},
      {"empty file", dir.write("empty", ""), ElfProblem::kNotElf},
      {"shorter than the identification",
       dir.write("short",
                 "\x7F"
                 "ELF\x02"),
       ElfProblem::kCutShort},
      {"32-bit class byte", dir.write("elf32", thirty_two), ElfProblem::kThirtyTwoBit},
      {"unknown class byte", dir.write("class3", class_three), ElfProblem::kNotSixtyFourBit},
      {"big-endian data byte", dir.write("msb", big_endian), ElfProblem::kNotLittleEndian},
      {"no data encoding", dir.write("nodata", no_encoding), ElfProblem::kNotLittleEndian},
      {"program headers cut off", dir.write("cut", cut), ElfProblem::kCutShort},
      {"missing path", (dir.path() / "absent").string(), ElfProblem::kMissing},
      {"path through a file", (dir.path() / "empty/host").string(), ElfProblem::kMissing},
      {"directory", dir.path().string(), ElfProblem::kDirectory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_needed_libraries(c.path), std::nullopt) << c.what;
    const ElfReading reading = elf_dynamic_read(c.path);
    EXPECT_FALSE(reading.dynamic) << c.what;
    EXPECT_EQ(elf_problem_text(reading.problem), elf_problem_text(c.problem)) << c.what;
  }
}

TEST(ElfReaderNeededLibraries, ReadsAFileFromDisk) {
  TempDir dir;
  const std::string path = dir.write("host", make_needed_image({"liba.so.1", "libb.so.2"}));
  EXPECT_EQ(read_needed_libraries(path), Result(Names{"liba.so.1", "libb.so.2"}));
}

// Shapes made byte by byte. Offsets: see elf_image.h.
std::string patched_u16(std::string image, std::uint64_t offset, std::uint16_t value) {
  // The image is a by-value parameter, so the patch changes a copy and one base image can serve
  // many rows.
  put_u16(image, offset, value);
  return image;
}

// Returning the image lets patches nest, as in the row that sets e_phnum to 0 and also moves
// e_phoff.
std::string patched_u64(std::string image, std::uint64_t offset, std::uint64_t value) {
  put_u64(image, offset, value);
  return image;
}

TEST(ElfReaderNeededLibraries, HandMadeImages) {
  const std::string strtab = std::string("\0liba.so.1\0libb.so.2\0", 21);
  const std::uint64_t a = 1, b = 11;
  const std::string plain = make_needed_image({"liba.so.1", "libb.so.2"});
  const struct {
    const char* what;
    std::string image;
    Result expected;
  } cases[] = {
      {"duplicates kept, empty name kept",
       make_needed_image({"liba.so.1", "libb.so.2", "liba.so.1", ""}),
       Names{"liba.so.1", "libb.so.2", "liba.so.1", ""}},
      {"DT_NEEDED after DT_NULL still listed",
       make_elf_image({{DT_STRTAB, kStrtabHere}, {DT_NEEDED, a}, {DT_NULL, 0}, {DT_NEEDED, b}},
                      strtab),
       Names{"liba.so.1", "libb.so.2"}},
      {"DT_NEEDED before DT_STRTAB still listed",
       make_elf_image({{DT_NEEDED, b}, {DT_STRTAB, kStrtabHere}, {DT_NEEDED, a}}, strtab),
       Names{"libb.so.2", "liba.so.1"}},
      {"no DT_STRTAB", make_elf_image({{DT_NEEDED, a}, {DT_NULL, 0}}, strtab), Names{}},
      {"DT_STRTAB zero", make_elf_image({{DT_STRTAB, 0}, {DT_NEEDED, a}}, strtab), Names{}},
      {"DT_STRTAB outside every PT_LOAD",
       make_elf_image({{DT_STRTAB, 0x900000}, {DT_NEEDED, a}}, strtab), Names{}},
      {"DT_STRTAB just past the PT_LOAD",
       make_elf_image({{DT_STRTAB, kImageBase + 176 + 32 + 21}, {DT_NEEDED, a}}, strtab), Names{}},
      {"only the first DT_STRTAB counts",
       make_elf_image({{DT_STRTAB, 0x900000}, {DT_STRTAB, kStrtabHere}, {DT_NEEDED, a}}, strtab),
       Names{}},
      {"string table at file offset 0",
       make_elf_image({{DT_STRTAB, kImageBase}, {DT_NEEDED, a}}, strtab), Names{}},
      {"string table runs into the end of the file",
       make_elf_image({{DT_STRTAB, kStrtabHere}, {DT_NEEDED, 1}}, std::string("\0libtrunc", 9)),
       Names{"libtrunc"}},
      {"names that overlap, in any order, some running to the end of the file",
       make_elf_image({{DT_STRTAB, kStrtabHere},
                       {DT_NEEDED, 4},
                       {DT_NEEDED, 1},
                       {DT_NEEDED, 12},
                       {DT_NEEDED, 10},
                       {DT_NEEDED, 9},
                       {DT_NEEDED, 1}},
                      std::string("\0libab.so\0libc", 14)),
       Names{"ab.so", "libab.so", "bc", "libc", "", "libab.so"}},
      {"name offset far past the end of the file",
       make_elf_image({{DT_STRTAB, kStrtabHere}, {DT_NEEDED, std::uint64_t{1} << 40}}, strtab),
       Names{""}},
      {"no dynamic entries at all", make_elf_image({}, ""), Names{}},
      {"partial trailing entry ignored",
       patched_u64(plain, kDynamicHeader + kFileszField, 4 * 16 + 15),
       Names{"liba.so.1", "libb.so.2"}},
      {"dynamic segment shorter than one entry",
       patched_u64(plain, kDynamicHeader + kFileszField, 15), Names{}},
      {"no program headers", patched_u16(plain, kPhnumField, 0), Names{}},
      {"no program headers, e_phoff past the end",
       patched_u64(patched_u16(plain, kPhnumField, 0), kPhoffField, 1 << 20), Names{}},
      {"e_phnum far larger than the file", patched_u16(plain, kPhnumField, 0xFFFF), std::nullopt},
      {"e_phoff past the end", patched_u64(plain, kPhoffField, 1 << 20), std::nullopt},
      {"e_phoff that overflows", patched_u64(plain, kPhoffField, ~std::uint64_t{0} - 8),
       std::nullopt},
      {"p_filesz far larger than the file",
       patched_u64(plain, kDynamicHeader + kFileszField, std::uint64_t{1} << 60), std::nullopt},
      {"p_offset far past the end",
       patched_u64(plain, kDynamicHeader + kOffsetField, std::uint64_t{1} << 62), std::nullopt},
      {"p_offset plus p_filesz overflows",
       patched_u64(plain, kDynamicHeader + kOffsetField, ~std::uint64_t{0} - 15), std::nullopt},
      {"PT_LOAD whose end overflows still maps the string table",
       patched_u64(plain, kLoadHeader + kFileszField, ~std::uint64_t{0}),
       Names{"liba.so.1", "libb.so.2"}},
      {"bad magic", patched_u16(plain, 0, 0x457E), std::nullopt},
      {"big-endian data byte", patched_u16(plain, 4, 0x0202), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_image(c.image), c.expected) << c.what;
}

// DT_RUNPATH and DT_RPATH read through the same string table, bounded like the names.
TEST(ElfReaderDynamic, SearchPaths) {
  using Path = std::optional<std::string>;
  // Offsets into the string table below.
  const std::uint64_t name = 1, runpath = 11, rpath = 20, empty = 29;
  const std::string strtab = std::string("\0liba.so.1\0/opt/run\0/opt/rpa\0\0", 30);
  const struct {
    const char* what;
    std::string image;
    Path runpath;
    Path rpath;
  } cases[] = {
      {"RUNPATH",
       make_elf_image({{DT_STRTAB, kStrtabHere}, {DT_NEEDED, name}, {DT_RUNPATH, runpath}}, strtab),
       "/opt/run", std::nullopt},
      {"RPATH",
       make_elf_image({{DT_STRTAB, kStrtabHere}, {DT_RPATH, rpath}, {DT_NEEDED, name}}, strtab),
       std::nullopt, "/opt/rpa"},
      {"both",
       make_elf_image({{DT_RPATH, rpath}, {DT_STRTAB, kStrtabHere}, {DT_RUNPATH, runpath}}, strtab),
       "/opt/run", "/opt/rpa"},
      {"empty RUNPATH", make_elf_image({{DT_STRTAB, kStrtabHere}, {DT_RUNPATH, empty}}, strtab), "",
       std::nullopt},
      {"the last entry before DT_NULL counts, as for the loader",
       make_elf_image({{DT_STRTAB, kStrtabHere},
                       {DT_RUNPATH, rpath},
                       {DT_RUNPATH, runpath},
                       {DT_NULL, 0},
                       {DT_RUNPATH, name},
                       {DT_RPATH, rpath}},
                      strtab),
       "/opt/run", std::nullopt},
      {"offset far past the end of the file",
       make_elf_image({{DT_STRTAB, kStrtabHere}, {DT_RUNPATH, std::uint64_t{1} << 40}}, strtab), "",
       std::nullopt},
      {"offset at the very end of the file",
       make_elf_image({{DT_STRTAB, kStrtabHere}, {DT_RPATH, strtab.size()}}, strtab), std::nullopt,
       ""},
      {"string running into the end of the file",
       make_elf_image({{DT_STRTAB, kStrtabHere}, {DT_RUNPATH, 1}}, std::string("\0$ORIGIN/li", 12)),
       "$ORIGIN/li", std::nullopt},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.image);
    const ElfReading reading = elf_dynamic_read(in);
    ASSERT_TRUE(reading.dynamic) << c.what;
    EXPECT_EQ(reading.dynamic->runpath, c.runpath) << c.what;
    EXPECT_EQ(reading.dynamic->rpath, c.rpath) << c.what;
  }
}

// Every cut of a valid image must give no value, or names that are prefixes
// of the full list's names; never a crash or a read outside the buffers.
TEST(ElfReaderNeededLibraries, ImageCutAtEveryLength) {
  const Names full = {"libvelmor-first.so.1", "libvelmor-second.so.2", "libvelmor-third.so.3"};
  const std::string image = make_needed_image(full);
  ASSERT_EQ(read_image(image), Result(full));
  int no_value = 0;
  for (std::size_t length = 0; length < image.size(); ++length) {
    const Result result = read_image(image.substr(0, length));
    if (!result) {
      ++no_value;
      continue;
    }
    ASSERT_LE(result->size(), full.size()) << length;
    for (std::size_t i = 0; i < result->size(); ++i)
      EXPECT_EQ(full[i].compare(0, (*result)[i].size(), (*result)[i]), 0)
          << "length " << length << " name " << i;
  }
  // Cuts inside the header, program headers or dynamic table are no value.
  EXPECT_EQ(no_value, 176 + 5 * 16);
}

}  // namespace
