// The check of binaries against the real loader on libraries no linker
// makes: seeded copies of small compiled libraries with a few bytes
// changed, each opened by dlopen in a throwaway child.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "elf/binary_check.h"
#include "elf/symbol_table.h"
#include "tests/elf/library_mutations.h"
#include "tests/elf/loader_referee.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::uint64_t kCopies = 300;

// Copies on which the check and the loader still disagree, by number.
const std::set<std::uint64_t> kKnownDisagreements = {
    // the loader's outcome on these depends on where it maps them: on 84 it
    // crashes in a plain build's process and refuses the copy in one built
    // with the address sanitizer, whose memory lies elsewhere
    84, 152,
    // check crashed: the loader reads version records just past the mapped
    // library, from whatever the process mapped above it
    126, 153, 197,
    // check crashed: the loader walks a hash chain from a bucket far past
    // its table into whatever the process mapped above the library
    222,
    // check loads, loader crashed
    245,
    // check refused, loader crashed
    12,
};

template <typename T>
T read_at(const std::string& image, std::uint64_t offset) {
  T value{};
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

template <typename T>
void write_at(std::string& image, std::uint64_t offset, T value) {
  std::memcpy(image.data() + offset, &value, sizeof value);
}

// The file offset of the `nth` program header of `type`.
std::uint64_t program_header(const std::string& image, std::uint32_t type, int nth = 0) {
  const auto header = read_at<Elf64_Ehdr>(image, 0);
  for (int i = 0; i < header.e_phnum; ++i) {
    const std::uint64_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
    if (read_at<Elf64_Phdr>(image, at).p_type == type && nth-- == 0) return at;
  }
  throw std::runtime_error("no such program header");
}

std::uint64_t section(const std::string& image, const char* name) {
  std::uint64_t offset = 0, size = 0;
  if (!elf_section_find(image, name, offset, size)) throw std::runtime_error(name);
  return offset;
}

// The file offset of the dynamic entry `tag`.
std::uint64_t dynamic_entry(const std::string& image, std::int64_t tag) {
  for (std::uint64_t at = section(image, ".dynamic");; at += sizeof(Elf64_Dyn)) {
    const auto entry = read_at<Elf64_Dyn>(image, at);
    if (entry.d_tag == tag) return at;
    if (entry.d_tag == DT_NULL) throw std::runtime_error("no such dynamic entry");
  }
}

// The index of the first undefined symbol whose version index is above 1.
std::uint64_t versioned_reference(const std::string& image) {
  const std::uint64_t symbols = section(image, ".dynsym");
  const std::uint64_t versions = section(image, ".gnu.version");
  for (std::uint64_t i = 1;; ++i) {
    const auto symbol = read_at<Elf64_Sym>(image, symbols + i * sizeof(Elf64_Sym));
    if (symbol.st_shndx == SHN_UNDEF && read_at<std::uint16_t>(image, versions + 2 * i) > 1)
      return i;
  }
}

// The index of the dynamic symbol `name`.
std::uint64_t symbol_index(const std::string& image, const std::string& name) {
  const std::uint64_t symbols = section(image, ".dynsym"), strings = section(image, ".dynstr");
  for (std::uint64_t i = 1;; ++i) {
    const auto symbol = read_at<Elf64_Sym>(image, symbols + i * sizeof(Elf64_Sym));
    if (name == image.c_str() + strings + symbol.st_name) return i;
  }
}

// Shapes found by hand, each a patched copy of a seed: the check's verdict
// in its words, and the real loader's.
TEST(LoaderReferee, ShapesFoundByHand) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::vector<std::string> seeds = mutation_seeds_build(folder);
  const std::string referee = referee_build(folder);
  const std::string versioned = file_read(seeds[0]), tls = file_read(seeds[1]);
  const std::string origin = file_read(seeds[2]),
                    seed_lib = file_read(folder + "/lib/libvelmor-seed.so");
  const std::string crash = ": the loader would crash on it: ";
  const auto retag = [](std::string image, std::int64_t tag) {
    write_at<std::int64_t>(image, dynamic_entry(image, tag), DT_DEBUG);
    return image;
  };
  const auto set_strsz = [&](std::uint64_t value) {
    std::string image = versioned;
    write_at<std::uint64_t>(image, dynamic_entry(image, DT_STRSZ) + 8, value);
    return image;
  };
  std::string bloom3 = versioned;
  write_at<std::uint32_t>(bloom3, section(bloom3, ".gnu.hash") + 8, 3);
  std::string tls_huge = tls;
  write_at<std::uint64_t>(tls_huge, program_header(tls, PT_TLS) + offsetof(Elf64_Phdr, p_memsz),
                          ~std::uint64_t{0} - 9);
  std::string index_7fff = tls;
  const std::uint64_t reference = versioned_reference(tls);
  write_at<std::uint16_t>(index_7fff, section(tls, ".gnu.version") + 2 * reference, 0x7fff);
  const std::string reference_name =
      tls.c_str() + section(tls, ".dynstr") +
      read_at<Elf64_Sym>(tls, section(tls, ".dynsym") + reference * sizeof(Elf64_Sym)).st_name;
  std::string short_chain = tls;
  write_at<std::uint32_t>(short_chain, section(tls, ".hash") + 4, 2);
  std::string read_only = versioned;
  write_at<std::uint32_t>(
      read_only, program_header(versioned, PT_LOAD, 3) + offsetof(Elf64_Phdr, p_flags), PF_R);
  // Version records as the loader reaches them, through its mapping of the file.
  const auto patched = [](std::string image, const char* name, std::uint64_t at,
                          std::uint32_t value) {
    write_at<std::uint32_t>(image, section(image, name) + at, value);
    return image;
  };
  // The first version need's auxiliary record far past every segment.
  const std::string need_far = patched(versioned, ".gnu.version_r", 8, 0xac000010);
  // Another definition's auxiliary record far past every segment: read for
  // every definition but the base one.
  const std::string definition_far = patched(versioned, ".gnu.version_d", 0x1c + 12, 0xff000014);
  const std::string base_aux_far = patched(versioned, ".gnu.version_d", 12, 0xff000014);
  // A version need's name far past every segment, read when a definition has its hash.
  const std::string name_far = patched(versioned, ".gnu.version_r", 16 + 8, 0xff000000);
  // A second version need in the last mapped page, past the end of the file
  // (zeros): only the first record's version is checked, and a need of the
  // empty name is one of the program's. The first segment maps offset 0 at 0.
  const auto data = read_at<Elf64_Phdr>(versioned, program_header(versioned, PT_LOAD, 3));
  const std::uint64_t last_page_end = (data.p_vaddr + data.p_filesz + 4095) / 4096 * 4096;
  ASSERT_LT(data.p_vaddr - data.p_offset + versioned.size(), last_page_end - 0x100);
  const std::string need_zero = patched(
      versioned, ".gnu.version_r", 12,
      static_cast<std::uint32_t>(last_page_end - 0x100 - section(versioned, ".gnu.version_r")));
  // A table's address where nothing is mapped: the loader reads the GNU hash
  // table as it maps the object (and never the SysV one beside it), the
  // others as it relocates it.
  const auto moved = [](std::string image, std::int64_t tag) {
    write_at<std::uint64_t>(image, dynamic_entry(image, tag) + 8, 0x7f000000);
    return image;
  };
  // A reference's version index one past the loader's table of four: it
  // reads the size of the next heap chunk as that version's hash.
  std::string index_past = versioned;
  const std::uint64_t sin_reference = versioned_reference(versioned);
  write_at<std::uint16_t>(index_past, section(versioned, ".gnu.version") + 2 * sin_reference, 4);
  // The dynamic table read where the loader reads it, up to DT_NULL: at an
  // address where nothing is mapped, or in a segment whose file part claims
  // more than the file holds.
  std::string dynamic_far = versioned;
  write_at<std::uint64_t>(dynamic_far,
                          program_header(versioned, PT_DYNAMIC) + offsetof(Elf64_Phdr, p_vaddr),
                          0x7f000000);
  std::string data_long = versioned;
  for (const std::size_t field : {offsetof(Elf64_Phdr, p_filesz), offsetof(Elf64_Phdr, p_memsz)})
    write_at<std::uint64_t>(data_long, program_header(versioned, PT_LOAD, 3) + field, 0x10000);
  // The entry point's name where nothing is mapped: the loader compares it
  // when the hash chain leads there.
  std::string entry_name_far = tls;
  const std::uint64_t entry = symbol_index(tls, "lv2_descriptor");
  write_at<std::uint32_t>(entry_name_far, section(tls, ".dynsym") + entry * sizeof(Elf64_Sym),
                          0x88000000);
  // The dynamic table in a file page the last segment maps past the end of the file.
  std::string dynamic_past = data_long;
  write_at<std::uint64_t>(dynamic_past,
                          program_header(versioned, PT_DYNAMIC) + offsetof(Elf64_Phdr, p_vaddr),
                          data.p_vaddr + 0x8000);
  // The bucket the entry point's name takes leads to a chain 256 MiB past
  // the table, which the loader reads through its mapping: nothing is there.
  std::string bucket_far = versioned;
  {
    const std::uint64_t gnu = section(versioned, ".gnu.hash");
    const auto nbuckets = read_at<std::uint32_t>(versioned, gnu);
    const auto bloom_words = read_at<std::uint32_t>(versioned, gnu + 8);
    const std::uint64_t bucket = gnu + 16 + 8 * std::uint64_t{bloom_words} +
                                 4 * (symbol_gnu_hash("lv2_descriptor") % nbuckets);
    write_at<std::uint32_t>(bucket_far, bucket, 0x04000000);
  }
  // Pages to make read-only after relocation where nothing is mapped: the
  // loader's mprotect fails.
  std::string relro_far = tls;
  write_at<std::uint64_t>(relro_far,
                          program_header(tls, PT_GNU_RELRO) + offsetof(Elf64_Phdr, p_vaddr),
                          0x7f000000);
  write_at<std::uint64_t>(relro_far,
                          program_header(tls, PT_GNU_RELRO) + offsetof(Elf64_Phdr, p_memsz),
                          0x2000);
  // A dynamic table that ends at once, without DT_SYMTAB: the loader takes
  // the symbols' address from the entry as it relocates, relocations or none.
  std::string dynamic_empty = tls;
  write_at<std::int64_t>(dynamic_empty, section(tls, ".dynamic"), DT_NULL);
  // A reference's name where nothing is mapped, which the loader hashes to
  // look it up; and one just above the mapping, where the process has
  // mapped what it loaded before: no name any library defines.
  const std::uint64_t tls_strings = section(tls, ".dynstr");
  const auto reference_named = [&](std::uint64_t address) {
    std::string image = tls;
    write_at<std::uint32_t>(image, section(tls, ".dynsym") + reference * sizeof(Elf64_Sym),
                            static_cast<std::uint32_t>(address - tls_strings));
    return image;
  };
  const auto tls_data = read_at<Elf64_Phdr>(tls, program_header(tls, PT_LOAD, 3));
  const std::uint64_t tls_end = (tls_data.p_vaddr + tls_data.p_memsz + 4095) / 4096 * 4096;
  ASSERT_EQ(section(tls, ".dynstr"), tls_strings);  // the first segment maps offset 0 at 0
  // GNU hash chains that start before the table (symoffset raised): the
  // entry point's in the file's first bytes, or `below` bytes below the
  // mapping: just below it, where nothing is mapped; 128 KiB below, where
  // the process mapped the libraries it loaded after it; 64 MiB below.
  const std::uint64_t gnu = section(versioned, ".gnu.hash");
  const auto symoffset_set = [&](std::uint32_t value) {
    std::string image = versioned;
    write_at<std::uint32_t>(image, gnu + 4, value);
    return image;
  };
  const auto chain_below = [&](std::uint64_t below) {
    const auto nbuckets = read_at<std::uint32_t>(versioned, gnu);
    const auto bloom_words = read_at<std::uint32_t>(versioned, gnu + 8);
    const std::uint64_t head = 4 + 2 * std::uint64_t{bloom_words} + nbuckets;
    const auto bucket =
        read_at<std::uint32_t>(versioned, gnu + 16 + 8 * std::uint64_t{bloom_words} +
                                              4 * (symbol_gnu_hash("lv2_descriptor") % nbuckets));
    return symoffset_set(static_cast<std::uint32_t>((gnu + 4 * (head + bucket) + below) / 4));
  };
  // A note segment far longer than its notes: the loader walks on through
  // what follows them in its mapping, and past it.
  std::string notes_long = tls;
  write_at<std::uint64_t>(notes_long, program_header(tls, PT_NOTE) + offsetof(Elf64_Phdr, p_memsz),
                          0x250000000020);
  ASSERT_EQ(read_at<Elf64_Phdr>(tls, program_header(tls, PT_NOTE)).p_align, 8u);
  // A read-only segment whose file part runs 2.5 MiB past the object's
  // reservation: mapped there, over what the process mapped before.
  std::string file_part_long = versioned;
  write_at<std::uint64_t>(file_part_long,
                          program_header(versioned, PT_LOAD, 2) + offsetof(Elf64_Phdr, p_filesz),
                          0x290000);
  // Pages to make read-only after relocation from its data on, 16 MiB on:
  // past its mapping, into what the process mapped above it.
  std::string relro_long = tls;
  write_at<std::uint64_t>(
      relro_long, program_header(tls, PT_GNU_RELRO) + offsetof(Elf64_Phdr, p_memsz), 0x1000000);
  // Relocations that claim 16 MiB more than the table holds: the loader
  // walks them on past every segment.
  std::string relasz_long = tls;
  {
    const std::uint64_t size_at = dynamic_entry(tls, DT_RELASZ) + 8;
    write_at<std::uint64_t>(relasz_long, size_at, read_at<std::uint64_t>(tls, size_at) + 0x1000000);
  }
  // A relocation naming symbol 2^23, 192 MiB past the table.
  std::string symbol_far = tls;
  for (std::uint64_t at = section(tls, ".rela.dyn");; at += sizeof(Elf64_Rela)) {
    const auto rela = read_at<Elf64_Rela>(tls, at);
    if (ELF64_R_SYM(rela.r_info) == 0) continue;
    write_at<std::uint64_t>(symbol_far, at + offsetof(Elf64_Rela, r_info),
                            ELF64_R_INFO(std::uint64_t{1} << 23, ELF64_R_TYPE(rela.r_info)));
    break;
  }
  // PLT relocations that claim 16 MiB more than they hold, without the
  // DT_PLTREL the loader takes them by: it never reads them.
  std::string pltrelsz_long = retag(origin, DT_PLTREL);
  {
    const std::uint64_t size_at = dynamic_entry(origin, DT_PLTRELSZ) + 8;
    write_at<std::uint64_t>(pltrelsz_long, size_at,
                            read_at<std::uint64_t>(origin, size_at) + 0x1000000);
  }
  // A segment's file pages at an offset past the largest a file may have.
  std::string offset_huge = tls;
  write_at<std::uint64_t>(offset_huge,
                          program_header(tls, PT_LOAD, 1) + offsetof(Elf64_Phdr, p_offset),
                          0xff00000000001000);
  // A copy of origin.so whose library has DT_VERSYM but no version tables.
  std::filesystem::create_directories(folder + "/bare/lib");
  file_write(folder + "/bare/origin.so", origin);
  file_write(folder + "/bare/lib/libvelmor-seed.so", retag(seed_lib, DT_VERDEF));
  const struct {
    const char* name;
    std::string image;  // "" for a file already written
    LoadProblem problem;
    std::string detail;  // after the path
    LoaderOutcome real;
  } cases[] = {
      // the bloom's size must be a power of two: the loader asserts
      {"bloom3.so", bloom3, LoadProblem::kLoaderCrash,
       crash + "Inconsistency detected by ld.so: _dl_setup_hash: Assertion `(bitmask_nwords & "
               "(bitmask_nwords - 1)) == 0' failed!",
       LoaderOutcome::kCrashed},
      // initial-exec TLS of 2^64 - 10 bytes: no wrapping round to a block that fits
      {"tls_huge.so", tls_huge, LoadProblem::kStaticTls,
       ": cannot allocate memory in static TLS block", LoaderOutcome::kRefused},
      // a reference's version index far past the versions it has
      {"index_7fff.so", index_7fff, LoadProblem::kLoaderCrash,
       crash + "symbol version index 32767 of " + reference_name + " lies beyond its 3 versions",
       LoaderOutcome::kCrashed},
      // DT_VERSYM without DT_VERNEED or DT_VERDEF: the loader reads versions from nothing
      {"no_verneed.so", retag(tls, DT_VERNEED), LoadProblem::kLoaderCrash,
       crash + "it has DT_VERSYM but no version tables: the loader reads its references' "
               "versions from a table it never made",
       LoaderOutcome::kCrashed},
      // DT_STRSZ of 0, too large, past the end of the file: the loader never reads it
      {"strsz0.so", set_strsz(0), LoadProblem::kNone, "", LoaderOutcome::kLoads},
      {"strsz_large.so", set_strsz(std::uint64_t{1} << 40), LoadProblem::kNone, "",
       LoaderOutcome::kLoads},
      {"strsz_past.so", set_strsz(versioned.size()), LoadProblem::kNone, "", LoaderOutcome::kLoads},
      // a SysV nchain smaller than the table: the loader walks the chains anyway
      {"short_chain.so", short_chain, LoadProblem::kNone, "", LoaderOutcome::kLoads},
      // version records the loader's reads reach outside every mapped page
      {"need_far.so", need_far, LoadProblem::kLoaderCrash,
       crash + "its version need lies outside every loaded segment", LoaderOutcome::kCrashed},
      {"definition_far.so", definition_far, LoadProblem::kLoaderCrash,
       crash + "its version definition lies outside every loaded segment", LoaderOutcome::kCrashed},
      {"base_aux_far.so", base_aux_far, LoadProblem::kNone, "", LoaderOutcome::kLoads},
      {"name_far.so", name_far, LoadProblem::kLoaderCrash,
       crash + "its version name lies outside every loaded segment", LoaderOutcome::kCrashed},
      {"need_zero.so", need_zero, LoadProblem::kNone, "", LoaderOutcome::kLoads},
      {"gnu_hash_far.so", moved(versioned, DT_GNU_HASH), LoadProblem::kLoaderCrash,
       crash + "its GNU hash table lies outside every loaded segment", LoaderOutcome::kCrashed},
      {"bucket_far.so", bucket_far, LoadProblem::kLoaderCrash,
       crash + "looking up lv2_descriptor, its GNU hash table lies outside every loaded segment",
       LoaderOutcome::kCrashed},
      {"relro_far.so", relro_far, LoadProblem::kUnreadable,
       ": cannot apply additional memory protection after relocation: Cannot allocate memory",
       LoaderOutcome::kRefused},
      {"hash_far.so", moved(tls, DT_HASH), LoadProblem::kLoaderCrash,
       crash + "its hash table lies outside every loaded segment", LoaderOutcome::kCrashed},
      {"unused_hash_far.so", moved(origin, DT_HASH), LoadProblem::kNone, "", LoaderOutcome::kLoads},
      // version tables without DT_VERSYM, whose address the loader takes anyway
      {"no_versym.so", retag(origin, DT_VERSYM), LoadProblem::kLoaderCrash,
       crash + "it has version tables but no DT_VERSYM: the loader reads its address through a "
               "null pointer",
       LoaderOutcome::kCrashed},
      {"index_past.so", index_past, LoadProblem::kUndefinedSymbol,
       ": undefined symbol: sin, version ", LoaderOutcome::kRefused},
      {"dynamic_far.so", dynamic_far, LoadProblem::kLoaderCrash,
       crash + "its dynamic section lies outside every loaded segment", LoaderOutcome::kCrashed},
      {"data_long.so", data_long, LoadProblem::kNone, "", LoaderOutcome::kLoads},
      {"dynamic_past.so", dynamic_past, LoadProblem::kLoaderCrash,
       crash + "its dynamic section lies in a page past the end of its file (SIGBUS)",
       LoaderOutcome::kCrashed},
      // (its SysV hash chain is walked by name, binding a reference first)
      {"entry_name_far.so", entry_name_far, LoadProblem::kLoaderCrash,
       crash + "binding velmor_fixed for " + folder +
           "/entry_name_far.so, the name of its symbol " + std::to_string(entry) +
           " lies outside every loaded segment",
       LoaderOutcome::kCrashed},
      // relocation tables without their sizes or addresses, which the loader
      // reads through null pointers
      {"no_relasz.so", retag(tls, DT_RELASZ), LoadProblem::kLoaderCrash,
       crash + "its DT_RELA has no DT_RELASZ, which the loader reads", LoaderOutcome::kCrashed},
      {"no_pltrelsz.so", retag(versioned, DT_PLTRELSZ), LoadProblem::kLoaderCrash,
       crash + "its DT_PLTREL has no DT_PLTRELSZ, which the loader reads", LoaderOutcome::kCrashed},
      {"no_jmprel.so", retag(versioned, DT_JMPREL), LoadProblem::kLoaderCrash,
       crash + "its DT_PLTREL has no DT_JMPREL, which the loader reads", LoaderOutcome::kCrashed},
      // needed libraries without a string table for their names
      {"no_strtab.so", retag(versioned, DT_STRTAB), LoadProblem::kLoaderCrash,
       crash + "it needs libraries but has no string table: the loader reads their names "
               "through a null pointer",
       LoaderOutcome::kCrashed},
      // relocations, and the symbols' versions they read, where nothing is mapped
      {"jmprel_far.so", moved(origin, DT_JMPREL), LoadProblem::kLoaderCrash,
       crash + "its PLT relocation table lies outside every loaded segment",
       LoaderOutcome::kCrashed},
      {"versym_far.so", moved(tls, DT_VERSYM), LoadProblem::kLoaderCrash,
       crash + "its symbol version table lies outside every loaded segment",
       LoaderOutcome::kCrashed},
      {"no_symtab.so", retag(tls, DT_SYMTAB), LoadProblem::kLoaderCrash,
       crash + "it has no DT_SYMTAB, which the loader reads as it relocates it",
       LoaderOutcome::kCrashed},
      {"dynamic_empty.so", dynamic_empty, LoadProblem::kLoaderCrash,
       crash + "it has no DT_SYMTAB, which the loader reads as it relocates it",
       LoaderOutcome::kCrashed},
      {"reference_name_far.so", reference_named(0x88000000), LoadProblem::kLoaderCrash,
       crash + "the name of its symbol " + std::to_string(reference) +
           ", which a relocation names, lies outside every loaded segment",
       LoaderOutcome::kCrashed},
      {"reference_name_above.so", reference_named(tls_end + 0x10000), LoadProblem::kUndefinedSymbol,
       ": undefined symbol: , version GLIBC_2.3", LoaderOutcome::kRefused},
      {"chain_in_header.so", symoffset_set(read_at<std::uint32_t>(versioned, gnu + 4) + 0x40),
       LoadProblem::kNoEntryPoint, ": undefined symbol: lv2_descriptor", LoaderOutcome::kRefused},
      {"chain_just_below.so", chain_below(0x100), LoadProblem::kLoaderCrash,
       crash + "looking up lv2_descriptor, its GNU hash chain lies before its table, outside "
               "every loaded segment",
       LoaderOutcome::kCrashed},
      {"chain_beside.so", chain_below(0x20000), LoadProblem::kNoEntryPoint,
       ": undefined symbol: lv2_descriptor", LoaderOutcome::kRefused},
      {"chain_far_below.so", chain_below(0x4000000), LoadProblem::kLoaderCrash,
       crash + "looking up lv2_descriptor, its GNU hash chain lies before its table, outside "
               "every loaded segment",
       LoaderOutcome::kCrashed},
      {"notes_long.so", notes_long, LoadProblem::kLoaderCrash,
       crash + "its notes run past its loaded segments", LoaderOutcome::kCrashed},
      {"relro_long.so", relro_long, LoadProblem::kLoaderCrash,
       crash + "its pages to make read-only after relocation run past its mapping, over what the "
               "process mapped above it",
       LoaderOutcome::kCrashed},
      {"relasz_long.so", relasz_long, LoadProblem::kLoaderCrash,
       crash + "its relocations run past its loaded segments", LoaderOutcome::kCrashed},
      {"symbol_far.so", symbol_far, LoadProblem::kLoaderCrash,
       crash + "a relocation names a symbol outside every loaded segment", LoaderOutcome::kCrashed},
      {"pltrelsz_long.so", pltrelsz_long, LoadProblem::kNone, "", LoaderOutcome::kLoads},
      {"offset_huge.so", offset_huge, LoadProblem::kUnreadable,
       ": failed to map segment from shared object", LoaderOutcome::kRefused},
      {"file_part_long.so", file_part_long, LoadProblem::kLoaderCrash,
       crash + "it maps a segment past the end of its reservation, over what the process mapped "
               "there",
       LoaderOutcome::kCrashed},
      // a writable dynamic table in a read-only segment: the loader writes into it
      {"read_only.so", read_only, LoadProblem::kLoaderCrash,
       crash + "its dynamic table lies in a read-only segment", LoaderOutcome::kCrashed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name;
    file_write(path, c.image);
    LibraryResolver resolver(loader_host_detect(), std::nullopt);
    BinaryChecker checker(resolver, loader_host_detect(), std::nullopt);
    const BinaryCheck check = checker.check(path, {"lv2_descriptor"});
    EXPECT_EQ(check.problem, c.problem) << check.detail;
    EXPECT_EQ(check.detail, c.problem == LoadProblem::kNone ? "" : path + c.detail);
    const RefereeOpen real = referee_open(referee, path);
    EXPECT_EQ(std::string(loader_outcome_text(real.outcome)), loader_outcome_text(c.real))
        << real.words;
  }
  // A versioned reference to a library with DT_VERSYM but no version tables:
  // the loader's consistency check ends the process.
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  BinaryChecker checker(resolver, loader_host_detect(), std::nullopt);
  const std::string bare = folder + "/bare/origin.so";
  const BinaryCheck check = checker.check(bare, {"lv2_descriptor"});
  EXPECT_EQ(check.problem, LoadProblem::kLoaderCrash);
  EXPECT_EQ(check.detail, folder + "/bare/lib/libvelmor-seed.so: no symbol versions, yet " + bare +
                              " needs velmor_value, version VELMOR_1 from it: the loader stops "
                              "the whole process (\"Inconsistency detected by ld.so\")");
  const RefereeOpen real = referee_open(referee, bare);
  EXPECT_EQ(loader_outcome_text(real.outcome), std::string("crashed"));
  EXPECT_NE(real.words.find("Inconsistency detected by ld.so"), std::string::npos) << real.words;
}

TEST(LoaderReferee, SeededCopiesGetTheLoadersVerdict) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::vector<std::string> seeds = mutation_seeds_build(folder);
  const std::string referee = referee_build(folder);
  std::vector<std::string> images;
  for (const std::string& seed : seeds) {
    images.push_back(file_read(seed));
    // The seeds themselves load, and the check says so.
    ASSERT_EQ(referee_open(referee, seed).outcome, LoaderOutcome::kLoads) << seed;
    LibraryResolver resolver(loader_host_detect(), std::nullopt);
    BinaryChecker checker(resolver, loader_host_detect(), std::nullopt);
    ASSERT_EQ(checker.check(seed, {"lv2_descriptor"}).problem, LoadProblem::kNone) << seed;
  }
  std::set<std::uint64_t> disagreements;
  std::string report;
  int compared = 0;
  for (std::uint64_t n = 0; n < kCopies; ++n) {
    const std::size_t which = n % images.size();
    const std::optional<CopyCheck> copy = mutated_copy_check(images, n, folder);
    if (!copy) continue;
    const std::string& path = copy->path;
    const LoaderOutcome said = copy->said;
    if (said == LoaderOutcome::kExcluded) continue;
    ++compared;
    RefereeOpen real = referee_open(referee, path);
    // The loader's layout changes from run to run: a copy it treats now one
    // way and now another tells nothing.
    if (real.outcome != referee_open(referee, path).outcome) {
      --compared;
      continue;
    }
    if (!outcomes_agree(said, real.outcome)) {
      disagreements.insert(n);
      report += std::to_string(n) + " " + std::filesystem::path(seeds[which]).filename().string() +
                " " + copy->what + ": check " + loader_outcome_text(said) + " (" + copy->detail +
                "), loader " + loader_outcome_text(real.outcome) + " (" + real.words + ")\n";
    }
    std::filesystem::remove(path);
  }
  EXPECT_GT(compared, static_cast<int>(kCopies) / 2);
  // No disagreement beyond those listed (a listed one the loader now and
  // then treats another way may drop out).
  std::set<std::uint64_t> unlisted;
  for (const std::uint64_t n : disagreements)
    if (kKnownDisagreements.count(n) == 0) unlisted.insert(n);
  EXPECT_EQ(unlisted, std::set<std::uint64_t>{}) << report;
  std::printf("%s%d copies compared, %zu disagreements\n", report.c_str(), compared,
              disagreements.size());
}

}  // namespace
