#include "scanhost/host_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/c_compiler.h"
#include "tests/support/temp_dir.h"

namespace {

// An ELF header of 20 bytes: class, byte order, type and machine as given.
std::string elf_start(char elf_class, char data, std::uint16_t type, std::uint16_t machine) {
  std::string bytes = std::string("\177ELF", 4) + elf_class + data + std::string(10, '\0');
  bytes.append(reinterpret_cast<const char*>(&type), 2);
  bytes.append(reinterpret_cast<const char*>(&machine), 2);
  return bytes + std::string(44, '\0');
}

// What is not a program for this machine is refused in one line, and the
// reason names what it is; a FIFO is never opened (that would wait).
TEST(HostProgram, WhatIsNotAProgramForThisMachineIsRefusedSayingWhatItIs) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dir.write("main.c", "int main(void) { return 0; }\n");
  dir.write("gone.c", "int velmor_gone;\n");
  c_compile({"-c", "-o", "object.o", "main.c"}, dir.path());
  c_compile({"-o", "host", "main.c"}, dir.path());
  std::filesystem::create_directories(dir.path() / "lib");
  c_compile({"-shared", "-fPIC", "-Wl,-soname,libvelmor-gone.so.1", "-o", "lib/libvelmor-gone.so.1",
             "gone.c"},
            dir.path());
  c_compile({"-o", "needs-gone", "main.c", "-Wl,--no-as-needed", "lib/libvelmor-gone.so.1"},
            dir.path());
  const std::string large = dir.write("large", "");
  ASSERT_EQ(truncate(large.c_str(), (off_t{4} << 30) + 1), 0);  // sparse: no disk used
  const std::optional<std::string> none;
  const struct {
    const char* what;
    std::string path;
    std::optional<std::string> ld_library_path;
    std::string problem;
  } cases[] = {
      {"a program", dir.file("host"), none, ""},
      {"a shared object", dir.file("lib/libvelmor-gone.so.1"), none, ""},
      {"nothing there", dir.file("nowhere"), none, "No such file or directory"},
      {"a folder", dir.file("lib"), none, "a folder, not a program"},
      {"a FIFO", fifo, none, "a FIFO, not a program"},
      {"a device", "/dev/null", none, "a device, not a program"},
      {"an empty file", dir.write("empty", ""), none, "an empty file, not a program"},
      {"a text file", dir.write("passwd", "root:x:0:0:root:/root:/bin/bash\n"), none,
       "a text file, not a program"},
      {"other bytes", dir.write("bytes", std::string("\x01\x02\x00\x03", 4)), none,
       "not an ELF file, not a program"},
      {"a shell script", dir.write("launcher", "#!/bin/sh\nexec /opt/app/bin/app \"$@\"\n"), none,
       "a script for /bin/sh, not a program: give the program it starts"},
      {"a script through env", dir.write("tool", "#! /usr/bin/env python3 \nprint()\n"), none,
       "a script for /usr/bin/env python3, not a program: give the program it starts"},
      {"a script without interpreter", dir.write("bare", "#!\n"), none,
       "a script without an interpreter, not a program"},
      {"a 32-bit program", dir.write("i386", elf_start(1, 1, 2, 3)), none,
       "a 32-bit program, not one for this machine (x86-64)"},
      {"a big-endian program", dir.write("s390", elf_start(2, 2, 2, 22)), none,
       "a big-endian program, not one for this machine (x86-64)"},
      {"a program for another machine", dir.write("arm64", elf_start(2, 1, 3, 183)), none,
       "a program for AArch64, not one for this machine (x86-64)"},
      {"an ELF object", dir.file("object.o"), none, "an ELF file that is not a program (type 1)"},
      {"a file too large", large, none, "too large for a program (4294967297 bytes)"},
      {"a library it needs is missing", dir.file("needs-gone"), none,
       "cannot load itself here: libvelmor-gone.so.1 is missing (run scanhost with the "
       "LD_LIBRARY_PATH its launcher sets)"},
      {"found with its launcher's LD_LIBRARY_PATH", dir.file("needs-gone"), dir.file("lib"), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_program_problem(c.path, c.ld_library_path), c.problem) << c.what;
}

}  // namespace
