// What the loader makes of each file it tries: whether it is there, of this
// machine, and readable as a shared object.

#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "elf/library_load.h"

namespace {

// EI_ABIVERSION values this loader takes with ELFOSABI_GNU (LIBC_ABI_MAX:
// unique symbols, IFUNC, absolute symbols).
constexpr unsigned char kAbiVersionEnd = 4;

// Machines by the name people know them by; "" for the others.
std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case EM_SPARC:
      return "SPARC";
    case EM_386:
      return "32-bit x86 (i386)";
    case EM_MIPS:
      return "MIPS";
    case EM_PPC:
      return "32-bit PowerPC";
    case EM_PPC64:
      return "64-bit PowerPC (ppc64)";
    case EM_S390:
      return "IBM Z (s390x)";
    case EM_ARM:
      return "32-bit ARM";
    case EM_SPARCV9:
      return "64-bit SPARC";
    case EM_IA_64:
      return "Itanium (ia64)";
    case EM_X86_64:
      return "x86-64";
    case EM_AARCH64:
      return "64-bit ARM (aarch64)";
    case EM_RISCV:
      return "RISC-V";
    case EM_LOONGARCH:
      return "LoongArch";
  }
  return "";
}

}  // namespace

// Why a file of another kind is not for this machine, in words for people.
std::string class_words(unsigned char elf_class) {
  if (elf_class == ELFCLASS32) return "built for a 32-bit system, not for this 64-bit one";
  return "built for an unknown ELF class (" + std::to_string(elf_class) +
         "), not for this 64-bit system";
}

namespace {

std::string byte_order_words(unsigned char data) {
  if (data == ELFDATA2MSB)
    return "built for a big-endian machine, not for this little-endian x86-64 one";
  return "built for an unknown byte order (" + std::to_string(data) +
         "), not for this little-endian x86-64 machine";
}

std::string machine_words(std::uint16_t machine) {
  const std::string name = machine_name(machine);
  return "built for " +
         (name.empty() ? "an unknown machine (e_machine " + std::to_string(machine) + ")" : name) +
         ", not for this x86-64 machine";
}

// About what a file's facts take in memory.
std::size_t object_weight(const ElfObject& object) {
  constexpr std::size_t kText = 32;  // a string's own size
  std::size_t weight = sizeof object;
  for (const std::string& name : object.needed) weight += kText + name.size();
  for (const auto* text : {&object.soname, &object.runpath, &object.rpath})
    if (*text) weight += (*text)->size();
  for (const ElfVersionNeed& need : object.version_needs)
    weight += sizeof need + need.file.size() + need.version.size();
  for (const ElfVersionDefinition& definition : object.version_definitions)
    weight += sizeof definition + definition.name.size();
  return weight;
}

}  // namespace

void LibraryResolver::Candidate::open_fail(int why) {
  error = why;
  if (why == EISDIR || why == ENODEV) {
    kind = kFatal;
    problem = LoadProblem::kUnreadable;
    words = why == EISDIR ? "cannot read file data: Is a directory" : "not a regular file";
  } else {
    kind = kAbsent;
    problem = why == ENOENT || why == ENOTDIR ? LoadProblem::kMissing : LoadProblem::kUnreadable;
    words = std::string("cannot open shared object file: ") + std::strerror(why);
  }
}

bool LibraryResolver::Candidate::header_judge(const ElfHeader& header) {
  kind = kFatal;
  if (header.elf_class != ELFCLASS64) {
    kind = kOtherClass;
    problem = LoadProblem::kOtherMachine;
    words = class_words(header.elf_class);
  } else if (header.data != ELFDATA2LSB) {
    problem = LoadProblem::kOtherMachine;
    words = byte_order_words(header.data);
  } else if (header.ident_version != EV_CURRENT) {
    problem = LoadProblem::kNotElf;
    words = "ELF file version ident does not match current one";
  } else if (header.osabi != ELFOSABI_SYSV && header.osabi != ELFOSABI_GNU) {
    problem = LoadProblem::kOtherMachine;
    words = "ELF file OS ABI invalid";
  } else if (header.abi_version != 0 &&
             !(header.osabi == ELFOSABI_GNU && header.abi_version < kAbiVersionEnd)) {
    problem = LoadProblem::kOtherMachine;
    words = "ELF file ABI version invalid";
  } else if (!header.padding_zero) {
    problem = LoadProblem::kNotElf;
    words = "nonzero padding in e_ident";
  } else if (header.version != EV_CURRENT) {
    problem = LoadProblem::kNotElf;
    words = "ELF file version does not match current one";
  } else if (header.machine != EM_X86_64) {
    kind = kOtherMachine;
    problem = LoadProblem::kOtherMachine;
    words = machine_words(header.machine);
  } else if (header.type != ET_DYN && header.type != ET_EXEC) {
    problem = LoadProblem::kNotElf;
    words = "only ET_DYN and ET_EXEC can be loaded";
  } else {
    return true;
  }
  return false;
}

void LibraryResolver::Candidate::object_read(const ElfBytes& bytes) {
  ElfObject read = elf_object_read(bytes);
  try {
    read.segments = elf_segment_facts_read(bytes);
  } catch (const ElfReadError& e) {
    read.segments_error = e.what();
  }
  object = std::make_shared<const ElfObject>(std::move(read));
  kind = kGood;
}

void LibraryResolver::Candidate::read_fail(const ElfReadError& e, const ElfBytes& bytes) {
  const std::string what = e.what();
  problem = what == "invalid ELF header" || what == "file too short" ? LoadProblem::kNotElf
                                                                     : LoadProblem::kUnreadable;
  words = what;
  if (e.kind != ElfReadError::kLoaderCrash) return;
  // A mapping the loader refuses comes before any read through it.
  problem = LoadProblem::kLoaderCrash;
  words = "the loader would crash on it: " + what;
  try {
    const ElfSegmentFacts segments = elf_segment_facts_read(bytes);
    if (!segments.map_refusal.empty()) {
      problem = LoadProblem::kUnreadable;
      words = segments.map_refusal;
    }
  } catch (const ElfReadError&) {
  }
}

LibraryResolver::Candidate& LibraryResolver::candidate_check(const std::string& path) {
  auto known = candidates_.find(path);
  if (known != candidates_.end()) return *known->second;
  auto candidate = std::make_unique<Candidate>();
  Candidate& c = *candidate;
  int error = 0;
  struct stat status;
  const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(path, error, &status);
  if (!bytes) {
    c.open_fail(error);
    held_ += path.size() + c.words.size() + sizeof c;
    return *candidates_.emplace(path, std::move(candidate)).first->second;
  }
  c.dev = status.st_dev;
  c.ino = status.st_ino;
  c.kind = Candidate::kFatal;
  try {
    if (c.header_judge(elf_header_read(*bytes))) c.object_read(*bytes);
  } catch (const ElfReadError& e) {
    c.read_fail(e, *bytes);
  }
  held_ += path.size() + c.words.size() + sizeof c + (c.object ? object_weight(*c.object) : 0);
  if (held_ > kKeptLimit + kHeldLimit)
    throw ElfReadError("its libraries hold more names than any real load (over " +
                           std::to_string(kHeldLimit >> 20) + " MiB)",
                       ElfReadError::kOverBudget);
  return *candidates_.emplace(path, std::move(candidate)).first->second;
}

const LdCache* LibraryResolver::cache() {
  if (!cache_read_) {
    cache_ = ld_cache_read(cache_path_);
    cache_read_ = true;
  }
  return cache_ ? &*cache_ : nullptr;
}
