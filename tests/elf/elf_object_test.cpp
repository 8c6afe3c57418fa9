#include "elf/elf_object.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "tests/elf/hostile_objects.h"
#include "tests/elf/loader_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

ElfObject object_read(const std::string& path) {
  int error = 0;
  const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(path, error);
  if (!bytes) throw ElfReadError("cannot open " + path);
  return elf_object_read(*bytes);
}

bool exported(const std::string& path, const std::string& name) {
  int error = 0;
  const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(path, error);
  if (!bytes) throw ElfReadError("cannot open " + path);
  return elf_symbol_exported(*bytes, elf_object_read(*bytes), name);
}

std::string error_of(const std::string& image) {
  try {
    elf_object_read(ElfMemoryBytes(image));
  } catch (const ElfReadError& e) {
    return e.what();
  }
  return "";
}

class ElfObjectCompiled : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = dir_.path().string();
    file_write(dir_.file("base.map"), "BASE_1 { global: base_value; local: *; };\n");
    shared_object_build(folder, "libbase.so", "int base_value(void) { return 1; }\n",
                        {"-Wl,-soname,libbase.so.1", "-Wl,--version-script=base.map"});
    file_write(dir_.file("top.map"),
               "TOP_1 { global: top_old; };\nTOP_2 { global: top_new; } TOP_1;\n");
    const std::string source =
        "int base_value(void);\n"
        "int top_old(void) { return base_value(); }\n"
        "int top_new(void) { return 2; }\n"
        "__attribute__((visibility(\"hidden\"))) int top_hidden(void) { return 3; }\n"
        "__attribute__((weak)) int top_weak(void) { return 4; }\n"
        "static int top_local(void) { return 5; }\n"
        "int (*top_keep)(void) = top_local;\n"
        "int top_data = 6;\n";
    for (const std::string style : {"gnu", "sysv"})
      shared_object_build(folder, "libtop-" + style + ".so", source,
                          {"-Wl,--hash-style=" + style, "-Wl,--version-script=top.map",
                           "-Wl,-soname,libtop.so.2", "-L.", "-lbase",
                           "-Wl,--enable-new-dtags,-rpath,$ORIGIN/lib:/opt/x"});
    shared_object_build(folder, "librpath.so", "int f(void) { return 1; }\n",
                        {"-Wl,--disable-new-dtags,-rpath,/opt/old"});
  }
  TempDir dir_;
};

TEST_F(ElfObjectCompiled, DynamicTableAndVersions) {
  const ElfObject top = object_read(dir_.file("libtop-gnu.so"));
  EXPECT_EQ(top.header.elf_class, ELFCLASS64);
  EXPECT_EQ(top.header.machine, EM_X86_64);
  EXPECT_EQ(top.header.type, ET_DYN);
  EXPECT_EQ(top.needed, (std::vector<std::string>{"libbase.so.1"}));
  EXPECT_EQ(top.soname, "libtop.so.2");
  EXPECT_EQ(top.runpath, "$ORIGIN/lib:/opt/x");
  EXPECT_EQ(top.rpath, std::nullopt);
  ASSERT_EQ(top.version_needs.size(), 1u);
  EXPECT_EQ(top.version_needs[0].file, "libbase.so.1");
  EXPECT_EQ(top.version_needs[0].version, "BASE_1");
  EXPECT_FALSE(top.version_needs[0].weak);
  std::vector<std::string> defined;
  for (const ElfVersionDefinition& definition : top.version_definitions)
    defined.push_back(definition.name);
  // The first definition is the file's own (its soname).
  EXPECT_EQ(defined, (std::vector<std::string>{"libtop.so.2", "TOP_1", "TOP_2"}));

  const ElfObject old = object_read(dir_.file("librpath.so"));
  EXPECT_EQ(old.rpath, "/opt/old");
  EXPECT_EQ(old.runpath, std::nullopt);
}

TEST_F(ElfObjectCompiled, ExportedSymbolsThroughEitherHashTable) {
  const struct {
    const char* name;
    bool exported;
  } cases[] = {
      {"top_old", true},       // versioned, default version
      {"top_new", true},       // the newest version
      {"top_weak", true},      // weak binding still exports
      {"top_data", true},      // an object, not a function
      {"top_hidden", false},   // hidden visibility never reaches .dynsym
      {"top_local", false},    // static
      {"base_value", false},   // undefined here: needed, not defined
      {"lv2_descriptor", false},
      {"", false},
  };
  for (const std::string style : {"gnu", "sysv"}) {
    const std::string path = dir_.file("libtop-" + style + ".so");
    for (const auto& c : cases) EXPECT_EQ(exported(path, c.name), c.exported) << style << " " << c.name;
  }
}

