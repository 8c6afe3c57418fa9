#include "hostaudit/checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/hostaudit/elf_image.h"
#include "tests/support/c_compiler.h"
#include "tests/support/child_process.h"
#include "tests/support/env_changes.h"
#include "tests/support/temp_dir.h"

namespace {

using Family = DistroFamily;

using NameSet = std::set<std::string>;

const char* const kSeventh =
    "libasound.so.2|libjack.so.0|libjack.so.1|libjack.so.2|libpipewire-0.3.so.0";
const NameSet kNoAudio = {"libasound.so.2", "libjack.so.0", "libjack.so.1", "libjack.so.2",
                          "libpipewire-0.3.so.0"};

// Probes that report the names in `missing` as absent, those in `failing` as
// there but not loading (with the loader's text), and everything else as
// present, on a fixed family; counts how often the family is asked for.
struct FakeSystem {
  NameSet missing_libraries;
  NameSet missing_programs;
  DistroFamily family = DistroFamily::kNone;
  std::map<std::string, std::string> failing_libraries = {};
  int family_requests = 0;

  CheckProbes probes() {
    return {[this](const std::string& name, const SearchFolders&, const std::string&) {
              LibraryLoad load;
              const auto failing = failing_libraries.find(name);
              load.found = missing_libraries.count(name) == 0;
              load.loaded = load.found && failing == failing_libraries.end();
              if (failing != failing_libraries.end()) load.error = failing->second;
              return load;
            },
            [this](const std::string& name) -> std::optional<std::string> {
              if (missing_programs.count(name) != 0) return std::nullopt;
              return "/usr/bin/" + name;
            },
            [this] {
              ++family_requests;
              return family;
            }};
  }
};

TEST(ChecksLibraries, BodyText) {
  const struct {
    const char* what;
    std::vector<std::string> host_needs;
    NameSet missing;
    DistroFamily family;
    std::string expected;
    std::map<std::string, std::string> failing = {};  // there, but does not load
  } cases[] = {
      {"older Debian family, only the audio entry missing, package named once",
       {"libasound.so.2", "libc.so.6"},
       kNoAudio,
       Family::kDebianOlder,
       std::string("libasound.so.2: MISSING LIBRARY!\n") + kSeventh +
           ": MISSING LIBRARY!\n"
           "\n\n -> Run the following command:\n  sudo apt install libasound2 \n"},
      {"PipeWire present satisfies the audio entry",
       {"libasound.so.2"},
       {"libasound.so.2", "libjack.so.0", "libjack.so.1", "libjack.so.2"},
       Family::kDebianNewer,
       "libasound.so.2: MISSING LIBRARY!\n"
       "\n\n -> Run the following command:\n  sudo apt install libasound2t64 \n"},
      {"several packages in byte order, upper case first; a host need that is also fixed is "
       "reported twice",
       {"libv4l2.so.0", "libX11.so.6"},
       {"libv4l2.so.0", "libX11.so.6", "libasound.so.2", "libjack.so.0", "libjack.so.1",
        "libjack.so.2", "libpipewire-0.3.so.0"},
       Family::kSuse,
       std::string("libv4l2.so.0: MISSING LIBRARY!\n"
                   "libX11.so.6: MISSING LIBRARY!\n"
                   "libX11.so.6: MISSING LIBRARY!\n") +
           kSeventh +
           ": MISSING LIBRARY!\n"
           "libv4l2.so.0: MISSING LIBRARY!\n"
           "\n\n -> Run the following command:\n  sudo zypper install libX11-6 libasound2 "
           "libv4l2-0 \n"},
      {"no family: lines only",
       {"libasound.so.2"},
       {"libasound.so.2", "libudev.so.1"},
       Family::kNone,
       "libasound.so.2: MISSING LIBRARY!\nlibudev.so.1: MISSING LIBRARY!\n"},
      {"libraries without a row give lines only",
       {"libvelmor-unknown.so.4"},
       {"libvelmor-unknown.so.4", "libresolv.so.2"},
       Family::kFedora,
       "libvelmor-unknown.so.4: MISSING LIBRARY!\nlibresolv.so.2: MISSING LIBRARY!\n"},
      {"a row and a library without one",
       {},
       {"libresolv.so.2", "libsystemd.so.0"},
       Family::kVoid,
       "libresolv.so.2: MISSING LIBRARY!\nlibsystemd.so.0: MISSING LIBRARY!\n"
       "\n\n -> Run the following command:\n  sudo xbps-install -S elogind \n"},
      {"Gentoo atoms",
       {"libdbus-1.so.3"},
       {"libdbus-1.so.3", "libavahi-client.so.3"},
       Family::kGentoo,
       "libdbus-1.so.3: MISSING LIBRARY!\nlibdbus-1.so.3: MISSING LIBRARY!\n"
       "libavahi-client.so.3: MISSING LIBRARY!\n"
       "\n\n -> Run the following command:\n  sudo emerge -av net-dns/avahi sys-apps/dbus \n"},
      {"a library that is there but whose dependency is missing: the loader's words, and no "
       "package for it",
       {"libv4l2.so.0", "libasound.so.2"},
       {"libasound.so.2", "libjack.so.0", "libjack.so.1", "libjack.so.2", "libpipewire-0.3.so.0"},
       Family::kDebianNewer,
       std::string("libv4l2.so.0: CANNOT LOAD LIBRARY! libvelmor-gone.so.1: cannot open shared "
                   "object file: No such file or directory\n"
                   "libasound.so.2: MISSING LIBRARY!\n") +
           kSeventh +
           ": MISSING LIBRARY!\n"
           "libv4l2.so.0: CANNOT LOAD LIBRARY! libvelmor-gone.so.1: cannot open shared object "
           "file: No such file or directory\n"
           "\n\n -> Run the following command:\n  sudo apt install libasound2t64 \n",
       {{"libv4l2.so.0",
         "libvelmor-gone.so.1: cannot open shared object file: No such file or directory"}}},
      {"an entry whose only present alternative fails speaks with its error, no install command",
       {},
       {"libasound.so.2", "libjack.so.0", "libjack.so.2", "libpipewire-0.3.so.0"},
       Family::kDebianNewer,
       std::string(kSeventh) + ": CANNOT LOAD LIBRARY! libjack.so.1: undefined symbol: x\n",
       {{"libjack.so.1", "libjack.so.1: undefined symbol: x"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string host = dir.write("host", make_needed_image(c.host_needs));
    FakeSystem system{c.missing, {}, c.family, c.failing};
    std::string body = "before\n";
    libraries_check(host, body, system.probes());
    EXPECT_EQ(body, "before\n" + c.expected) << c.what;
  }
}

// Each family's column and install command, for one missing library and one
// missing program.
TEST(Checks, InstallAdviceOfEveryFamily) {
  const struct {
    DistroFamily family;
    const char* library_command;
    const char* program_command;
  } cases[] = {
      {Family::kDebianOlder, "sudo apt install libudev1 \n", "sudo apt install jackd2 "},
      {Family::kDebianNewer, "sudo apt install libudev1 \n", "sudo apt install jackd2 "},
      {Family::kFedora, "sudo yum install systemd-libs \n",
       "sudo yum install jack-audio-connection-kit "},
      {Family::kArch, "sudo pacman -S systemd-libs \n", "sudo pacman -S jack2 "},
      {Family::kNix, "nix-shell -p systemd \n", "nix-shell -p jack2 "},
      {Family::kSuse, "sudo zypper install libudev1 \n", "sudo zypper install jack "},
      {Family::kGentoo, "sudo emerge -av virtual/libudev \n", "sudo emerge -av media-sound/jack2 "},
      {Family::kAlpine, "sudo apk add eudev-libs \n", "sudo apk add jack "},
      {Family::kVoid, "sudo xbps-install -S eudev-libudev \n", "sudo xbps-install -S jack "},
  };
  TempDir dir;
  const std::string host = dir.write("host", make_needed_image({}));
  for (const auto& c : cases) {
    FakeSystem system{{"libudev.so.1"}, {"jackd", "jackd2", "pipewire"}, c.family};
    std::string body;
    libraries_check(host, body, system.probes());
    programs_check(body, system.probes());
    EXPECT_EQ(body, std::string("libudev.so.1: MISSING LIBRARY!\n"
                                "\n\n -> Run the following command:\n  ") +
                        c.library_command +
                        "jackd|jackd2|pipewire: MISSING PROGRAM!\n"
                        " -> Run the following command:\n  " +
                        c.program_command + "\n")
        << static_cast<int>(c.family);
  }
}

TEST(ChecksLibraries, NothingMissingAppendsNothingAndNeverAsksForTheFamily) {
  TempDir dir;
  const std::string host = dir.write("host", make_needed_image({"libc.so.6", "libm.so.6"}));
  FakeSystem system{{}, {}, Family::kDebianNewer};
  std::string body;
  libraries_check(host, body, system.probes());
  EXPECT_EQ(body, "");
  EXPECT_EQ(system.family_requests, 0);
}

TEST(ChecksLibraries, UnreadableHostHasItsOwnLineAndFixedChecksStillRun) {
  TempDir dir;
  const std::string host = dir.write("host", "#!/bin/sh\n");
  FakeSystem system{{"libudev.so.1"}, {}, Family::kArch};
  std::string body;
  testing::internal::CaptureStderr();
  libraries_check(host, body, system.probes());
  // The checks print nothing; the line is made from their findings.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(audit_unreadable_line(audit_find(host, true, system.probes())),
            host + " is not a readable, valid 64-bit ELF file\n");
  EXPECT_EQ(body,
            "libudev.so.1: MISSING LIBRARY!\n"
            "\n\n -> Run the following command:\n  sudo pacman -S systemd-libs \n");
}

TEST(ChecksPrograms, BodyText) {
  const struct {
    const char* what;
    NameSet missing;
    DistroFamily family;
    std::string expected;
  } cases[] = {
      {"all present", {}, Family::kDebianNewer, ""},
      {"dbus-daemon satisfies the second entry", {"dbus-broker"}, Family::kDebianNewer, ""},
      {"the fixed avahi-daemon path satisfies the first entry",
       {"avahi-daemon"},
       Family::kDebianNewer,
       ""},
      {"pipewire satisfies the third entry", {"jackd", "jackd2"}, Family::kDebianNewer, ""},
      {"all missing on Debian",
       {"avahi-daemon", "/usr/sbin/avahi-daemon", "dbus-broker", "dbus-daemon", "jackd", "jackd2",
        "pipewire"},
       Family::kDebianNewer,
       "avahi-daemon|/usr/sbin/avahi-daemon: MISSING PROGRAM!\n"
       " -> Run the following command:\n  sudo apt install avahi-daemon \n"
       "dbus-broker|dbus-daemon: MISSING PROGRAM!\n"
       " -> Run the following command:\n  sudo apt install dbus-broker \n"
       "jackd|jackd2|pipewire: MISSING PROGRAM!\n"
       " -> Run the following command:\n  sudo apt install jackd2 \n"},
      {"Fedora",
       {"jackd", "jackd2", "pipewire"},
       Family::kFedora,
       "jackd|jackd2|pipewire: MISSING PROGRAM!\n"
       " -> Run the following command:\n  sudo yum install jack-audio-connection-kit \n"},
      {"Nix",
       {"dbus-broker", "dbus-daemon"},
       Family::kNix,
       "dbus-broker|dbus-daemon: MISSING PROGRAM!\n"
       " -> Run the following command:\n  nix-shell -p dbus-broker \n"},
      {"no family: no package, lines only",
       {"avahi-daemon", "/usr/sbin/avahi-daemon", "jackd", "jackd2", "pipewire"},
       Family::kNone,
       "avahi-daemon|/usr/sbin/avahi-daemon: MISSING PROGRAM!\n"
       "jackd|jackd2|pipewire: MISSING PROGRAM!\n"},
  };
  for (const auto& c : cases) {
    FakeSystem system{{}, c.missing, c.family};
    std::string body = "before\n";
    programs_check(body, system.probes());
    EXPECT_EQ(body, "before\n" + c.expected) << c.what;
  }
}

// The real program probe, the shell's `command -v`, with PATH pointing at a
// folder of stand-in programs, restored afterwards.
class ChecksShellPath : public ::testing::Test {
 protected:
  std::string stand_in(const std::string& name) {
    return dir_.write(name, "#!/bin/sh\nexit 0\n", std::filesystem::perms::owner_all);
  }
  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.path().string()};
};

TEST_F(ChecksShellPath, ProgramFoundThroughTheShell) {
  const std::string absolute = stand_in("velmor-standin");
  EXPECT_TRUE(program_found("velmor-standin"));
  EXPECT_TRUE(program_found(absolute));
  EXPECT_FALSE(program_found("velmor-absent"));
}

TEST_F(ChecksShellPath, CheckProgramsWithRealProbes) {
  stand_in("avahi-daemon");
  stand_in("dbus-daemon");
  FakeSystem family{{}, {}, Family::kArch};
  CheckProbes probes = family.probes();
  probes.program_path = program_path;
  std::string body;
  programs_check(body, probes);
  EXPECT_EQ(body,
            "jackd|jackd2|pipewire: MISSING PROGRAM!\n"
            " -> Run the following command:\n  sudo pacman -S jack2 \n");
}

// A host executable built here against a library that is then removed: the
// real loader reports it, and finds the C library.
TEST(ChecksLibraries, RealLoaderOnACompiledHost) {
  TempDir dir;
  dir.write("gone.c", "int gone(void) { return 1; }\n");
  dir.write("main.c", "int gone(void);\nint main(void) { return gone(); }\n");
  c_compile({"-shared", "-fPIC", "-o", "libgone.so", "gone.c", "-Wl,-soname,libvelmor-gone.so.1"},
            dir.path());
  c_compile({"-o", "host", "main.c", "-L.", "-lgone"}, dir.path());
  std::filesystem::remove(dir.path() / "libgone.so");
  FakeSystem family{{}, {}, Family::kNone};
  CheckProbes probes = family.probes();
  OpenLibraries libraries;
  probes.library_load = system_probes(libraries).library_load;
  std::string body;
  libraries_check((dir.path() / "host").string(), body, probes);
  EXPECT_EQ(body.rfind("libvelmor-gone.so.1: MISSING LIBRARY!\n", 0), 0u) << body;
  EXPECT_EQ(body.find("libc.so.6"), std::string::npos) << body;
}

// A value that this machine's loader gives for one of its settings, from its
// own diagnostics (dl_platform, dl_dst_lib); empty when it does not say. A
// loader that cannot list them fails the test.
std::string loader_setting(const std::string& name) {
  FILE* diagnostics = popen("/lib64/ld-linux-x86-64.so.2 --list-diagnostics", "r");
  EXPECT_NE(diagnostics, nullptr);
  if (diagnostics == nullptr) return "";
  std::string value;
  char line[4096];
  const std::string key = name + "=\"";
  while (std::fgets(line, sizeof line, diagnostics) != nullptr) {
    const std::string text = line;
    if (text.rfind(key, 0) == 0) value = text.substr(key.size(), text.rfind('"') - key.size());
  }
  EXPECT_EQ(pclose(diagnostics), 0) << "ld.so --list-diagnostics failed";
  return value;
}

const std::string kCannotOpen = "cannot open shared object file: No such file or directory";

// Runs the executable from `folder` under the real loader, which must start it
// when `loads`, and otherwise refuse it with status 127 and `error`.
void loader_confirm(const std::string& executable, const std::string& folder, bool loads,
                    const std::string& error) {
  ChildProcess child({executable}, {}, folder);
  const ProcessResult run = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(run.finished);
  if (loads) {
    ASSERT_EQ(run.exit_status, 0) << "the loader disagrees with the row: " << run.err;
    return;
  }
  ASSERT_EQ(run.exit_status, 127) << "the loader disagrees with the row: " << run.err;
  const std::string ending = ": error while loading shared libraries: " + error + "\n";
  ASSERT_GE(run.err.size(), ending.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - ending.size()), ending);
}

// Executables linked here with a search path, run for real to learn what the
// loader does with them, and checked with the real loader.
TEST(ChecksLibrariesFind, NeededLibrariesWhereTheLoaderFindsThem) {
  const std::string platform = loader_setting("dl_platform");
  const std::string lib = loader_setting("dl_dst_lib");
  ASSERT_FALSE(platform.empty());
  ASSERT_FALSE(lib.empty());
  // The libraries and the object of the executable, built once; each row links its own.
  // libvelmor-a.so.1 comes with a RUNPATH $ORIGIN of its own, and in plain/ without one.
  TempDir prebuilt;
  prebuilt.write("dep.c", "int dep(void) { return 0; }\n");
  prebuilt.write("a.c", "int dep(void);\nint a(void) { return dep(); }\n");
  prebuilt.write("main.c", "int a(void);\nint main(void) { return a(); }\n");
  std::filesystem::create_directories(prebuilt.path() / "plain");
  c_compile(
      {"-shared", "-fPIC", "-o", "libvelmor-dep.so.1", "dep.c", "-Wl,-soname,libvelmor-dep.so.1"},
      prebuilt.path());
  c_compile({"-shared", "-fPIC", "-o", "libvelmor-a.so.1", "a.c", "-Wl,-soname,libvelmor-a.so.1",
             "-Wl,--enable-new-dtags,-rpath,$ORIGIN", "libvelmor-dep.so.1"},
            prebuilt.path());
  c_compile({"-shared", "-fPIC", "-o", "plain/libvelmor-a.so.1", "a.c",
             "-Wl,-soname,libvelmor-a.so.1", "libvelmor-dep.so.1"},
            prebuilt.path());
  c_compile({"-c", "-o", "main.o", "main.c"}, prebuilt.path());
  const std::string kGone =
      "libvelmor-dep.so.1: cannot open shared object file: No such file or directory";
  const struct {
    const char* what;
    std::string link;    // linker options of the executable
    std::string folder;  // where libvelmor-a.so.1 is put, below the test folder; "" nowhere
    std::string dependency_folder;  // where libvelmor-dep.so.1 is put; "" nowhere
    bool own_runpath;               // libvelmor-a.so.1 has its RUNPATH $ORIGIN
    bool through_symlink;           // the audit is given a symbolic link to the executable
    bool loads;
    std::string_view through;
    std::string error;
  } cases[] = {
      {"RUNPATH $ORIGIN/lib", "-Wl,--enable-new-dtags,-rpath,$ORIGIN/lib", "app/lib", "app/lib",
       true, false, true, "RUNPATH", ""},
      {"RPATH $ORIGIN/lib", "-Wl,--disable-new-dtags,-rpath,$ORIGIN/lib", "app/lib", "app/lib",
       true, false, true, "RPATH", ""},
      {"${ORIGIN} with braces", "-Wl,-rpath,${ORIGIN}/../lib2/", "lib2", "lib2", true, false, true,
       "RUNPATH", ""},
      {"$ORIGIN of a symbolic link is the real executable's folder", "-Wl,-rpath,$ORIGIN/lib",
       "app/lib", "app/lib", true, true, true, "RUNPATH", ""},
      {"a folder that does not exist is passed over",
       "-Wl,-rpath,/nonexistent-velmor/lib:$ORIGIN/lib", "app/lib", "app/lib", true, false, true,
       "RUNPATH", ""},
      {"an absolute folder", "-Wl,-rpath,ABSOLUTE/abs", "abs", "abs", true, false, true, "RUNPATH",
       ""},
      {"$LIB as this loader expands it", "-Wl,-rpath,$ORIGIN/$LIB", "app/" + lib, "app/" + lib,
       true, false, true, "RUNPATH", ""},
      {"$PLATFORM as this loader expands it", "-Wl,-rpath,$ORIGIN/${PLATFORM}", "app/" + platform,
       "app/" + platform, true, false, true, "RUNPATH", ""},
      {"an empty entry is the current folder", "-Wl,-rpath,/nonexistent-velmor:", "cwd", "cwd",
       true, false, true, "RUNPATH", ""},
      {"missing from its RUNPATH folder: reported", "-Wl,-rpath,$ORIGIN/lib", "", "", true, false,
       false, "", "libvelmor-a.so.1: cannot open shared object file: No such file or directory"},
      {"there, but its own dependency was deleted", "-Wl,-rpath,$ORIGIN/lib", "app/lib", "", true,
       false, false, "RUNPATH", kGone},
      {"RPATH: there, but its own dependency was deleted",
       "-Wl,--disable-new-dtags,-rpath,$ORIGIN/lib", "app/lib", "", true, false, false, "RPATH",
       kGone},
      {"RPATH: there without a RUNPATH of its own, its dependency deleted: looked for in vain",
       "-Wl,--disable-new-dtags,-rpath,$ORIGIN/lib", "app/lib", "", false, false, false, "RPATH",
       kGone},
      // The loader looks in the executable's RPATH folders for the needs of a
      // library without a RUNPATH of its own too; the audit's dlopen does not.
      {"RPATH: a need of a library without a search path of its own, beside it",
       "-Wl,--disable-new-dtags,-rpath,$ORIGIN/lib", "app/lib", "app/lib", false, false, true,
       "RPATH", ""},
      {"RPATH: a need in a later folder of the executable's",
       "-Wl,--disable-new-dtags,-rpath,$ORIGIN/lib:$ORIGIN/lib2", "app/lib", "app/lib2", false,
       false, true, "RPATH", ""},
      {"RUNPATH serves the executable's own needs only",
       "-Wl,--enable-new-dtags,-rpath,$ORIGIN/lib", "app/lib", "app/lib", false, false, false,
       "RUNPATH", kGone},
      {"RPATH, but the library's own RUNPATH leaves the executable's folders out",
       "-Wl,--disable-new-dtags,-rpath,$ORIGIN/lib:$ORIGIN/lib2", "app/lib", "app/lib2", true,
       false, false, "RPATH", kGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string top = std::filesystem::canonical(dir.path()).string();
    for (const char* file : {"libvelmor-dep.so.1", "main.o"})
      std::filesystem::copy_file(prebuilt.path() / file, dir.path() / file);
    std::filesystem::copy_file(
        prebuilt.path() / (c.own_runpath ? "libvelmor-a.so.1" : "plain/libvelmor-a.so.1"),
        dir.path() / "libvelmor-a.so.1");
    std::filesystem::create_directories(dir.path() / "app");
    std::filesystem::create_directories(dir.path() / "cwd");
    std::string link = c.link;
    const std::size_t absolute = link.find("ABSOLUTE");
    if (absolute != std::string::npos) link.replace(absolute, 8, top);
    c_compile({"-o", "app/host", "main.o", "libvelmor-a.so.1", "-Wl,-rpath-link,.", link},
              dir.path());
    for (const auto& [file, folder] : {std::pair{"libvelmor-a.so.1", c.folder},
                                       std::pair{"libvelmor-dep.so.1", c.dependency_folder}}) {
      if (folder.empty()) {
        std::filesystem::remove(dir.path() / file);
        continue;
      }
      std::filesystem::create_directories(dir.path() / folder);
      std::filesystem::rename(dir.path() / file, dir.path() / folder / file);
    }
    std::string host = dir.file("app/host");
    if (c.through_symlink) {
      std::filesystem::create_directories(dir.path() / "elsewhere");
      std::filesystem::create_symlink(dir.path() / "app/host", dir.path() / "elsewhere/host");
      host = dir.file("elsewhere/host");
    }
    // What the loader itself does with the executable, from the same folder.
    loader_confirm(host, dir.file("cwd"), c.loads, c.error);
    if (HasFatalFailure()) return;

    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path() / "cwd");
    OpenLibraries libraries;
    FakeSystem family{{}, {}, Family::kNone};
    CheckProbes probes = family.probes();
    probes.library_load = system_probes(libraries).library_load;
    const LibraryFindings findings = libraries_find(host, probes);
    std::filesystem::current_path(saved);

    ASSERT_TRUE(findings.host.dynamic);
    ASSERT_EQ(findings.needed.size(), 2u);
    const LibraryCheck& a = findings.needed[0];
    EXPECT_EQ(a.name, "libvelmor-a.so.1");
    EXPECT_EQ(a.load.loaded, c.loads);
    EXPECT_EQ(a.load.found, !c.folder.empty());
    EXPECT_EQ(std::string(found_through_name(a.load.through)), c.through);
    EXPECT_EQ(a.load.error, c.error);
    if (a.load.loaded && c.folder != "cwd") {
      EXPECT_EQ(std::filesystem::canonical(a.load.path),
                std::filesystem::path(top) / c.folder / "libvelmor-a.so.1");
    }
    EXPECT_TRUE(findings.needed[1].load.loaded) << findings.needed[1].name;
    EXPECT_EQ(std::string(found_through_name(findings.needed[1].load.through)), "search");
  }
}

// Builds lib/libvelmor-NAME.so.1 (that soname) in `dir` from NAME.c, needing
// the bundled libraries `needs` (names as NAME).
void bundled_library_compile(const TempDir& dir, const std::string& name,
                             const std::vector<std::string>& needs = {}) {
  const std::string soname = "libvelmor-" + name + ".so.1";
  std::vector<std::string> arguments = {"-shared",       "-fPIC",     "-o",
                                        "lib/" + soname, name + ".c", "-Wl,-soname," + soname};
  for (const std::string& need : needs) arguments.push_back("lib/libvelmor-" + need + ".so.1");
  c_compile(arguments, dir.path());
}

// The loader maps every need of the executable before it resolves theirs: a
// bundled library that needs another bundled one loads once that one is there,
// wherever the two stand in the dynamic table.
TEST(ChecksLibrariesFind, BundledLibraryNeedingALaterOne) {
  TempDir dir;
  dir.write("b.c", "int b(void) { return 0; }\n");
  dir.write("a.c", "int b(void);\nint a(void) { return b(); }\n");
  dir.write("main.c", "int a(void); int b(void);\nint main(void) { return a() + b(); }\n");
  std::filesystem::create_directories(dir.path() / "lib");
  bundled_library_compile(dir, "b");
  bundled_library_compile(dir, "a", {"b"});
  c_compile({"-o", "host", "main.c", "-Wl,--no-as-needed", "lib/libvelmor-a.so.1",
             "lib/libvelmor-b.so.1", "-Wl,-rpath,$ORIGIN/lib"},
            dir.path());
  ASSERT_EQ(std::system(("'" + dir.file("host") + "'").c_str()), 0);
  OpenLibraries libraries;
  FakeSystem family{{}, {}, Family::kNone};
  CheckProbes probes = family.probes();
  probes.library_load = system_probes(libraries).library_load;
  const LibraryFindings findings = libraries_find(dir.file("host"), probes);
  ASSERT_EQ(findings.needed.size(), 3u);
  for (const LibraryCheck& check : findings.needed)
    EXPECT_TRUE(check.load.loaded) << check.name << ": " << check.load.error;
}

// Under RPATH the loader looks in the executable's folders for the needs of
// needs too, down a chain and for each of several; under RUNPATH it does not.
TEST(ChecksLibrariesFind, NeedsOfNeedsThroughTheExecutablesFolders) {
  TempDir dir;
  dir.write("d.c", "int d(void) { return 0; }\n");
  dir.write("c.c", "int c(void) { return 0; }\n");
  dir.write("b.c", "int d(void);\nint b(void) { return d(); }\n");
  dir.write("a.c", "int b(void); int c(void);\nint a(void) { return b() + c(); }\n");
  dir.write("main.c", "int a(void);\nint main(void) { return a(); }\n");
  std::filesystem::create_directories(dir.path() / "lib");
  // a needs b and c, b needs d; none has a search path of its own.
  bundled_library_compile(dir, "d");
  bundled_library_compile(dir, "c");
  bundled_library_compile(dir, "b", {"d"});
  bundled_library_compile(dir, "a", {"b", "c"});
  const struct {
    const char* what;
    const char* tags;
    bool loads;
    std::string error;
  } cases[] = {
      {"RPATH", "-Wl,--disable-new-dtags", true, ""},
      {"RUNPATH", "-Wl,--enable-new-dtags", false, "libvelmor-b.so.1: " + kCannotOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c_compile({"-o", "host", "main.c", "lib/libvelmor-a.so.1", "-Wl,-rpath-link,lib", c.tags,
               "-Wl,-rpath,$ORIGIN/lib"},
              dir.path());
    const std::string host = dir.file("host");
    loader_confirm(host, "", c.loads, c.error);
    if (HasFatalFailure()) return;
    OpenLibraries libraries;
    FakeSystem family{{}, {}, Family::kNone};
    CheckProbes probes = family.probes();
    probes.library_load = system_probes(libraries).library_load;
    const LibraryFindings findings = libraries_find(host, probes);
    ASSERT_EQ(findings.needed.size(), 2u);
    EXPECT_EQ(findings.needed[0].name, "libvelmor-a.so.1");
    EXPECT_EQ(findings.needed[0].load.loaded, c.loads);
    EXPECT_TRUE(findings.needed[0].load.found);
    EXPECT_EQ(findings.needed[0].load.error, c.error);
  }
}

// An executable that needs `names`, with the RPATH /opt/velmor.
std::string rpath_host_image(const std::vector<std::string>& names) {
  std::vector<DynamicEntry> entries = {{kDtStrtab, kStrtabHere}};
  std::string strtab(1, '\0');
  for (const std::string& name : names) {
    entries.push_back({kDtNeeded, strtab.size()});
    strtab += name + '\0';
  }
  entries.push_back({kDtRpath, strtab.size()});
  strtab += "/opt/velmor";
  strtab += '\0';
  entries.push_back({kDtNull, 0});
  return make_elf_image(entries, strtab);
}

// A loader of made-up libraries in the executable's RPATH folders. A library
// loads once each of its `needs` is known by name; loading makes it known,
// unless it is `unnamed` (a file without a SONAME, which the loader knows by
// its path only). One that fails names its first unknown need as missing.
// `loads` counts the loads of needed libraries and their needs.
struct NeedLoader {
  std::map<std::string, std::vector<std::string>> needs;
  NameSet unnamed = {};
  NameSet known = {};
  int loads = 0;

  CheckProbes probes(FakeSystem& family) {
    CheckProbes probes = family.probes();
    probes.library_load = [this](const std::string& name, const SearchFolders& folders,
                                 const std::string&) {
      LibraryLoad load;
      load.found = true;
      if (folders.tag != "RPATH") {  // the fixed libraries
        load.loaded = true;
        return load;
      }
      ++loads;
      for (const std::string& need : needs[name])
        if (known.count(need) == 0) {
          load.missing_need = need;
          load.error = need + ": " + kCannotOpen;
          return load;
        }
      load.loaded = true;
      if (unnamed.count(name) == 0) known.insert(name);
      return load;
    };
    return probes;
  }
};

// A library whose missing need cannot help it leaves the loads for the rest:
// libvelmor-z.so.1, checked after it, still gets its need and loads.
TEST(ChecksLibrariesFind, LibrariesAfterOneThatCannotBeHelpedStillLoad) {
  TempDir dir;
  const std::string host =
      dir.write("host", rpath_host_image({"libvelmor-a.so.1", "libvelmor-z.so.1"}));
  const struct {
    const char* what;
    std::map<std::string, std::vector<std::string>> needs;
    NameSet unnamed;
    bool a_loads;
  } cases[] = {
      {"a need that loads", {{"libvelmor-a.so.1", {"libvelmor-n.so.1"}}}, {}, true},
      // Its retry names the same need again.
      {"a need without a SONAME, unknown by its name once loaded",
       {{"libvelmor-a.so.1", {"libvelmor-n.so.1"}}},
       {"libvelmor-n.so.1"},
       false},
      // The loader maps both; a dlopen cannot load either one without the other.
      {"two libraries that need each other",
       {{"libvelmor-a.so.1", {"libvelmor-b.so.1"}}, {"libvelmor-b.so.1", {"libvelmor-a.so.1"}}},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem family{{}, {}, Family::kNone};
    NeedLoader loader{c.needs, c.unnamed};
    loader.needs["libvelmor-z.so.1"] = {"libvelmor-m.so.1"};
    const LibraryFindings findings = libraries_find(host, loader.probes(family));
    ASSERT_EQ(findings.needed.size(), 2u);
    EXPECT_EQ(findings.needed[0].load.loaded, c.a_loads) << findings.needed[0].load.error;
    EXPECT_TRUE(findings.needed[1].load.loaded) << findings.needed[1].load.error;
  }
}

// Each round of a library that misses a need takes two of the 64 loads: the
// need and the library again. A round is begun only when both loads are left,
// also for a need that misses a need of its own.
TEST(ChecksLibrariesFind, LoadsForMissingNeedsAreBounded) {
  TempDir dir;
  const std::string host = dir.write("host", rpath_host_image({"libvelmor-a.so.1"}));
  const struct {
    const char* what;
    int plain_needs;      // needs of libvelmor-a.so.1 that load at once
    bool then_deep_need;  // then one that misses a need of its own
    bool loads;
    int loads_made;  // all; the first two, of libvelmor-a.so.1 itself, are not among the 64
  } cases[] = {
      {"32 needs: the last retry is the 64th load", 32, false, true, 2 + 64},
      {"33 needs: the 33rd is not loaded", 33, false, false, 2 + 64},
      {"with 2 loads left, a need that misses one of its own is not helped", 31, true, false,
       2 + 62 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem family{{}, {}, Family::kNone};
    NeedLoader loader;
    std::vector<std::string>& needs = loader.needs["libvelmor-a.so.1"];
    for (int i = 0; i < c.plain_needs; ++i)
      needs.push_back("libvelmor-n" + std::to_string(i) + ".so.1");
    if (c.then_deep_need) {
      needs.push_back("libvelmor-deep.so.1");
      loader.needs["libvelmor-deep.so.1"] = {"libvelmor-deeper.so.1"};
    }
    const LibraryFindings findings = libraries_find(host, loader.probes(family));
    ASSERT_EQ(findings.needed.size(), 1u);
    EXPECT_EQ(findings.needed[0].load.loaded, c.loads) << findings.needed[0].load.error;
    EXPECT_EQ(loader.loads, c.loads_made);
  }
}

}  // namespace
