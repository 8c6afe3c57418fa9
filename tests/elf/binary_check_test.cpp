// The check of binaries against the real loader: every fixture library is
// also opened with dlopen(RTLD_NOW | RTLD_LOCAL) by a small host program
// built here and run as a throwaway child, and both must agree.
#include "elf/binary_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/elf/loader_fixtures.h"
#include "tests/support/c_compiler.h"
#include "tests/support/child_process.h"
#include "tests/support/suite_folder.h"
#include "tests/support/temp_dir.h"

namespace {

// The referee: opens argv[1] as hosts open plug-ins, then looks up the entry
// points argv[2...]; prints "loaded" or the loader's words.
constexpr char kRefereeSource[] =
    "#include <dlfcn.h>\n#include <stdio.h>\n"
    "void velmor_host_function(void) {}\n"
    "#ifdef VELMOR_SHARED\nint velmor_shared(void);\nint (*velmor_keep)(void) = "
    "velmor_shared;\n#endif\n"
    "int main(int argc, char** argv) {\n"
    "  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);\n"
    "  if (!library) { printf(\"%s\", dlerror()); return 1; }\n"
    "  for (int i = 2; i < argc; ++i) if (dlsym(library, argv[i])) { printf(\"loaded\"); return 0; "
    "}\n"
    "  dlsym(library, argv[2]);\n  printf(\"%s\", dlerror());\n  return 1;\n}\n";

constexpr char kUi[] = "const void* lv2ui_descriptor(unsigned i) { (void)i; return 0; }\n";

class BinaryCheckReferee : public SuiteFolder<BinaryCheckReferee> {
 protected:
  static void SetUpTestSuite() {
    const std::string b = bundle();
    std::filesystem::create_directories(b + "/lib");
    std::filesystem::create_directories(root() + "/host");
    const auto map = [](const std::string& name, const std::string& text) {
      file_write(root() + "/" + name, text);
      return "-Wl,--version-script=" + root() + "/" + name;
    };
    const std::string v1 = map("v1.map", "VELMOR_1 { global: velmor_value; local: *; };\n");
    const std::string moved =
        map("moved.map", "VELMOR_1 { local: *; };\nVELMOR_2 { global: velmor_value; } VELMOR_1;\n");
    const std::string use = plugin_source("lv2_descriptor", kUseSource);
    const std::vector<std::string> bundled{"-Llib", "-Wl,-rpath,$ORIGIN/lib"};
    const auto with = [&](std::vector<std::string> a, const std::vector<std::string>& more) {
      a.insert(a.end(), more.begin(), more.end());
      return a;
    };
    const std::string lib = b + "/lib";
    const std::string hidden_define =
        "__attribute__((visibility(\"hidden\"))) int velmor_value(void) { return 1; }\n"
        "int (*velmor_keep)(void) = velmor_value;\n";
    const std::string plain_define = "int velmor_value(void) { return 1; }\n";
    const std::string versym_define =
        "#include <unistd.h>\nint velmor_value(void) { return (int)getpid(); }\n";

    shared_object_build(b, "lib_only.so", plugin_source("lv2_lib_descriptor"));
    shared_object_build(b, "undefined.so",
                        plugin_source("lv2_descriptor",
                                      "int velmor_nowhere(void);\n"
                                      "int velmor_call(void) { return velmor_nowhere(); }\n"));
    // a bundled library rebuilt without the function the plug-in was linked against
    shared_object_build(lib, "libvelmor-replaced.so", kDefineSource);
    shared_object_build(b, "replaced.so", use, with(bundled, {"-lvelmor-replaced"}));
    shared_object_build(lib, "libvelmor-replaced.so", "int velmor_other(void) { return 2; }\n");
    shared_object_build(
        lib, "libvelmor-dep.so",
        "int velmor_nowhere(void);\nint velmor_value(void) { return velmor_nowhere(); }\n");
    shared_object_build(b, "dependency.so", use, with(bundled, {"-lvelmor-dep"}));
    shared_object_build(
        b, "weak.so",
        plugin_source("lv2_descriptor",
                      "__attribute__((weak)) int velmor_nowhere(void);\n"
                      "int velmor_call(void) { return velmor_nowhere ? velmor_nowhere() : 0; }\n"));
    shared_object_build(lib, "libvelmor-moved.so", kDefineSource, {v1});
    shared_object_build(b, "moved.so", use, with(bundled, {"-lvelmor-moved"}));
    shared_object_build(lib, "libvelmor-moved.so", kDefineSource, {moved});
    shared_object_build(lib, "libvelmor-indices.so", kDefineSource, {v1});
    shared_object_build(b, "indices.so", use, with(bundled, {"-lvelmor-indices"}));
    shared_object_build(lib, "libvelmor-indices.so", versym_define);
    shared_object_build(lib, "libvelmor-unversioned.so", kDefineSource, {v1});
    shared_object_build(b, "unversioned.so", use, with(bundled, {"-lvelmor-unversioned"}));
    shared_object_build(lib, "libvelmor-unversioned.so", plain_define);
    shared_object_build(lib, "libvelmor-versioned.so", plain_define);
    shared_object_build(b, "to_versioned.so", use, with(bundled, {"-lvelmor-versioned"}));
    shared_object_build(lib, "libvelmor-versioned.so", kDefineSource, {v1});
    shared_object_build(lib, "libvelmor-hidden.so", kDefineSource);
    shared_object_build(b, "hidden.so", use, with(bundled, {"-lvelmor-hidden"}));
    shared_object_build(lib, "libvelmor-hidden.so", hidden_define);
    shared_object_build(lib, "libvelmor-bottom.so", kDefineSource);
    shared_object_build(lib, "libvelmor-top.so", "int velmor_top(void) { return 0; }\n",
                        {"-L.", "-Wl,--no-as-needed", "-lvelmor-bottom", "-Wl,-rpath,$ORIGIN"});
    shared_object_build(b, "two_down.so", use,
                        with(bundled, {"-Wl,--no-as-needed", "-lvelmor-top"}));
    shared_object_build(lib, "libvelmor-tls.so", "__thread int velmor_tls = 1;\n");
    shared_object_build(b, "tls.so",
                        plugin_source("lv2_descriptor",
                                      "extern __thread int velmor_tls;\n"
                                      "int velmor_call(void) { return velmor_tls; }\n"),
                        with(bundled, {"-lvelmor-tls"}));
    shared_object_build(b, "static_tls.so",
                        plugin_source("lv2_descriptor",
                                      "__thread char velmor_block[1 << 20]\n"
                                      "    __attribute__((tls_model(\"initial-exec\")));\n"
                                      "char velmor_call(int i) { return velmor_block[i]; }\n"));
    shared_object_build(b, "v4.so", plugin_source(), {"-Wl,-z,x86-64-v4"});
    shared_object_build(b, "execstack.so", plugin_source(), {"-Wl,-z,execstack"});
    shared_object_build(b, "ui.so",
                        std::string(kUi) +
                            "int velmor_nowhere(void);\n"
                            "int velmor_call(void) { return velmor_nowhere(); }\n");
    shared_object_build(b, "host_function.so",
                        plugin_source("lv2_descriptor",
                                      "void velmor_host_function(void);\n"
                                      "void velmor_call(void) { velmor_host_function(); }\n"));
    // The host loads an older libvelmor-shared.so.1; the plug-in brings a newer one.
    const std::string old_shared =
        map("old.map", "VELMOR_1 { global: velmor_shared; local: *; };\n");
    const std::string new_shared = map("new.map",
                                       "VELMOR_1 { global: velmor_shared; local: *; };\nVELMOR_2 { "
                                       "global: velmor_shared2; } VELMOR_1;\n");
    const std::string shared_source =
        "int velmor_shared(void) { return 1; }\nint velmor_shared2(void) { return 2; }\n";
    shared_object_build(root() + "/host", "libvelmor-shared.so.1", shared_source,
                        {old_shared, "-Wl,-soname,libvelmor-shared.so.1"});
    shared_object_build(lib, "libvelmor-shared.so.1", shared_source,
                        {new_shared, "-Wl,-soname,libvelmor-shared.so.1"});
    file_write(lib + "/libvelmor-shared.so", "INPUT(libvelmor-shared.so.1)\n");
    shared_object_build(b, "newer.so",
                        plugin_source("lv2_descriptor",
                                      "int velmor_shared2(void);\n"
                                      "int velmor_call(void) { return velmor_shared2(); }\n"),
                        with(bundled, {"-lvelmor-shared"}));

    file_write(root() + "/referee.c", kRefereeSource);
    c_compile({"-o", referee(), "referee.c"}, root());
    c_compile({"-DVELMOR_SHARED", "-rdynamic", "-o", host(), "referee.c", "-Lhost",
               "-l:libvelmor-shared.so.1", "-Wl,-rpath,$ORIGIN/host"},
              root());
  }

