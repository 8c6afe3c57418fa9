#include "tests/elf/loader_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "tests/support/c_compiler.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

void shared_object_build(const std::string& folder, const std::string& output,
                         const std::string& source, const std::vector<std::string>& arguments) {
  const std::string file = (std::filesystem::path(folder) / (std::filesystem::path(output).filename().string() + ".c")).string();
  file_write(file, source);
  std::vector<std::string> argv{"-shared", "-fPIC", "-Os", "-o", output, file};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  c_compile(argv, folder);
}

std::string plugin_source(const std::string& entry, const std::string& extra) {
  return "const void* " + entry + "(unsigned index) { (void)index; return 0; }\n" + extra;
}

void file_copy_patched(const std::string& from, const std::string& to, std::size_t offset,
                       const std::string& bytes) {
  std::string image = file_read(from);
  ASSERT_GE(image.size(), offset + bytes.size());
  image.replace(offset, bytes.size(), bytes);
  file_write(to, image);
}

LoaderListing loader_list(const std::string& path, const EnvChanges& environment) {
  EnvChanges env = environment;
  env["LD_PRELOAD"] = std::nullopt;
  const ProcessResult run =
      process_run({"/lib64/ld-linux-x86-64.so.2", "--list", path}, env, std::chrono::seconds(30));
  LoaderListing listing;
  listing.exit_status = run.exit_status;
  listing.error = run.err;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '\t') continue;
    line.erase(0, 1);
    const std::size_t address = line.rfind(" (0x");
    if (address != std::string::npos) line.erase(address);
    const std::size_t arrow = line.find(" => ");
    if (arrow != std::string::npos) line.erase(0, arrow + 4);
    if (line == "linux-vdso.so.1" || line == "statically linked") continue;
    listing.paths.push_back(line);
  }
  return listing;
}
