// Makes the hostile libraries of the check of binaries as bundles, for
// bench/scan_hostile_binaries.sh to time and measure their scans:
//   hostile_binaries_make FOLDER           one bundle per hostile shape, and a
//                                          loader cache of 2.8 million entries
//   hostile_binaries_make --resolve CACHE FILE
//                                          the resolver's verdict on FILE with CACHE
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "elf/library_resolver.h"
#include "tests/elf/hostile_objects.h"
#include "tests/elf/loader_fixtures.h"
#include "tests/hostaudit/elf_image.h"
#include "tests/support/temp_dir.h"

namespace {

// A bundle `name`.lv2 in `folder` of `count` plug-ins, all naming `binary`.
void bundle_make(const std::string& folder, const std::string& name, const std::string& binary,
                 int count) {
  std::string manifest =
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
      "@prefix doap: <http://usefulinc.com/ns/doap#> .\n";
  // The index makes each plug-in URI distinct. `name` and `binary` go into the Turtle text
  // unescaped, so neither may hold a quote, a space or an angle bracket.
  for (int i = 0; i < count; ++i)
    manifest += "<urn:velmor:hostile:" + name + ":" + std::to_string(i) +
                "> a lv2:Plugin ; doap:name \"" + name + "\" ; lv2:binary <" + binary + "> .\n";
  file_write(folder + "/" + name + ".lv2/manifest.ttl", manifest);
}

int make(const std::string& folder) {
  const auto at = [&](const std::string& bundle) {
    std::filesystem::create_directories(folder + "/" + bundle + ".lv2");
    return folder + "/" + bundle + ".lv2/";
  };
  shared_object_build(at("good"), "good.so", plugin_source());
  bundle_make(folder, "good", "good.so", 1);
  file_write(at("flood") + "flood.so", needed_flood_image(10000, 60000));
  bundle_make(folder, "flood", "flood.so", 1);
  file_write(at("verneed") + "verneed.so", verneed_chain_image(65000, 60000));
  bundle_make(folder, "verneed", "verneed.so", 1);
  sparse_dynamic_write(at("sparse") + "sparse.so", std::uint64_t{256} << 30,
                       std::uint64_t{200} << 30);
  bundle_make(folder, "sparse", "sparse.so", 1);
  file_write(at("rpath") + "rpath.so", search_list_image(10000, 0, "/usr/lib", "libm.so.6"));
  bundle_make(folder, "rpath", "rpath.so", 1);
  std::string rpath;
  for (int i = 0; i < 900; ++i) rpath += "/velmor-nowhere/" + std::to_string(i) + ":";
  shared_object_build(at("shared"), "shared.so", plugin_source(),
                      {"-Wl,--disable-new-dtags,-rpath," + rpath + "$ORIGIN"});
  bundle_make(folder, "shared", "shared.so", 200);
  file_write(at("wide") + "wide.so", search_list_image(3000, 0, "/usr/lib", "libm.so.6"));
  bundle_make(folder, "wide", "wide.so", 100);
  shared_object_build(at("bloom"), "compiled.so", plugin_source(), {"-Wl,--hash-style=gnu"});
  bloom_flood_write(at("bloom") + "compiled.so", at("bloom") + "bloom.so", 1u << 24);
  std::filesystem::remove(at("bloom") + "compiled.so");
  bundle_make(folder, "bloom", "bloom.so", 1);
  file_write(at("weak_names") + "weak_names.so", suffix_references_image(20000, 65536, true));
  bundle_make(folder, "weak_names", "weak_names.so", 1);
  file_write(at("names") + "names.so", suffix_references_image(20000, 65536, false));
  bundle_make(folder, "names", "names.so", 1);
  sparse_cache_write(folder + "/ld.so.cache", 2796000);
  file_write(folder + "/needs-libm.so", make_needed_image({"libm.so.6"}));
  return 0;
}

int resolve(const std::string& cache, const std::string& file) {
  LibraryResolver resolver(loader_host_detect(), std::nullopt, cache);
  const Resolution resolution = resolver.resolve(file);
  // An empty problem text stands for success and prints as "loads". The exit status is 0 for
  // either verdict, so a caller has to read the output.
  const char* problem = load_problem_text(resolution.problem);
  std::printf("%s %s\n", *problem ? problem : "loads", resolution.detail.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1) return make(args[0]);
  if (args.size() == 3 && args[0] == "--resolve") return resolve(args[1], args[2]);
  std::fprintf(stderr, "usage: hostile_binaries_make FOLDER | --resolve CACHE FILE\n");
  return 2;
}
