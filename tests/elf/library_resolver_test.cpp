#include "elf/library_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "elf/binary_check.h"
#include "tests/elf/hostile_objects.h"
#include "tests/elf/loader_fixtures.h"
#include "tests/hostaudit/elf_image.h"
#include "tests/support/child_process.h"
#include "tests/support/suite_folder.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> resolved_paths(const Resolution& resolution) {
  std::vector<std::string> paths;
  for (const ResolvedLibrary& library : resolution.libraries)
    if (!library.path.empty()) paths.push_back(library.path);
  return paths;
}

// The loader's first complaint: what follows "error while loading shared
// libraries: ", or the first line that names a missing version.
std::string loader_complaint(const std::string& error) {
  constexpr char kLoading[] = "error while loading shared libraries: ";
  const std::size_t loading = error.find(kLoading);
  std::string line;
  if (loading != std::string::npos) {
    line = error.substr(loading + sizeof kLoading - 1);
  } else {
    const std::size_t version = error.find(": version `");
    if (version == std::string::npos) return "";
    // "PROGRAM: LIBRARY: version `V' not found (required by OBJECT)"
    const std::size_t start = error.rfind('\n', version);
    line = error.substr(start == std::string::npos ? 0 : start + 1);
    line.erase(0, line.find(": ") + 2);
  }
  return line.substr(0, line.find('\n'));
}

// The resolver and the real loader agree on `path`: the same libraries at
// the same paths in the same order, and the same verdict in the same words.
void expect_agreement(const std::string& path, const std::optional<std::string>& library_path) {
  SCOPED_TRACE(path);
  LibraryResolver resolver(loader_host_detect(), library_path);
  const Resolution resolution = resolver.resolve(path);
  const LoaderListing listing = loader_list(path, {{"LD_LIBRARY_PATH", library_path}});
  const std::string complaint = loader_complaint(listing.error);
  if (listing.exit_status == 0 && complaint.empty()) {
    EXPECT_EQ(resolution.problem, LoadProblem::kNone) << resolution.detail;
    EXPECT_EQ(resolved_paths(resolution), listing.paths);
    return;
  }
  ASSERT_FALSE(complaint.empty()) << listing.error;
  EXPECT_NE(resolution.problem, LoadProblem::kNone);
  // Our words add the object that needs a missing library; for a file of
  // another machine the loader says "No such file or directory", ours say why.
  if (resolution.problem != LoadProblem::kOtherMachine) {
    EXPECT_EQ(resolution.detail.substr(0, resolution.detail.find(" (needed by ")), complaint);
  }
  if (listing.exit_status == 0) {
    EXPECT_EQ(resolved_paths(resolution), listing.paths);
  }
}

// The check binds every reference as the loader's trace with immediate
// binding does (LD_TRACE_LOADED_OBJECTS=1 LD_WARN=yes LD_BIND_NOW=yes, which
// relocates without running any code of the file): a verdict of
// "undefined-symbol" names one reference the loader finds undefined (the
// words where this system keeps it follow), and every other verdict comes
// with none.
void expect_binding_agreement(BinaryChecker& checker, const std::string& path) {
  SCOPED_TRACE(path);
  const ProcessResult trace = process_run(
      {"/lib64/ld-linux-x86-64.so.2", path},
      {{"LD_TRACE_LOADED_OBJECTS", "1"}, {"LD_WARN", "yes"}, {"LD_BIND_NOW", "yes"},
       {"LD_PRELOAD", std::nullopt}, {"LD_LIBRARY_PATH", std::nullopt}},
      std::chrono::seconds(30));
  std::vector<std::string> undefined;  // "PATH: undefined symbol: NAME"
  std::istringstream lines(trace.out + trace.err);
  std::string line;
  constexpr char kUndefined[] = "undefined symbol: ";
  while (std::getline(lines, line)) {
    const std::size_t start = line.find(kUndefined);
    const std::size_t tab = line.rfind("\t(");
    if (start == std::string::npos || tab == std::string::npos || line.back() != ')') continue;
    undefined.push_back(line.substr(tab + 2, line.size() - tab - 3) + ": " +
                        line.substr(start, tab - start));
  }
  const BinaryCheck check =
      checker.check(path, {"lv2_descriptor", "lv2_lib_descriptor", "lv2ui_descriptor"});
  if (undefined.empty()) {
    EXPECT_NE(check.problem, LoadProblem::kUndefinedSymbol) << check.detail;
    return;
  }
  EXPECT_EQ(check.problem, LoadProblem::kUndefinedSymbol) << trace.out << trace.err;
  const std::string loader_words =
      check.detail.substr(0, check.detail.find(" (", check.detail.find(kUndefined)));
  EXPECT_NE(std::find(undefined.begin(), undefined.end(), loader_words), undefined.end())
      << check.detail << "\n" << trace.out << trace.err;
}

