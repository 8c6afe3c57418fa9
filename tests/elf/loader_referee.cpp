#include "tests/elf/loader_referee.h"

#include <signal.h>

#include <chrono>
#include <optional>

#include "elf/loader_host.h"
#include "tests/elf/library_mutations.h"
#include "tests/support/c_compiler.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Bounded before the open: 1 GiB of data (the address space is left as a
// host has it: how the loader maps depends on it), 5 s of processor time,
// no core file.
constexpr char kRefereeSource[] =
    "#include <dlfcn.h>\n#include <stdio.h>\n#include <sys/resource.h>\n#include <unistd.h>\n"
    "static void bound(int what, rlim_t value) {\n"
    "  struct rlimit limit = {value, value};\n  setrlimit(what, &limit);\n}\n"
    "int main(int argc, char** argv) {\n"
    "  if (argc != 2) return 3;\n"
    "  bound(RLIMIT_DATA, 1ul << 30);\n  bound(RLIMIT_CPU, 5);\n  bound(RLIMIT_CORE, 0);\n"
    "  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);\n"
    "  if (!library) { printf(\"%s\", dlerror()); fflush(stdout); _exit(1); }\n"
    "  if (dlsym(library, \"lv2_descriptor\") || dlsym(library, \"lv2_lib_descriptor\")) {\n"
    "    printf(\"loaded\"); fflush(stdout); _exit(0);\n  }\n"
    "  dlsym(library, \"lv2_descriptor\");\n"
    "  printf(\"%s\", dlerror()); fflush(stdout); _exit(2);\n}\n";

}  // namespace

const char* loader_outcome_text(LoaderOutcome outcome) {
  switch (outcome) {
    case LoaderOutcome::kLoads:
      return "loads";
    case LoaderOutcome::kRefused:
      return "refused";
    case LoaderOutcome::kCrashed:
      return "crashed";
    case LoaderOutcome::kHung:
      return "hung";
    case LoaderOutcome::kExcluded:
      return "excluded";
  }
  return "";
}

std::string referee_build(const std::string& folder) {
  file_write(folder + "/referee.c", kRefereeSource);
  c_compile({"-o", folder + "/referee", folder + "/referee.c"}, folder);
  return folder + "/referee";
}

RefereeOpen referee_open(const std::string& referee, const std::string& library) {
  const ProcessResult run = process_run(
      {referee, library}, {{"LD_LIBRARY_PATH", std::nullopt}, {"LD_PRELOAD", std::nullopt}},
      std::chrono::seconds(5));
  RefereeOpen open;
  if (!run.finished) {
    open.outcome = LoaderOutcome::kHung;
  } else if (run.exit_status == 0 && run.out == "loaded") {
    open.outcome = LoaderOutcome::kLoads;
  } else if (run.exit_status == 1 || run.exit_status == 2) {
    open.outcome = LoaderOutcome::kRefused;
    open.words = run.out;
  } else {
    // A signal, or the loader's own fatal exit (127) after an assertion.
    open.outcome = run.signal == SIGXCPU ? LoaderOutcome::kHung : LoaderOutcome::kCrashed;
    open.words = run.err;
  }
  return open;
}

LoaderOutcome check_outcome(const BinaryCheck& check) {
  switch (check.problem) {
    case LoadProblem::kNone:
      return LoaderOutcome::kLoads;
    case LoadProblem::kLoaderCrash:
      return LoaderOutcome::kCrashed;
    case LoadProblem::kOverBudget:
      return LoaderOutcome::kExcluded;
    default:
      return LoaderOutcome::kRefused;
  }
}

bool outcomes_agree(LoaderOutcome check, LoaderOutcome real) {
  if (check == LoaderOutcome::kCrashed)
    return real == LoaderOutcome::kCrashed || real == LoaderOutcome::kHung;
  return check == real;
}

std::optional<CopyCheck> mutated_copy_check(const std::vector<std::string>& images,
                                            std::uint64_t n, const std::string& folder) {
  const MutatedLibrary copy = library_mutate(images[n % images.size()], n);
  if (copy.gains_initialisers) return std::nullopt;
  const std::string path = folder + "/copy-" + std::to_string(n) + ".so";
  file_write(path, copy.image);
  LibraryResolver resolver(loader_host_detect(), std::nullopt);
  BinaryChecker checker(resolver, loader_host_detect(), std::nullopt);
  const BinaryCheck check = checker.check(path, {"lv2_descriptor", "lv2_lib_descriptor"});
  return CopyCheck{path, copy.what, check_outcome(check), check.detail};
}
