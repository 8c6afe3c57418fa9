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
  // Named after the output, so two objects built in one folder keep separate sources: good.so
  // comes from good.so.c.
  const std::string file = (std::filesystem::path(folder) / (std::filesystem::path(output).filename().string() + ".c")).string();
  file_write(file, source);
  std::vector<std::string> argv{"-shared", "-fPIC", "-Os", "-o", output, file};
  // Libraries go after the source file: a linker that keeps only needed libraries would drop one
  // named before the code that uses it.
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
  // A failed assertion returns from this function only: `to` is not written and the caller goes
  // on. Offset 18 with two bytes needs an image of at least 20.
  ASSERT_GE(image.size(), offset + bytes.size());
  image.replace(offset, bytes.size(), bytes);
  file_write(to, image);
}

LoaderListing loader_list(const std::string& path, const EnvChanges& environment) {
  EnvChanges env = environment;
  // Set after the copy, so it overrides the caller's value; a preloaded library would appear in
  // the listing.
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
    // Strips the load address, then everything up to the arrow: "libm.so.6 => /lib/libm.so.6
    // (0x7f00)" becomes "/lib/libm.so.6". A line without an arrow keeps its whole name.
    const std::size_t address = line.rfind(" (0x");
    if (address != std::string::npos) line.erase(address);
    const std::size_t arrow = line.find(" => ");
    if (arrow != std::string::npos) line.erase(0, arrow + 4);
    if (line == "linux-vdso.so.1" || line == "statically linked") continue;
    listing.paths.push_back(line);
  }
  return listing;
}

namespace {

void put(std::string& image, std::size_t at, std::uint64_t value, int width) {
  if (image.size() < at + width) image.resize(at + width, '\0');
  for (int i = 0; i < width; ++i) image[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

}  // namespace

std::string ld_cache_image(const std::vector<LdCacheFixtureEntry>& entries,
                           const std::vector<std::string>& subdirs) {
  std::string image = "glibc-ld.so.cache1.1";
  image.resize(48, '\0');
  put(image, 20, entries.size(), 4);
  std::string strings;
  const std::size_t strings_at = 48 + 24 * entries.size();
  const auto add = [&](const std::string& text) {
    const std::size_t at = strings_at + strings.size();
    strings += text + '\0';
    return at;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 48 + 24 * i;
    put(image, at, static_cast<std::uint32_t>(entries[i].flags), 4);
    put(image, at + 4, add(entries[i].name), 4);
    put(image, at + 8, add(entries[i].path), 4);
    put(image, at + 16, entries[i].hwcap, 8);
  }
  std::vector<std::size_t> names;
  for (const std::string& subdir : subdirs) names.push_back(add(subdir));
  image += strings;
  while (image.size() % 4) image += '\0';
  const std::size_t table = image.size();
  for (std::size_t i = 0; i < names.size(); ++i) put(image, table + 4 * i, names[i], 4);
  const std::size_t extension = image.size();
  put(image, 32, extension, 4);
  put(image, extension, 0xeaa42174, 4);
  put(image, extension + 4, 1, 4);
  put(image, extension + 8, 1, 4);  // glibc-hwcaps
  put(image, extension + 16, table, 4);
  put(image, extension + 20, 4 * names.size(), 4);
  return image;
}