  static std::string bundle() { return root() + "/velmor.lv2"; }
  static std::string at(const std::string& name) { return bundle() + "/" + name; }
  static std::string referee() { return root() + "/referee"; }
  static std::string host() { return root() + "/host-program"; }

};


// True when the host lists x86-64-v4 among its hwcaps folders; an empty list gives false. The
// table below uses it to expect the verdict for the processor the test runs on.
bool cpu_has_v4(const LoaderHost& machine) {
  for (const std::string& level : machine.hwcaps_subdirs)
    if (level == "x86-64-v4") return true;
  return false;
}

TEST_F(BinaryCheckReferee, EveryVerdictIsTheRealOpens) {
  const std::string p = "lv2_descriptor";
  const std::vector<std::string> plugin{"lv2_descriptor", "lv2_lib_descriptor"};
  const std::vector<std::string> ui{"lv2ui_descriptor"};
  const std::string lib = bundle() + "/lib/";
  const struct {
    const char* name;
    std::string file;
    bool in_host;  // judged in the process of the host program, else the model host
    std::vector<std::string> entries;
    LoadProblem problem;
    std::string detail;
    std::optional<std::string> missing_version;
  } cases[] = {
      // exports only the core's other entry point
      {"lib descriptor", "lib_only.so", false, plugin, LoadProblem::kNone, "", {}},
      // refers to a function nothing defines
      {"undefined",
       "undefined.so",
       false,
       plugin,
       LoadProblem::kUndefinedSymbol,
       at("undefined.so") + ": undefined symbol: velmor_nowhere",
       {}},
      // its bundled library was rebuilt without the function
      {"replaced",
       "replaced.so",
       false,
       plugin,
       LoadProblem::kUndefinedSymbol,
       at("replaced.so") + ": undefined symbol: velmor_value",
       {}},
      // the undefined function is its library's
      {"dependency",
       "dependency.so",
       false,
       plugin,
       LoadProblem::kUndefinedSymbol,
       lib + "libvelmor-dep.so: undefined symbol: velmor_nowhere",
       {}},
      // a weak reference to nothing binds to nothing
      {"weak", "weak.so", false, plugin, LoadProblem::kNone, "", {}},
      // the function moved from VELMOR_1, which its library still defines, to VELMOR_2
      {"moved",
       "moved.so",
       false,
       plugin,
       LoadProblem::kUndefinedSymbol,
       at("moved.so") + ": undefined symbol: velmor_value, version VELMOR_1",
       {}},
      // versioned reference; the library has version indices but defines none
      {"indices", "indices.so", false, plugin, LoadProblem::kNone, "", {}},
      // unversioned reference to a library that now versions the function
      {"to versioned", "to_versioned.so", false, plugin, LoadProblem::kNone, "", {}},
      // the definition became hidden
      {"hidden",
       "hidden.so",
       false,
       plugin,
       LoadProblem::kUndefinedSymbol,
       at("hidden.so") + ": undefined symbol: velmor_value",
       {}},
      // defined by the library of its library
      {"two down", "two_down.so", false, plugin, LoadProblem::kNone, "", {}},
      // a thread-local variable of its library, general dynamic
      {"tls", "tls.so", false, plugin, LoadProblem::kNone, "", {}},
      // 1 MiB of initial-exec thread-local storage
      {"static tls",
       "static_tls.so",
       false,
       plugin,
       LoadProblem::kStaticTls,
       at("static_tls.so") + ": cannot allocate memory in static TLS block",
       {}},
      // marked x86-64-v4: its verdict on this processor
      {"v4",
       "v4.so",
       false,
       plugin,
       cpu_has_v4(loader_host_detect()) ? LoadProblem::kNone : LoadProblem::kCpuLevel,
       cpu_has_v4(loader_host_detect()) ? ""
                                        : at("v4.so") + ": CPU ISA level is lower than required",
       {}},
      // asks for an executable stack: loads, with a warning
      {"execstack", "execstack.so", false, plugin, LoadProblem::kNone, "", {}},
      // a UI that refers to a function nothing defines
      {"ui",
       "ui.so",
       false,
       ui,
       LoadProblem::kUndefinedSymbol,
       at("ui.so") + ": undefined symbol: velmor_nowhere",
       {}},
      // needs a function only the host program exports...
      {"host function alone",
       "host_function.so",
       false,
       plugin,
       LoadProblem::kUndefinedSymbol,
       at("host_function.so") + ": undefined symbol: velmor_host_function",
       {}},
      // ...which the host does export
      {"host function", "host_function.so", true, plugin, LoadProblem::kNone, "", {}},
      // brings a newer copy of a library...
      {"newer alone", "newer.so", false, plugin, LoadProblem::kNone, "", {}},
      // ...of which the host has loaded an older one
      {"newer in host", "newer.so", true, plugin, LoadProblem::kMissingVersion,
       root() + "/host/libvelmor-shared.so.1: version `VELMOR_2' not found (required by " +
           at("newer.so") +
           "). VELMOR_2 needed; the libvelmor-shared.so.1 found has up to VELMOR_1 (in the process "
           "of " +
           host() + ")",
       "VELMOR_2"},
  };
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  BinaryChecker alone(resolver, loader_host_detect(), std::nullopt);
  BinaryChecker in_host(resolver, loader_host_detect(), host());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = at(c.file);
    const BinaryCheck check = (c.in_host ? in_host : alone).check(path, c.entries);
    EXPECT_EQ(check.problem, c.problem) << check.detail;
    EXPECT_EQ(check.detail, c.detail);
    EXPECT_EQ(check.missing_version, c.missing_version);
    // The real open: where the check's words come from the loader, they are its words.
    if (c.problem == LoadProblem::kCpuLevel) continue;  // this processor cannot show it
    std::vector<std::string> argv{c.in_host ? host() : referee(), path};
    argv.insert(argv.end(), c.entries.begin(), c.entries.end());
    const ProcessResult real = process_run(argv, {{"LD_LIBRARY_PATH", std::nullopt}});
    if (c.problem == LoadProblem::kNone) {
      EXPECT_EQ(real.out, "loaded");
    } else {
      EXPECT_EQ(check.detail.substr(0, real.out.size()), real.out);
      EXPECT_NE(real.out, "loaded");
    }
  }
}

