// Plug-ins that use a library they do not name, judged by the check of
// binaries and by the real loader: a throwaway child that has loaded what a
// host has (as a C++ host has them, or linked as a program links them) and
// then opens the plug-in with dlopen(RTLD_NOW | RTLD_LOCAL).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "elf/binary_check.h"
#include "elf/system_symbols.h"
#include "tests/elf/loader_fixtures.h"
#include "tests/support/c_compiler.h"
#include "tests/support/child_process.h"
#include "tests/support/suite_folder.h"
#include "tests/support/temp_dir.h"

namespace {

// The child: opens argv[2...] RTLD_GLOBAL, as a host that has loaded them,
// then the plug-in argv[1]; prints "loaded" or the loader's words.
constexpr char kChildSource[] =
    "#include <dlfcn.h>\n#include <stdio.h>\n"
    "int main(int argc, char** argv) {\n"
    "  for (int i = 2; i < argc; ++i)\n"
    "    if (!dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL)) { printf(\"host: %s\", dlerror()); return "
    "2; "
    "}\n"
    "  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);\n"
    "  if (!library) { printf(\"%s\", dlerror()); return 1; }\n"
    "  if (dlsym(library, \"lv2_descriptor\")) { printf(\"loaded\"); return 0; }\n"
    "  printf(\"%s\", dlerror());\n  return 1;\n}\n";

// What every C++ host has loaded, as the check's default host has.
const std::vector<std::string> kCxxLibraries{"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1"};
constexpr char kFftw[] = "/lib/x86_64-linux-gnu/libfftw3f.so.3";

std::string calls(const std::string& declarations, const std::string& body) {
  return plugin_source("lv2_descriptor",
                       declarations + "float velmor_call(float x) { " + body + " }\n");
}

class UnderLinking : public SuiteFolder<UnderLinking> {
 protected:
  static void SetUpTestSuite() {
    const std::string b = bundle();
    std::filesystem::create_directories(b + "/lib");
    const std::vector<std::string> plain{"-fno-builtin"};
    shared_object_build(b, "tanhf.so", calls("float tanhf(float);\n", "return tanhf(x);"), plain);
    shared_object_build(b, "linked.so", calls("float tanhf(float);\n", "return tanhf(x);"),
                        {"-fno-builtin", "-Wl,--no-as-needed", "-lm"});
    shared_object_build(
        b, "several.so",
        calls("float tanhf(float);\nfloat sinf(float);\nfloat expf(float);\nfloat cosf(float);\n"
              "float logf(float);\n",
              "return tanhf(x) + sinf(x) + expf(x) + cosf(x) + logf(x);"),
        plain);
    // Its own library defines the function: the host's libm comes first, yet
    // the plug-in needs no host for it.
    shared_object_build(b + "/lib", "libvelmor-math.so", "float tanhf(float x) { return x; }\n",
                        plain);
    shared_object_build(b, "own_math.so", calls("float tanhf(float);\n", "return tanhf(x);"),
                        {"-fno-builtin", "-Llib", "-lvelmor-math", "-Wl,-rpath,$ORIGIN/lib"});
    shared_object_build(b, "fftw.so",
                        calls("void fftwf_execute(const void*);\n", "fftwf_execute(0); return x;"),
                        plain);
    // Kept by this glibc only as a compatibility version.
    shared_object_build(
        b, "finite.so",
        calls("float __powf_finite(float, float);\n", "return __powf_finite(x, x);"), plain);
    file_write(root() + "/child.c", kChildSource);
    c_compile({"-o", child(), "child.c"}, root());
    c_compile({"-o", m_host(), "child.c", "-Wl,--no-as-needed", "-lm"}, root());
    c_compile({"-o", fftw_host(), "child.c", "-Wl,--no-as-needed", kFftw}, root());
  }

