#pragma once
// What the loader takes from an object's program headers besides where to
// map it: thread-local storage, the stack's rights and the processor level.

#include <cstdint>
#include <string>

#include "elf/elf_bytes.h"

struct ElfSegmentFacts {
  bool stack_header = false;      // has PT_GNU_STACK
  bool stack_executable = false;  // its PF_X
  std::uint64_t tls_size = 0;     // PT_TLS p_memsz; 0 without thread-local storage
  std::uint64_t tls_align = 0;    // PT_TLS p_align
  std::uint64_t tls_vaddr = 0;    // PT_TLS p_vaddr
  std::uint64_t tls_filesz = 0;   // PT_TLS p_filesz: the initial image
  bool tls_image_mapped = false;  // the initial image lies in a PT_LOAD
  bool static_tls = false;        // DF_STATIC_TLS: it uses the initial-exec model
  // The last PT_GNU_RELRO's p_vaddr and p_memsz, as the loader keeps them;
  // a size of 0 without one.
  std::uint64_t relro_vaddr = 0, relro_size = 0;
  std::uint32_t isa_needed = 0;   // GNU_PROPERTY_X86_ISA_1_NEEDED, 0 when not marked
  // Why the loader would crash or abort as it maps the object; "" when it would not.
  std::string loader_fault;
  // The loader's words when it refuses to map the object; "" when it maps it.
  std::string map_refusal;
};

// The facts of a native (64-bit little-endian) object; throws ElfReadError
// naming the structure that could not be read.
ElfSegmentFacts elf_segment_facts_read(const ElfBytes& bytes);