TEST_F(BinaryCheckReferee, ALibraryWithoutVersionsStopsTheProcess) {
  // Linked against VELMOR_1, then rebuilt with no version information at all.
  const std::string lib = bundle() + "/lib";
  TempDir own;
  const std::string folder = own.path().string();
  std::filesystem::create_directories(folder + "/lib");
  file_write(folder + "/v1.map", "VELMOR_1 { global: velmor_value; local: *; };\n");
  shared_object_build(folder + "/lib", "libvelmor-bare.so", kDefineSource,
                      {"-Wl,--version-script=" + folder + "/v1.map"});
  shared_object_build(folder, "bare.so", plugin_source("lv2_descriptor", kUseSource),
                      {"-Llib", "-lvelmor-bare", "-Wl,-rpath,$ORIGIN/lib"});
  shared_object_build(folder + "/lib", "libvelmor-bare.so", kDefineSource, {"-nostdlib"});
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  BinaryChecker checker(resolver, loader_host_detect(), std::nullopt);
  const BinaryCheck check = checker.check(folder + "/bare.so", {"lv2_descriptor"});
  EXPECT_EQ(check.problem, LoadProblem::kLoaderCrash);
  EXPECT_EQ(check.detail, folder + "/lib/libvelmor-bare.so: no symbol versions, yet " + folder +
                              "/bare.so needs velmor_value, version VELMOR_1 from it: the loader "
                              "stops the whole process (\"Inconsistency detected by ld.so\")");
  const ProcessResult real = process_run({referee(), folder + "/bare.so", "lv2_descriptor"});
  EXPECT_NE(real.exit_status, 0);
  EXPECT_EQ(real.out, "");
  EXPECT_NE(real.err.find("Inconsistency detected by ld.so"), std::string::npos) << real.err;
}

