#include "scanhost/host_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/unique_fd.h"
#include "elf/library_resolver.h"
#include "elf/loader_host.h"

namespace {

// Larger than any real program: the whole of the largest hosts is far below.
constexpr std::uint64_t kProgramMost = std::uint64_t{4} << 30;

// The start of the file, enough for an ELF header or a script's first line.
constexpr std::size_t kStartSize = 256;

// What the file's type says, for all but a regular file.
std::string type_problem(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder, not a program";
  if (S_ISFIFO(mode)) return "a FIFO, not a program";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a program";
  if (S_ISSOCK(mode)) return "a socket, not a program";
  return "not a regular file";
}

// "a script for /bin/sh": the interpreter and its argument, as the first line names them.
std::string script_problem(std::string_view start) {
  std::string_view line = start.substr(2);
  line = line.substr(0, line.find('\n'));
  const std::size_t first = line.find_first_not_of(" \t");
  line = first == std::string_view::npos ? std::string_view() : line.substr(first);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.empty()) return "a script without an interpreter, not a program";
  return "a script for " + std::string(line) + ", not a program: give the program it starts";
}

// The usual names of the machines whose programs a user may come across.
std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case 3:
      return "x86 (32-bit)";
    case 8:
      return "MIPS";
    case 20:
      return "PowerPC";
    case 21:
      return "PowerPC64";
    case 22:
      return "S/390";
    case 40:
      return "ARM";
    case 183:
      return "AArch64";
    case 243:
      return "RISC-V";
    default:
      return "machine " + std::to_string(machine);
  }
}

std::string elf_problem(std::string_view start) {
  if (start.size() < 20) return "an ELF file cut short, not a program";
  if (start[4] == 1) return "a 32-bit program, not one for this machine (x86-64)";
  if (start[4] != 2) return "an ELF file of unknown class, not a program";
  if (start[5] != 1) return "a big-endian program, not one for this machine (x86-64)";
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
  std::memcpy(&type, start.data() + 16, 2);
  std::memcpy(&machine, start.data() + 18, 2);
  if (type != 2 && type != 3)
    return "an ELF file that is not a program (type " + std::to_string(type) + ")";
  if (machine != 62)
    return "a program for " + machine_name(machine) + ", not one for this machine (x86-64)";
  return "";
}

// Whether the bytes look like text: no NUL, no control characters but blanks.
bool looks_like_text(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t' && byte != '\f') return false;
  }
  return true;
}

// Reads the start of the regular file at `path`; false with `why` set when it cannot.
bool start_read(const std::string& path, std::string& start, std::string& why) {
  // O_NONBLOCK: a FIFO put in the file's place meanwhile does not wait for a writer.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = type_problem(st.st_mode);
    return false;
  }
  start.resize(kStartSize);
  ssize_t got;
  do {
    got = ::read(fd.get(), start.data(), start.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    why = std::strerror(errno);
    return false;
  }
  start.resize(static_cast<std::size_t>(got));
  return true;
}

}  // namespace

std::string host_program_problem(const std::string& path,
                                 const std::optional<std::string>& ld_library_path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return type_problem(st.st_mode);
  if (static_cast<std::uint64_t>(st.st_size) > kProgramMost)
    return "too large for a program (" + std::to_string(st.st_size) + " bytes)";
  std::string start, why;
  if (!start_read(path, start, why)) return why;
  if (start.empty()) return "an empty file, not a program";
  if (start.compare(0, 2, "#!") == 0) return script_problem(start);
  if (start.compare(0, 4, "\177ELF") != 0)
    return looks_like_text(start) ? "a text file, not a program" : "not an ELF file, not a program";
  const std::string elf = elf_problem(start);
  if (!elf.empty()) return elf;

  // The program and its libraries, as this machine's loader finds them.
  LibraryResolver resolver(loader_host_detect(), ld_library_path);
  Resolution problem;
  resolver.host_load(path, problem);
  if (problem.problem == LoadProblem::kNone) return "";
  if (problem.problem == LoadProblem::kMissingLibrary && !problem.missing_library.empty())
    return "cannot load itself here: " + problem.missing_library +
           " is missing (run scanhost with the LD_LIBRARY_PATH its launcher sets)";
  return "cannot load itself here: " + problem.detail;
}
