/*
 * Checks that read_needed_libraries lists the DT_NEEDED names of a 64-bit ELF file in table order
 * and gives no value for input it cannot read as one. The CompiledElf tests read real compiler
 * output by path; the others make images in memory, patch single fields or cut them short. An
 * empty list and no value are different results: the first is a readable file in which no names
 * were found.
 */
#include "elf_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "elf_image.h"
#include "temp_dir.h"

namespace {

using Names = std::vector<std::string>;
using Result = std::optional<Names>;

Result read_image(const std::string& image) {
  std::istringstream in(image);
  return read_needed_libraries(in);
}

// Compiles in `dir` with the C compiler; fails the test when the compiler fails.
void compile(const TempDir& dir, const std::string& arguments) {
  // The shell enters the folder first, so `arguments` can use bare file names. ASSERT_EQ leaves
  // only this function: the test that called it runs on.
  const std::string command =
      "cd '" + dir.path().string() + "' && '" C_COMPILER_PATH "' " + arguments + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Libraries and executables built by the compiler, read back from disk.
class CompiledElf : public ::testing::Test {
 protected:
  // Each soname differs from its file name, libvelmor-one.so.1 against libvelmor-one.so, so the
  // expected lists show that the recorded soname is read and not the name used at the link.
  void SetUp() override {
    dir_.write("one.c", "int one(void) { return 1; }\n");
    dir_.write("two.c", "int two(void) { return 2; }\n");
    dir_.write("main.c",
               "int one(void); int two(void);\nint main(void) { return one() + two(); }\n");
    dir_.write("static.c", "int main(void) { return 0; }\n");
    compile(dir_,
            "-shared -fPIC -nostdlib -o libvelmor-one.so one.c -Wl,-soname,libvelmor-one.so.1");
    compile(dir_,
            "-shared -fPIC -nostdlib -o libvelmor-two.so two.c -Wl,-soname,libvelmor-two.so.3");
  }
  std::string at(const std::string& name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
};

TEST_F(CompiledElf, ExecutableListsItsNeedsInLinkOrder) {
  // Two comes before one, the reverse of their use in main.c, so a sorted list would fail.
  // libc.so.6 is last because the compiler driver adds it after the libraries given here.
  compile(dir_, "-o host main.c -Wl,--no-as-needed -L. -lvelmor-two -lvelmor-one");
  EXPECT_EQ(read_needed_libraries(at("host")),
            Result(Names{"libvelmor-two.so.3", "libvelmor-one.so.1", "libc.so.6"}));
}

TEST_F(CompiledElf, SharedObjectListsItsNeeds) {
  dir_.write("three.c", "int three(void) { return 3; }\n");
  // three.c calls neither library, so --no-as-needed is what keeps both entries. With -nostdlib
  // there is no libc.so.6 in the list.
  compile(dir_,
          "-shared -fPIC -nostdlib -o libvelmor-three.so three.c -Wl,--no-as-needed -L. "
          "-lvelmor-one -lvelmor-two");
  EXPECT_EQ(read_needed_libraries(at("libvelmor-three.so")),
            Result(Names{"libvelmor-one.so.1", "libvelmor-two.so.3"}));
}

TEST_F(CompiledElf, StaticExecutableNeedsNothing) {
  compile(dir_, "-static -o static static.c");
  EXPECT_EQ(read_needed_libraries(at("static")), Result(Names{}));
}

TEST(ReadNeededLibraries, FilesThatAreNotSixtyFourBitElfGiveNoValue) {
  TempDir dir;
  std::string thirty_two = make_needed_image({"libc.so.6"});
  thirty_two[4] = 1;  // ELFCLASS32, everything else still readable as 64-bit
  // The short file holds five bytes, the magic and the class. Its literal is in two pieces because
  // the E would otherwise be read as one more hex digit of the escape.
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"shell script", dir.write("script.sh", "#!/bin/sh\necho hello\n")},
      {"empty file", dir.write("empty", "")},
      {"shorter than the identification", dir.write("short",
                                                    "\x7F"
                                                    "ELF\x02")},
      {"32-bit class byte", dir.write("elf32", thirty_two)},
      {"missing path", (dir.path() / "absent").string()},
      {"directory", dir.path().string()},
  };
  for (const auto& c : cases) EXPECT_EQ(read_needed_libraries(c.path), std::nullopt) << c.what;
}

TEST(ReadNeededLibraries, ReadsAFileFromDisk) {
  TempDir dir;
  const std::string path = dir.write("host", make_needed_image({"liba.so.1", "libb.so.2"}));
  EXPECT_EQ(read_needed_libraries(path), Result(Names{"liba.so.1", "libb.so.2"}));
}

// Shapes made byte by byte. Offsets: see elf_image.h.
std::string patched_u16(std::string image, std::uint64_t offset, std::uint16_t value) {
  // `image` is a copy, so several cases can patch the same plain image.
  put_u16(image, offset, value);
  return image;
}

std::string patched_u64(std::string image, std::uint64_t offset, std::uint64_t value) {
  put_u64(image, offset, value);
  return image;
}

TEST(ReadNeededLibraries, HandMadeImages) {
  // The length is given because a plain literal would end at its first zero byte. Byte 0 is the
  // empty name, liba.so.1 takes bytes 1 to 9 with its end at 10, and libb.so.2 starts at 11.
  const std::string strtab = std::string("\0liba.so.1\0libb.so.2\0", 21);
  const std::uint64_t a = 1, b = 11;
  const std::string plain = make_needed_image({"liba.so.1", "libb.so.2"});
  // The plain image has four dynamic entries of 16 bytes, so a size of 4 * 16 + 15 leaves 15 bytes
  // that make no entry. The overflow cases wrap in 64 bits: an e_phoff of 2^64 - 9 plus two
  // program headers of 56 bytes gives 103, and a p_offset of 2^64 - 16 plus 64 gives 48, both of
  // which look like places inside the file.
  const struct {
    const char* what;
    std::string image;
    Result expected;
  } cases[] = {
      {"duplicates kept, empty name kept",
       make_needed_image({"liba.so.1", "libb.so.2", "liba.so.1", ""}),
       Names{"liba.so.1", "libb.so.2", "liba.so.1", ""}},
      {"DT_NEEDED after DT_NULL still listed",
       make_elf_image({{kDtStrtab, kStrtabHere}, {kDtNeeded, a}, {kDtNull, 0}, {kDtNeeded, b}},
                      strtab),
       Names{"liba.so.1", "libb.so.2"}},
      {"DT_NEEDED before DT_STRTAB still listed",
       make_elf_image({{kDtNeeded, b}, {kDtStrtab, kStrtabHere}, {kDtNeeded, a}}, strtab),
       Names{"libb.so.2", "liba.so.1"}},
      {"no DT_STRTAB", make_elf_image({{kDtNeeded, a}, {kDtNull, 0}}, strtab), Names{}},
      {"DT_STRTAB zero", make_elf_image({{kDtStrtab, 0}, {kDtNeeded, a}}, strtab), Names{}},
      {"DT_STRTAB outside every PT_LOAD",
       make_elf_image({{kDtStrtab, 0x900000}, {kDtNeeded, a}}, strtab), Names{}},
      {"DT_STRTAB just past the PT_LOAD",
       make_elf_image({{kDtStrtab, kImageBase + 176 + 32 + 21}, {kDtNeeded, a}}, strtab), Names{}},
      {"only the first DT_STRTAB counts",
       make_elf_image({{kDtStrtab, 0x900000}, {kDtStrtab, kStrtabHere}, {kDtNeeded, a}}, strtab),
       Names{}},
      {"string table at file offset 0",
       make_elf_image({{kDtStrtab, kImageBase}, {kDtNeeded, a}}, strtab), Names{}},
      {"string table runs into the end of the file",
       make_elf_image({{kDtStrtab, kStrtabHere}, {kDtNeeded, 1}}, std::string("\0libtrunc", 9)),
       Names{"libtrunc"}},
      {"name offset far past the end of the file",
       make_elf_image({{kDtStrtab, kStrtabHere}, {kDtNeeded, std::uint64_t{1} << 40}}, strtab),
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
  };
  for (const auto& c : cases) EXPECT_EQ(read_image(c.image), c.expected) << c.what;
}

// Every cut of a valid image must give no value, or names that are prefixes
// of the full list's names; never a crash or a read outside the buffers.
TEST(ReadNeededLibraries, ImageCutAtEveryLength) {
  const Names full = {"libvelmor-first.so.1", "libvelmor-second.so.2", "libvelmor-third.so.3"};
  const std::string image = make_needed_image(full);
  ASSERT_EQ(read_image(image), Result(full));
  // The count must end at 256: 64 bytes of ELF header, two program headers of 56 and five dynamic
  // entries of 16 (three names, the string table and the end). From length 256 on, only the names
  // are cut.
  int no_value = 0;
  for (std::size_t length = 0; length < image.size(); ++length) {
    const Result result = read_image(image.substr(0, length));
    if (!result) {
      ++no_value;
      continue;
    }
    // Stops before full[i] could be read past its end.
    ASSERT_LE(result->size(), full.size()) << length;
    // compare takes as many characters of the full name as were read, so an empty name passes and
    // a wrong or longer one fails.
    for (std::size_t i = 0; i < result->size(); ++i)
      EXPECT_EQ(full[i].compare(0, (*result)[i].size(), (*result)[i]), 0)
          << "length " << length << " name " << i;
  }
  // Cuts inside the header, program headers or dynamic table are no value.
  EXPECT_EQ(no_value, 176 + 5 * 16);
}

}  // namespace
