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

const char kUriBaseSource[] = "const char velmor_uri_base[] = \"http://velmor.example/binaries/\";\n";
const char kDefineSource[] = "int velmor_value(void) { return 1; }\n";
const char kUseSource[] =
    "int velmor_value(void);\nint velmor_use(void) { return velmor_value(); }\n";

void plugin_fixtures_build(const std::string& root, const std::string& name) {
  const std::string bundle = root + "/" + name;
  std::filesystem::create_directories(bundle + "/lib");
  std::filesystem::create_directories(root + "/gone");
  std::filesystem::create_directories(root + "/elsewhere");
  const std::string use = plugin_source("lv2_descriptor", std::string(kUseSource) + kUriBaseSource);
  shared_object_build(bundle, "good.so", plugin_source("lv2_descriptor", kUriBaseSource),
                      {"-Wl,--no-as-needed", "-lm"});
  shared_object_build(bundle + "/lib", "libvelmor-private.so", kDefineSource,
                      {"-Wl,-soname,libvelmor-private.so"});
  shared_object_build(bundle, "private.so", use,
                      {"-Llib", "-lvelmor-private", "-Wl,-rpath,$ORIGIN/lib"});
  shared_object_build(root + "/gone", "libvelmor-gone.so", kDefineSource);
  shared_object_build(bundle, "direct.so", use, {"-L../gone", "-lvelmor-gone"});
  shared_object_build(bundle + "/lib", "libvelmor-middle.so", kUseSource,
                      {"-L../../gone", "-lvelmor-gone", "-Wl,-rpath,$ORIGIN"});
  shared_object_build(
      bundle, "deep.so",
      plugin_source("lv2_descriptor",
                    std::string("int velmor_use(void);\nint velmor_call(void) { return velmor_use(); }\n") +
                        kUriBaseSource),
      {"-Llib", "-lvelmor-middle", "-Wl,-rpath,$ORIGIN/lib"});
  std::filesystem::remove(root + "/gone/libvelmor-gone.so");
  shared_object_build(root + "/elsewhere", "libvelmor-elsewhere.so", kDefineSource);
  shared_object_build(bundle, "elsewhere.so", use, {"-L../elsewhere", "-lvelmor-elsewhere"});
  file_write(root + "/v1.map", "VELMOR_1 { global: velmor_value; local: *; };\n");
  file_write(root + "/v2.map", "VELMOR_2 { global: velmor_value; local: *; };\n");
  shared_object_build(bundle + "/lib", "libvelmor-versioned.so", kDefineSource,
                      {"-Wl,--version-script=" + root + "/v1.map"});
  shared_object_build(bundle, "version.so", use,
                      {"-Llib", "-lvelmor-versioned", "-Wl,-rpath,$ORIGIN/lib"});
  shared_object_build(bundle + "/lib", "libvelmor-versioned.so", kDefineSource,
                      {"-Wl,--version-script=" + root + "/v2.map"});
  file_copy_patched(bundle + "/good.so", bundle + "/arm.so", 18, std::string("\xb7\x00", 2));
  file_copy_patched(bundle + "/good.so", bundle + "/class32.so", 4, "\x01");
  file_write(bundle + "/text.so",
             "INPUT(libvelmor.so.1)\n/* a linker script, named like the library it stands for */\n");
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
