#pragma once
// Libraries no linker makes: small plug-in libraries built by the compiler,
// then one to three bytes of their loader-facing structures changed, each
// copy found again from its number.

#include <cstdint>
#include <string>
#include <vector>

// Builds in `folder` the libraries the mutations start from, each exporting
// lv2_descriptor with no initialiser: symbol versions of its own and of the C
// library, thread-local data (initial-exec and general dynamic), a $ORIGIN
// RUNPATH to a library of its own, and GNU, SysV and both hash tables; an
// x86 ISA property note in each. Returns their paths.
std::vector<std::string> mutation_seeds_build(const std::string& folder);

// One changed copy of a library.
struct MutatedLibrary {
  std::string image;
  std::string what;  // "dynsym +0x1a: 0x00 -> 0xff", the bytes changed
  // The copy has initialisers the original had not (their code may do
  // anything the bytes cannot tell).
  bool gains_initialisers = false;
};

// Copy number `number` of `image` with 1-3 bytes changed in one of: the ELF
// header, the program headers (PT_TLS among them), the dynamic table,
// dynsym, dynstr, the GNU and SysV hash tables, the version sections and the
// property notes. The same image and number give the same copy.
MutatedLibrary library_mutate(const std::string& image, std::uint64_t number);

// The file offset and size of the section `name` of `image`; false when it
// has none.
bool elf_section_find(const std::string& image, const std::string& name, std::uint64_t& offset,
                      std::uint64_t& size);
