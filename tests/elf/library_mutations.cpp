#include "tests/elf/library_mutations.h"

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>

#include "tests/elf/loader_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

struct Region {
  std::string name;
  std::uint64_t offset, size;
};

template <typename T>
T at(const std::string& image, std::uint64_t offset) {
  T value{};
  if (offset + sizeof(T) <= image.size()) std::memcpy(&value, image.data() + offset, sizeof(T));
  return value;
}

// The structures the loader reads, from the section and program headers of
// the original (the copy's own may have been changed).
std::vector<Region> regions_of(const std::string& image) {
  const auto header = at<Elf64_Ehdr>(image, 0);
  std::vector<Region> regions{
      {"ELF header", 0, sizeof(Elf64_Ehdr)},
      {"program headers", header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr)}};
  for (int i = 0; i < header.e_phnum; ++i) {
    const auto ph = at<Elf64_Phdr>(image, header.e_phoff + i * sizeof(Elf64_Phdr));
    if (ph.p_type == PT_TLS)
      regions.push_back({"PT_TLS", header.e_phoff + i * sizeof(Elf64_Phdr), sizeof(Elf64_Phdr)});
  }
  const auto names = at<Elf64_Shdr>(image, header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr));
  static const char* const kWanted[] = {".dynamic",       ".dynsym",        ".dynstr",
                                        ".gnu.hash",      ".hash",          ".gnu.version",
                                        ".gnu.version_r", ".gnu.version_d", ".note.gnu.property"};
  for (int i = 0; i < header.e_shnum; ++i) {
    const auto sh = at<Elf64_Shdr>(image, header.e_shoff + i * sizeof(Elf64_Shdr));
    if (names.sh_offset + sh.sh_name >= image.size()) continue;
    const std::string name = image.c_str() + names.sh_offset + sh.sh_name;
    for (const char* wanted : kWanted)
      if (name == wanted && sh.sh_size > 0) regions.push_back({name, sh.sh_offset, sh.sh_size});
  }
  return regions;
}

// The tags of the dynamic table the loader would read from `image`, through
// its own (perhaps changed) program headers; empty when it cannot be found.
std::vector<std::int64_t> dynamic_tags(const std::string& image) {
  const auto header = at<Elf64_Ehdr>(image, 0);
  std::vector<Elf64_Phdr> loads;
  std::optional<Elf64_Phdr> dynamic;
  for (int i = 0; i < header.e_phnum && i < 64; ++i) {
    const auto ph = at<Elf64_Phdr>(image, header.e_phoff + i * sizeof(Elf64_Phdr));
    if (ph.p_type == PT_LOAD) loads.push_back(ph);
    if (ph.p_type == PT_DYNAMIC) dynamic = ph;
  }
  std::vector<std::int64_t> tags;
  if (!dynamic) return tags;
  for (const Elf64_Phdr& load : loads) {
    if (dynamic->p_vaddr < load.p_vaddr || dynamic->p_vaddr - load.p_vaddr >= load.p_filesz)
      continue;
    for (std::uint64_t entry = load.p_offset + (dynamic->p_vaddr - load.p_vaddr);
         entry + sizeof(Elf64_Dyn) <= image.size() && tags.size() < 4096;
         entry += sizeof(Elf64_Dyn)) {
      const auto dyn = at<Elf64_Dyn>(image, entry);
      if (dyn.d_tag == DT_NULL) break;
      tags.push_back(dyn.d_tag);
    }
    break;
  }
  return tags;
}

bool has_initialisers(const std::string& image) {
  for (const std::int64_t tag : dynamic_tags(image))
    if (tag == DT_INIT || tag == DT_INIT_ARRAY || tag == DT_PREINIT_ARRAY) return true;
  return false;
}

char hex_digit(unsigned value) {
  return "0123456789abcdef"[value & 15];
}

std::string hex_byte(unsigned char byte) {
  return std::string("0x") + hex_digit(byte >> 4) + hex_digit(byte);
}

}  // namespace