  static std::string bundle() { return root() + "/velmor.lv2"; }
  static std::string at(const std::string& name) { return bundle() + "/" + name; }
  static std::string child() { return root() + "/child"; }
  static std::string m_host() { return root() + "/m-host"; }
  static std::string fftw_host() { return root() + "/fftw-host"; }

};


// The hosts a plug-in is judged in, each as the check takes it and as the
// child has it.
enum class Host { kDefault, kPlainC, kLinksLibm, kLinksFftw };

// The check's verdict in `host`, and the real open in the same host.
struct Verdicts {
  BinaryCheck check;
  ProcessResult real;
};

Verdicts judge(const std::string& path, Host host, const std::string& child,
               const std::string& m_host, const std::string& fftw_host) {
  const std::optional<std::string> executable =
      host == Host::kDefault     ? std::nullopt
      : host == Host::kPlainC    ? std::optional<std::string>(child)
      : host == Host::kLinksLibm ? std::optional<std::string>(m_host)
                                 : std::optional<std::string>(fftw_host);
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  BinaryChecker checker(resolver, loader_host_detect(), executable);
  std::vector<std::string> argv{executable.value_or(child), path};
  if (host == Host::kDefault) argv.insert(argv.end(), kCxxLibraries.begin(), kCxxLibraries.end());
  return {checker.check(path, {"lv2_descriptor"}),
          process_run(argv, {{"LD_LIBRARY_PATH", std::nullopt}, {"LD_PRELOAD", std::nullopt}})};
}

void expect_real_agrees(const Verdicts& v) {
  if (v.check.problem == LoadProblem::kNone) {
    EXPECT_EQ(v.real.out, "loaded");
  } else {
    EXPECT_NE(v.real.out, "loaded");
    EXPECT_EQ(v.check.detail.substr(0, v.real.out.size()), v.real.out);
  }
}

TEST_F(UnderLinking, AHostsLibraryTheLoadDoesNotNameIsAWarningOrWhereTheSystemKeepsIt) {
  ASSERT_TRUE(std::filesystem::exists(kFftw))
      << "libfftw3-single3 is installed by the test packages";
  const std::string relies = ": relies on its host for ";
  const std::string defines =
      " on this system defines it, but the plug-in does not name that library: it loads only in "
      "a host that has loaded it)";
  const struct {
    const char* name;
    std::string file;
    Host host;
    LoadProblem problem;
    std::string detail;
    std::vector<std::string> warnings;
  } cases[] = {
      // libm without naming it: every C++ host has it
      {"default host",
       "tanhf.so",
       Host::kDefault,
       LoadProblem::kNone,
       "",
       {at("tanhf.so") + relies + "tanhf (libm.so.6), which it does not name"}},
      // ...and so has a program that links it
      {"host links libm",
       "tanhf.so",
       Host::kLinksLibm,
       LoadProblem::kNone,
       "",
       {at("tanhf.so") + relies + "tanhf (libm.so.6), which it does not name"}},
      // ...but not a C program that needs only the C library
      {"plain C host",
       "tanhf.so",
       Host::kPlainC,
       LoadProblem::kUndefinedSymbol,
       at("tanhf.so") + ": undefined symbol: tanhf (libm.so.6" + defines + " (in the process of " +
           child() + ")",
       {}},
      // five functions: three named, the others counted
      {"several",
       "several.so",
       Host::kDefault,
       LoadProblem::kNone,
       "",
       {at("several.so") + relies +
        "cosf, expf, logf and 2 more (libm.so.6), which it does not name"}},
      // linked as it should be
      {"names libm", "linked.so", Host::kDefault, LoadProblem::kNone, "", {}},
      // its own library defines it
      {"own definition", "own_math.so", Host::kDefault, LoadProblem::kNone, "", {}},
      // nothing loaded defines it: where this system does
      {"fftw",
       "fftw.so",
       Host::kDefault,
       LoadProblem::kUndefinedSymbol,
       at("fftw.so") + ": undefined symbol: fftwf_execute (libfftw3f.so.3" + defines,
       {}},
      // a host that links that library has it
      {"fftw in a host that has it",
       "fftw.so",
       Host::kLinksFftw,
       LoadProblem::kNone,
       "",
       {at("fftw.so") + relies + "fftwf_execute (libfftw3f.so.3), which it does not name"}},
      // this glibc keeps it only for programs linked against an older one
      {"compatibility version",
       "finite.so",
       Host::kDefault,
       LoadProblem::kUndefinedSymbol,
       at("finite.so") +
           ": undefined symbol: __powf_finite (this system's libm.so.6 keeps it only for "
           "programs built against an older glibc)",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdicts v = judge(at(c.file), c.host, child(), m_host(), fftw_host());
    EXPECT_EQ(v.check.problem, c.problem) << v.check.detail;
    EXPECT_EQ(v.check.detail, c.detail);
    EXPECT_EQ(v.check.warnings, c.warnings);
    expect_real_agrees(v);
  }
}

// Debian's swh-lv2 uses libfftw3f in two plug-ins without naming it: hosts
// that link it (as Ardour does) open them, others cannot.
TEST_F(UnderLinking, SwhMbeqNeedsAHostThatHasLoadedLibfftw3f) {
  const std::string mbeq = "/usr/lib/lv2/mbeq-swh.lv2/plugin-linux.so";
  ASSERT_TRUE(std::filesystem::exists(mbeq)) << "swh-lv2 is installed by the test packages";
  ASSERT_TRUE(std::filesystem::exists(kFftw))
      << "libfftw3-single3 is installed by the test packages";
  const Verdicts alone = judge(mbeq, Host::kDefault, child(), m_host(), fftw_host());
  EXPECT_EQ(alone.check.problem, LoadProblem::kUndefinedSymbol);
  EXPECT_EQ(alone.check.detail,
            mbeq +
                ": undefined symbol: fftwf_execute (libfftw3f.so.3 on this system defines it, "
                "but the plug-in does not name that library: it loads only in a host that has "
                "loaded it)");
  expect_real_agrees(alone);
  const Verdicts in_host = judge(mbeq, Host::kLinksFftw, child(), m_host(), fftw_host());
  EXPECT_EQ(in_host.check.problem, LoadProblem::kNone) << in_host.check.detail;
  ASSERT_EQ(in_host.check.warnings.size(), 1u);
  EXPECT_EQ(in_host.check.warnings[0].rfind(mbeq + ": relies on its host for fftwf_", 0), 0u)
      << in_host.check.warnings[0];
  expect_real_agrees(in_host);
}

// The library of the loader's cache that the detail names: one in the
// system's folders before another package's copy of the same interface, a
// visible definition before a compatibility one, none the load holds; and
// a run searches for so many names only.
TEST(UnderLinkingSystemSymbols, TheLibraryTheDetailNames) {
  const TempDir dir;
  const std::string system = dir.file("system"), vendor = dir.file("vendor");
  std::filesystem::create_directories(system);
  std::filesystem::create_directories(vendor);
  const std::string both =
      "int velmor_value(void) { return 1; }\nint velmor_other(void) { return 2; }\n";
  shared_object_build(vendor, "libvelmor-a.so.1", both);
  shared_object_build(system, "libvelmor-b.so.1", both);
  file_write(dir.file("c.map"),
             "VELMOR_1 { };\nVELMOR_2 { global: velmor_new; local: *; } VELMOR_1;\n");
  shared_object_build(system, "libvelmor-c.so.1",
                      "int velmor_old_impl(void) { return 1; }\n"
                      "__asm__(\".symver velmor_old_impl, velmor_old@VELMOR_1\");\n"
                      "int velmor_new(void) { return 2; }\n",
                      {"-Wl,--version-script=" + dir.file("c.map")});
  constexpr std::int32_t kX8664 = 0x0303;
  file_write(dir.file("ld.so.cache"),
             ld_cache_image({{kX8664, "libvelmor-a.so.1", vendor + "/libvelmor-a.so.1", 0},
                             {kX8664, "libvelmor-b.so.1", system + "/libvelmor-b.so.1", 0},
                             {kX8664, "libvelmor-c.so.1", system + "/libvelmor-c.so.1", 0}},
                            {}));
  LoaderHost machine = loader_host_detect();
  machine.default_dirs = {system + "/"};
  SystemSymbols symbols(dir.file("ld.so.cache"), machine);
  const std::string defines =
      " on this system defines it, but the plug-in does not name that library: it loads only in "
      "a host that has loaded it)";
  const struct {
    const char* name;
    std::vector<std::string> loaded;
    std::string note;
  } cases[] = {
      {"velmor_value", {}, " (libvelmor-b.so.1" + defines},
      {"velmor_value", {system + "/libvelmor-b.so.1"}, " (libvelmor-a.so.1" + defines},
      {"velmor_old",
       {},
       " (this system's libvelmor-c.so.1 keeps it only for programs built against an older "
       "libvelmor-c.so.1)"},
      {"velmor_new", {system + "/libvelmor-c.so.1"}, ""},
      {"velmor_nowhere", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(undefined_symbol_note(symbols.find(c.name, c.loaded)), c.note);
  }
  for (int i = 0; i < 64; ++i) symbols.find("velmor_absent_" + std::to_string(i), {});
  EXPECT_EQ(symbols.find("velmor_other", {}), std::nullopt);
  EXPECT_NE(symbols.find("velmor_value", {}), std::nullopt);
}

// The default host has loaded what every C++ program has, found as the
// loader finds them; a library the system lacks is left out, not the host.
TEST(UnderLinkingDefaultHost, HasLoadedWhatEveryCxxProgramHasThatTheSystemHas) {
  const auto paths = [](const HostLoad& host) {
    std::vector<std::string> out;
    for (const LoadedObject& object : host.objects) out.push_back(object.path);
    return out;
  };
  LibraryResolver system(loader_host_detect(), std::nullopt);
  const HostLoad full = system.model_host_load();
  EXPECT_EQ(full.executable, "");
  std::vector<std::string> names;
  for (const LoadedObject& object : full.objects) names.push_back(object.names.at(0));
  EXPECT_EQ(names, (std::vector<std::string>{"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1",
                                             "libc.so.6", "/lib64/ld-linux-x86-64.so.2"}));
  // A system of the C library and libm alone, without a cache.
  const TempDir dir;
  for (const char* name : {"libc.so.6", "libm.so.6"})
    std::filesystem::copy_file(std::string("/lib/x86_64-linux-gnu/") + name, dir.file(name));
  LoaderHost bare = loader_host_detect();
  bare.default_dirs = {dir.path().string() + "/"};
  LibraryResolver few(bare, std::nullopt, dir.file("no-cache"));
  EXPECT_EQ(paths(few.model_host_load()),
            (std::vector<std::string>{dir.file("libm.so.6"), dir.file("libc.so.6"),
                                      "/lib64/ld-linux-x86-64.so.2"}));
}

}  // namespace