TEST_F(BinaryCheckReferee, RisksThatDoNotStopTheLoadAreWarnings) {
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  BinaryChecker checker(resolver, loader_host_detect(), std::nullopt);
  const std::string warning =
      ": needs an executable stack: glibc 2.41 and later refuse it, and earlier ones make every "
      "stack of the host executable";
  // The table above expects kNone for this file: the risk is carried in `warnings` beside the
  // verdict, and a library without it must give an empty list.
  EXPECT_EQ(checker.check(at("execstack.so"), {"lv2_descriptor"}).warnings,
            std::vector<std::string>{at("execstack.so") + warning});
  EXPECT_EQ(checker.check(at("lib_only.so"), {"lv2_descriptor"}).warnings,
            std::vector<std::string>{});
}

TEST_F(BinaryCheckReferee, ProcessorLevelAsTheLoaderComparesIt) {
  // The same library on processors of each level (the real open cannot be
  // made on a processor this machine is not).
  const struct {
    const char* levels;
    std::vector<std::string> hwcaps;
    bool loads;
  } cases[] = {
      {"v4", {"x86-64-v4", "x86-64-v3", "x86-64-v2"}, true},  // has what it needs
      {"v3", {"x86-64-v3", "x86-64-v2"}, false},              // lacks v4
      {"baseline", {}, false},                                // lacks everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    LoaderHost machine = loader_host_detect();
    // Replaces only the list of levels; the rest still describes this machine. The change has to
    // come before the resolver and the checker, which are both made from `machine`.
    machine.hwcaps_subdirs = c.hwcaps;
    LibraryResolver resolver(machine, std::nullopt);
    BinaryChecker checker(resolver, machine, std::nullopt);
    const BinaryCheck check = checker.check(at("v4.so"), {"lv2_descriptor"});
    EXPECT_EQ(check.problem, c.loads ? LoadProblem::kNone : LoadProblem::kCpuLevel);
    if (!c.loads) {
      EXPECT_EQ(check.detail, at("v4.so") + ": CPU ISA level is lower than required");
    }
    // An unmarked library loads on all of them.
    EXPECT_EQ(checker.check(at("lib_only.so"), {"lv2_lib_descriptor"}).problem, LoadProblem::kNone);
  }
}

}  // namespace