std::vector<std::string> mutation_seeds_build(const std::string& folder) {
  std::filesystem::create_directories(folder + "/lib");
  file_write(folder + "/own.map",
             "VELMOR_1 { global: lv2_descriptor; velmor_value; local: *; };\n");
  const std::vector<std::string> plain{"-nostartfiles", "-Wl,-z,x86-64-baseline"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), plain.begin(), plain.end());
    return more;
  };
  shared_object_build(folder + "/lib", "libvelmor-seed.so",
                      "int velmor_value(void) { return 1; }\n",
                      with({"-Wl,--version-script=" + folder + "/own.map",
                            "-Wl,-soname,libvelmor-seed.so", "-Wl,--hash-style=both"}));
  shared_object_build(folder, "versioned.so",
                      plugin_source("lv2_descriptor",
                                    "#include <math.h>\nint velmor_value(void) { return 2; }\n"
                                    "double velmor_sin(double x) { return sin(x); }\n"),
                      with({"-Wl,--version-script=" + folder + "/own.map", "-Wl,--no-as-needed",
                            "-lm", "-Wl,--hash-style=gnu"}));
  shared_object_build(
      folder, "tls.so",
      plugin_source("lv2_descriptor",
                    "__thread int velmor_local = 3;\n"
                    "__thread int velmor_fixed __attribute__((tls_model("
                    "\"initial-exec\")));\n"
                    "int velmor_both(void) { return velmor_local + velmor_fixed; }\n"),
      with({"-Wl,--hash-style=sysv"}));
  shared_object_build(folder, "origin.so",
                      plugin_source("lv2_descriptor",
                                    "int velmor_value(void);\n"
                                    "int velmor_use(void) { return velmor_value(); }\n"),
                      with({"-Llib", "-lvelmor-seed", "-Wl,--enable-new-dtags,-rpath,$ORIGIN/lib",
                            "-Wl,--hash-style=both"}));
  return {folder + "/versioned.so", folder + "/tls.so", folder + "/origin.so"};
}

MutatedLibrary library_mutate(const std::string& image, std::uint64_t number) {
  std::mt19937_64 random(number * 0x9e3779b97f4a7c15ull + 1);
  const std::vector<Region> regions = regions_of(image);
  const Region& region = regions[random() % regions.size()];
  MutatedLibrary copy{image, region.name, false};
  const int bytes = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < bytes; ++i) {
    const std::uint64_t offset = region.offset + random() % region.size;
    if (offset >= copy.image.size()) continue;
    const auto before = static_cast<unsigned char>(copy.image[offset]);
    static const unsigned char kTelling[] = {0x00, 0x01, 0x02, 0x7f, 0x80, 0xff};
    unsigned char after = 0;
    switch (random() % 3) {
      case 0:
        after = kTelling[random() % sizeof kTelling];
        break;
      case 1:
        after = static_cast<unsigned char>(before + (random() % 2 ? 1 : -1));
        break;
      default:
        after = static_cast<unsigned char>(random());
        break;
    }
    copy.image[offset] = static_cast<char>(after);
    copy.what += " +0x";
    for (int shift = 12; shift >= 0; shift -= 4)
      copy.what += hex_digit(static_cast<unsigned>((offset - region.offset) >> shift));
    copy.what += ": " + hex_byte(before) + " -> " + hex_byte(after);
  }
  copy.gains_initialisers = has_initialisers(copy.image) && !has_initialisers(image);
  return copy;
}

bool elf_section_find(const std::string& image, const std::string& name, std::uint64_t& offset,
                      std::uint64_t& size) {
  const auto header = at<Elf64_Ehdr>(image, 0);
  const auto names = at<Elf64_Shdr>(image, header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr));
  for (int i = 0; i < header.e_shnum; ++i) {
    const auto sh = at<Elf64_Shdr>(image, header.e_shoff + i * sizeof(Elf64_Shdr));
    if (names.sh_offset + sh.sh_name >= image.size()) continue;
    if (name != image.c_str() + names.sh_offset + sh.sh_name) continue;
    offset = sh.sh_offset;
    size = sh.sh_size;
    return true;
  }
  return false;
}