TEST(LibraryResolver, AgreesWithTheLoaderOnEveryInstalledPlugin) {
  std::vector<std::string> binaries;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it("/usr/lib/lv2", error), end;
       !error && it != end; it.increment(error))
    if (it->path().extension() == ".so" && it->is_regular_file()) binaries.push_back(it->path());
  if (binaries.empty()) GTEST_SKIP() << "no plug-in installed under /usr/lib/lv2";
  for (const std::string& binary : binaries) expect_agreement(binary, std::nullopt);
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  BinaryChecker checker(resolver, loader_host_detect(), std::nullopt);
  for (const std::string& binary : binaries) expect_binding_agreement(checker, binary);
}

// Plug-in libraries of every shape the resolver must judge, built once.
class LibraryResolverFixtures : public SuiteFolder<LibraryResolverFixtures> {
 protected:
  static void SetUpTestSuite() {
    const std::string root = folder().path().string();
    const std::string bundle = root + "/velmor.lv2";
    plugin_fixtures_build(root, "velmor.lv2");
    std::filesystem::create_directories(root + "/wrong");
    const std::string define = kDefineSource;
    const std::string use = kUseSource;
    // The private library through an old-style RPATH spelt ${ORIGIN}.
    shared_object_build(bundle, "rpath.so", plugin_source("lv2_descriptor", use),
                        {"-Llib", "-lvelmor-private", "-Wl,--disable-new-dtags,-rpath,${ORIGIN}/lib"});
    // A 32-bit copy of a library first on the search path is skipped: the
    // loader goes on to the next folder.
    file_copy_patched(bundle + "/lib/libvelmor-private.so", root + "/wrong/libvelmor-private.so",
                      4, "\x01");
    shared_object_build(bundle, "skip.so", plugin_source("lv2_descriptor", use),
                        {"-Llib", "-lvelmor-private", "-Wl,-rpath,$ORIGIN/../wrong:$ORIGIN/lib"});
    // The loader's subfolders: a glibc-hwcaps copy wins over the folder's own,
    // a legacy hardware subfolder is searched, $PLATFORM and $LIB expand.
    const LoaderHost host = loader_host_detect();
    const std::string level = host.hwcaps_subdirs.empty() ? "x86-64-v2" : host.hwcaps_subdirs.back();
    std::filesystem::create_directories(bundle + "/hw/glibc-hwcaps/" + level);
    shared_object_build(bundle + "/hw", "libvelmor-private.so", define);
    shared_object_build(bundle + "/hw/glibc-hwcaps/" + level, "libvelmor-private.so", define);
    shared_object_build(bundle, "hwcaps.so", plugin_source("lv2_descriptor", use),
                        {"-Llib", "-lvelmor-private", "-Wl,-rpath,$ORIGIN/hw"});
    std::filesystem::create_directories(bundle + "/legacy/x86_64");
    shared_object_build(bundle + "/legacy/x86_64", "libvelmor-private.so", define);
    shared_object_build(bundle, "legacy.so", plugin_source("lv2_descriptor", use),
                        {"-Llib", "-lvelmor-private", "-Wl,-rpath,$ORIGIN/legacy"});
    std::filesystem::create_directories(bundle + "/" + host.platform + "/" + host.lib);
    shared_object_build(bundle + "/" + host.platform + "/" + host.lib, "libvelmor-private.so", define);
    shared_object_build(bundle, "tokens.so", plugin_source("lv2_descriptor", use),
                        {"-Llib", "-lvelmor-private", "-Wl,-rpath,$ORIGIN/${PLATFORM}/$LIB"});
    // DF_1_NODEFLIB: neither the cache nor the default folders for its needs.
    // The linker sets it only for programs: DF_1_NODELETE is turned into it.
    shared_object_build(bundle, "nodelete.so", plugin_source(),
                        {"-Wl,--no-as-needed", "-lm", "-Wl,-z,nodelete"});
    const std::string flags_1("\xfb\xff\xff\x6f\0\0\0\0\x08\0\0\0\0\0\0\0", 16);
    const std::string image = file_read(bundle + "/nodelete.so");
    ASSERT_NE(image.find(flags_1), std::string::npos);
    file_copy_patched(bundle + "/nodelete.so", bundle + "/nodeflib.so", image.find(flags_1) + 8,
                      std::string("\0\x08", 2));
    // A DT_RUNPATH of over 64 KiB, the private folder last.
    std::string runpath;
    for (int i = 0; i < 100; ++i) runpath += "/velmor-nowhere/" + std::string(700, 'f') + ":";
    shared_object_build(
        bundle, "longpath.so", plugin_source("lv2_descriptor", use),
        {"-Llib", "-lvelmor-private", "-Wl,--enable-new-dtags,-rpath," + runpath + "$ORIGIN/lib"});
  }
  static std::string at(const std::string& name) { return folder().file("velmor.lv2/" + name); }
  static std::string elsewhere() { return folder().file("elsewhere"); }

};