TEST(ElfObjectHeader, ClassOrderAndMachineInTheFilesOwnOrder) {
  std::string image(64, '\0');
  image.replace(0, 4, "\x7f" "ELF");
  image[4] = 1;  // ELFCLASS32
  image[5] = 2;  // big-endian
  image[16] = 0;
  image[17] = 3;  // e_type ET_DYN, big-endian
  image[18] = 0;
  image[19] = 8;  // e_machine MIPS, big-endian
  const ElfHeader header = elf_header_read(ElfMemoryBytes(image));
  EXPECT_EQ(header.elf_class, ELFCLASS32);
  EXPECT_EQ(header.data, ELFDATA2MSB);
  EXPECT_EQ(header.type, ET_DYN);
  EXPECT_EQ(header.machine, 8);
  EXPECT_FALSE(elf_header_native(header));
}

TEST(ElfObjectErrors, EachWithItsOwnReason) {
  std::string header(64, '\0');
  header.replace(0, 7, "\x7f" "ELF\x02\x01\x01");
  header[16] = 3;
  header[18] = 62;
  std::string phentsize = header;
  phentsize[54] = 32;  // e_phentsize
  phentsize[56] = 1;   // e_phnum
  std::string beyond = header;
  beyond[54] = 56;
  beyond[56] = 1;
  beyond[32] = 64;  // e_phoff: the table would start at the end
  const struct {
    const char* what;
    std::string image;
    std::string error;
  } cases[] = {
      // shorter than a 64-bit file header, whatever it holds
      {"short", std::string("\x7f" "ELF", 4), "file too short"},
      // long enough but not ELF
      {"text", std::string(80, 'x'), "invalid ELF header"},
      // program headers of another size
      {"phentsize", phentsize, "ELF file's phentsize not the expected size"},
      // program headers past the end of the file
      {"beyond", beyond, "program header table lies beyond the end of the file"},
      // no program headers: nothing dynamic, no error
      {"empty", header, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.image), c.error) << c.what;
}

TEST(ElfObjectErrors, ClaimsNoRealLibraryMakesAreRefusedBeforeTheyCost) {
  const struct {
    const char* what;
    std::string image;
    std::string error;
  } cases[] = {
      // 10 000 needs, all naming one 60 000-byte text
      {"needed flood", needed_flood_image(10000, 60000), "too many needed libraries"},
      // fewer needs, but their names together are megabytes
      {"needed names", needed_flood_image(900, 60000), "names too long in total"},
      // a version need chain of 65 000 records
      {"verneed chain", verneed_chain_image(65000, 8), "too many version records"},
      // the same chain naming a 60 000-byte text in each record
      {"verneed names", verneed_chain_image(4000, 60000), "names too long in total"},
      // a DT_RPATH of 10 000 folders
      {"rpath folders", search_list_image(10000, 0, "/usr/lib", "libm.so.6"),
       "too many folders in DT_RPATH"},
      // a DT_RUNPATH of over 64 KiB in a few folders: the loader takes it
      {"long runpath", search_list_image(100, 700, "/usr/lib", "libm.so.6", true), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.image), c.error) << c.what;
}

TEST(ElfObjectErrors, ASparseFileClaimingADynamicSectionOfGibibytesIsWalkedNotRead) {
  TempDir dir;
  const std::string path = dir.file("sparse.so");
  sparse_dynamic_write(path, std::uint64_t{256} << 30, std::uint64_t{200} << 30);
  const std::string got = with_memory_headroom(64 << 20, [&] {
    const ElfObject object = object_read(path);
    std::string needed;
    for (const std::string& name : object.needed) needed += name + ";";
    return needed;
  });
  EXPECT_EQ(got, "libc.so.6;");
}

TEST(ElfObjectFileOpen, OnlyRegularFiles) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {fifo, ENODEV},                 // a FIFO is refused at once, not waited on
      {"/dev/tty", ENODEV},           // a device is refused unopened (no ENXIO without a terminal)
      {dir.path().string(), EISDIR},  // a folder
      {dir.file("absent"), ENOENT},   // nothing there
      {dir.write("file", "x"), 0},    // a regular file
  };
  for (const auto& c : cases) {
    int error = -1;
    const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(c.path, error);
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(bytes != nullptr, c.error == 0) << c.path;
  }
}

}  // namespace