TEST_F(LibraryResolverFixtures, AgreeWithTheLoader) {
  const struct {
    const char* what;
    std::string path;
    std::optional<std::string> library_path;
    LoadProblem problem;
  } cases[] = {
      // needs libm and the C library from the system
      {"good", at("good.so"), std::nullopt, LoadProblem::kNone},
      // a bundle-private library through $ORIGIN in RUNPATH
      {"private", at("private.so"), std::nullopt, LoadProblem::kNone},
      // the same through RPATH, written ${ORIGIN}
      {"rpath", at("rpath.so"), std::nullopt, LoadProblem::kNone},
      // the plug-in's own need is not there
      {"direct", at("direct.so"), std::nullopt, LoadProblem::kMissingLibrary},
      // a need of its private library is not there
      {"deep", at("deep.so"), std::nullopt, LoadProblem::kMissingLibrary},
      // found only through LD_LIBRARY_PATH
      {"LD_LIBRARY_PATH", at("elsewhere.so"), elsewhere(), LoadProblem::kNone},
      // without it, missing
      {"no LD_LIBRARY_PATH", at("elsewhere.so"), std::nullopt, LoadProblem::kMissingLibrary},
      // LD_LIBRARY_PATH with an empty entry and a trailing slash
      {"LD_LIBRARY_PATH spelt oddly", at("elsewhere.so"), ":" + elsewhere() + "//",
       LoadProblem::kNone},
      // the library lacks the version the plug-in was linked against
      {"version", at("version.so"), std::nullopt, LoadProblem::kMissingVersion},
      // e_machine of another machine
      {"arm", at("arm.so"), std::nullopt, LoadProblem::kOtherMachine},
      // ELFCLASS32
      {"32-bit", at("class32.so"), std::nullopt, LoadProblem::kOtherMachine},
      // a text file named .so
      {"text", at("text.so"), std::nullopt, LoadProblem::kNotElf},
      // a 32-bit copy first on the path is skipped for the next folder
      {"skip", at("skip.so"), std::nullopt, LoadProblem::kNone},
      // a copy in the best glibc-hwcaps subfolder of the CPU wins
      {"hwcaps", at("hwcaps.so"), std::nullopt, LoadProblem::kNone},
      // a legacy hardware subfolder is searched
      {"legacy", at("legacy.so"), std::nullopt, LoadProblem::kNone},
      // ${PLATFORM} and $LIB in RUNPATH
      {"tokens", at("tokens.so"), std::nullopt, LoadProblem::kNone},
      // -z nodeflib: libm and the C library are not found
      {"nodeflib", at("nodeflib.so"), std::nullopt, LoadProblem::kMissingLibrary},
      // a DT_RUNPATH of over 64 KiB, which the loader takes
      {"long RUNPATH", at("longpath.so"), std::nullopt, LoadProblem::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_agreement(c.path, c.library_path);
    LibraryResolver resolver(loader_host_detect(), c.library_path);
    EXPECT_EQ(resolver.resolve(c.path).problem, c.problem);
  }
}

TEST_F(LibraryResolverFixtures, NameWhatIsMissingAndWhatNeedsIt) {
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  const struct {
    std::string path;
    std::string detail;
  } cases[] = {
      {at("direct.so"),
       "libvelmor-gone.so: cannot open shared object file: No such file or directory (needed by " +
           at("direct.so") + ")"},
      {at("deep.so"),
       "libvelmor-gone.so: cannot open shared object file: No such file or directory (needed by " +
           at("lib/libvelmor-middle.so") + ")"},
      {at("version.so"), at("lib/libvelmor-versioned.so") +
                             ": version `VELMOR_1' not found (required by " + at("version.so") + ")"},
      {at("absent.so"), at("absent.so") + ": cannot open shared object file: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolver.resolve(c.path).detail, c.detail);
}

TEST(LibraryResolverRefusals, ANeedThatCannotBeOpenedSaysWhy) {
  TempDir dir;
  const std::string loop = dir.file("loop.so");
  std::filesystem::create_symlink(loop, loop);
  const std::string long_name = "/" + std::string(5000, 'x') + ".so";
  const struct {
    const char* what;
    std::string need;
    std::string detail;  // before " (needed by ...)"
  } cases[] = {
      // a link to itself: the loader's reason, not absence
      {"loop", loop, loop + ": cannot open shared object file: Too many levels of symbolic links"},
      // a path longer than the system takes
      {"long", long_name, long_name + ": cannot open shared object file: File name too long"},
      // a device is never opened (without a terminal /dev/tty would say ENXIO)
      {"device", "/dev/tty", "/dev/tty: not a regular file"},
      // a need that is simply not there
      {"absent", dir.file("absent.so"),
       dir.file("absent.so") + ": cannot open shared object file: No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string plugin = dir.file(std::string("plugin-") + c.what + ".so");
    file_write(plugin, make_needed_image({c.need}));
    LibraryResolver resolver(loader_host_detect(), std::nullopt);
    const Resolution resolution = resolver.resolve(plugin);
    EXPECT_EQ(resolution.problem, LoadProblem::kMissingLibrary) << c.what;
    EXPECT_EQ(resolution.detail, c.detail + " (needed by " + plugin + ")") << c.what;
  }
}

TEST(LibraryResolverRefusals, ALoadThatWouldTryMoreFilesThanAnyRealOneIsRefused) {
  TempDir dir;
  // 999 folders that are not there, searched for each of its needs.
  std::string needs_image;
  const std::string plugin = dir.file("searching.so");
  {
    std::vector<DynamicEntry> entries = {{DT_STRTAB, kStrtabHere}, {DT_RPATH, 1}};
    std::string strtab(1, '\0');
    for (int i = 0; i < 999; ++i) strtab += "/velmor-nowhere/" + std::to_string(i) + ":";
    strtab += '\0';
    for (const char* need :
         {"libc.so.6", "libm.so.6", "libresolv.so.2", "librt.so.1", "libdl.so.2", "libpthread.so.0",
          "libutil.so.1", "libanl.so.1", "libBrokenLocale.so.1", "libmvec.so.1"}) {
      entries.push_back({DT_NEEDED, strtab.size()});
      strtab += std::string(need) + '\0';
    }
    entries.push_back({DT_NULL, 0});
    file_write(plugin, make_elf_image(entries, strtab));
  }
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  const Resolution resolution = resolver.resolve(plugin);
  EXPECT_EQ(resolution.problem, LoadProblem::kUnreadable);
  EXPECT_EQ(resolution.detail, plugin + ": too many libraries and files to try (more than 30000)");
}

TEST(LibraryResolverRefusals, ALoadWhoseLibrariesHoldMoreNamesThanAnyRealOneIsRefused) {
  TempDir dir;
  // 40 libraries of 900 KB of names each, all needed by one plug-in.
  std::vector<std::string> needs;
  for (int i = 0; i < 40; ++i) {
    needs.push_back(dir.file("heavy-" + std::to_string(i) + ".so"));
    file_write(needs.back(), needed_flood_image(15, 60000));
  }
  const std::string plugin = dir.file("plugin.so");
  file_write(plugin, make_needed_image(needs));
  const std::string got = with_memory_headroom(std::uint64_t{64} << 20, [&] {
    LibraryResolver resolver(loader_host_detect(), std::nullopt);
    return resolver.resolve(plugin).detail;
  });
  EXPECT_EQ(got, plugin + ": its libraries hold more names than any real load (over 24 MiB)");
}

TEST(LibraryResolverRefusals, ACacheOfMillionsOfEntriesCostsNothing) {
  TempDir dir;
  const std::string cache = dir.file("ld.so.cache");
  sparse_cache_write(cache, 2796000);
  const std::string plugin = dir.file("needs-libm.so");
  file_write(plugin, make_needed_image({"libm.so.6"}));
  const std::string got = with_memory_headroom(std::uint64_t{64} << 20, [&] {
    LibraryResolver resolver(loader_host_detect(), std::nullopt, cache);
    const Resolution resolution = resolver.resolve(plugin);
    return std::string(load_problem_text(resolution.problem)) + resolution.detail;
  });
  // Without the cache the default folders still hold libm.
  EXPECT_EQ(got, "");
}

}  // namespace
