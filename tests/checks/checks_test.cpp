/*
 * Checks the text that the library and program checks append to a message body: a line for each
 * missing entry, then an install command for the distribution family. Most tests drive the checks
 * through FakeSystem, whose probes answer from fixed sets, so the results do not depend on the
 * machine. Host executables are small ELF images made with chosen library needs. The last tests
 * swap in the real loader and shell probes, one at a time, and keep the family fixed.
 */
#include "checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "elf_image.h"
#include "temp_dir.h"

namespace {

using NameSet = std::set<std::string>;

// One fixed entry with five alternatives, printed as a whole. It counts as missing only when none
// of them loads, so PipeWire alone satisfies it.
const char* const kSeventh =
    "libasound.so.2|libjack.so.0|libjack.so.1|libjack.so.2|libpipewire-0.3.so.0";
// Every alternative of kSeventh, so this set makes the entire audio entry missing.
const NameSet kNoAudio = {"libasound.so.2", "libjack.so.0", "libjack.so.1", "libjack.so.2",
                          "libpipewire-0.3.so.0"};

// Probes that report the names in `missing` as absent and everything else as
// present, on a fixed family; counts how often the family is asked for.
struct FakeSystem {
  // The tests fill this struct by position: missing libraries, missing programs, family.
  NameSet missing_libraries;
  NameSet missing_programs;
  // 0 stands for no known family; the checks then print the missing lines without an install
  // command.
  DistroFamily family = 0;
  int family_requests = 0;

  // The lambdas capture this, so the FakeSystem must outlive the probes it returns.
  CheckProbes probes() {
    return {[this](const std::string& name) { return missing_libraries.count(name) == 0; },
            [this](const std::string& name) { return missing_programs.count(name) == 0; },
            [this] {
              ++family_requests;
              return family;
            }};
  }
};

TEST(CheckLibraries, BodyText) {
  const struct {
    const char* what;
    // Reported first, in this order, before the fixed entries. A library in both lists gets two
    // lines, but its package appears once in the command.
    std::vector<std::string> host_needs;
    NameSet missing;
    DistroFamily family;
    std::string expected;
  } cases[] = {
      {"older Debian family, only the audio entry missing, package named once",
       {"libasound.so.2", "libc.so.6"},
       kNoAudio,
       1,
       std::string("libasound.so.2: MISSING LIBRARY!\n") + kSeventh +
           ": MISSING LIBRARY!\n"
           "\n\n -> Run the following command:\n  sudo apt install libasound2 \n"},
      {"PipeWire present satisfies the audio entry",
       {"libasound.so.2"},
       {"libasound.so.2", "libjack.so.0", "libjack.so.1", "libjack.so.2"},
       2,
       "libasound.so.2: MISSING LIBRARY!\n"
       "\n\n -> Run the following command:\n  sudo apt install libasound2t64 \n"},
      {"several packages in byte order, upper case first; a host need that is also fixed is "
       "reported twice",
       {"libv4l2.so.0", "libX11.so.6"},
       {"libv4l2.so.0", "libX11.so.6", "libasound.so.2", "libjack.so.0", "libjack.so.1",
        "libjack.so.2", "libpipewire-0.3.so.0"},
       6,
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
       0,
       "libasound.so.2: MISSING LIBRARY!\nlibudev.so.1: MISSING LIBRARY!\n"},
      {"libraries without a row give lines only",
       {"libvelmor-unknown.so.4"},
       {"libvelmor-unknown.so.4", "libresolv.so.2"},
       3,
       "libvelmor-unknown.so.4: MISSING LIBRARY!\nlibresolv.so.2: MISSING LIBRARY!\n"},
      {"a row and a library without one",
       {},
       {"libresolv.so.2", "libsystemd.so.0"},
       9,
       "libresolv.so.2: MISSING LIBRARY!\nlibsystemd.so.0: MISSING LIBRARY!\n"
       "\n\n -> Run the following command:\n  sudo xbps-install -S elogind \n"},
      {"Gentoo atoms",
       {"libdbus-1.so.3"},
       {"libdbus-1.so.3", "libavahi-client.so.3"},
       7,
       "libdbus-1.so.3: MISSING LIBRARY!\nlibdbus-1.so.3: MISSING LIBRARY!\n"
       "libavahi-client.so.3: MISSING LIBRARY!\n"
       "\n\n -> Run the following command:\n  sudo emerge -av net-dns/avahi sys-apps/dbus \n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string host = dir.write("host", make_needed_image(c.host_needs));
    FakeSystem system{c.missing, {}, c.family};
    // Text already in the body shows that the check appends and does not overwrite.
    std::string body = "before\n";
    check_libraries(host, body, system.probes());
    EXPECT_EQ(body, "before\n" + c.expected) << c.what;
  }
}

// Each family's column and install command, for one missing library and one
// missing program.
TEST(Checks, InstallAdviceOfEveryFamily) {
  // Families 1 and 2 share both commands here; their difference shows in the table above, where
  // libasound.so.2 maps to libasound2 for 1 and libasound2t64 for 2.
  const struct {
    DistroFamily family;
    const char* library_command;
    const char* program_command;
  } cases[] = {
      {1, "sudo apt install libudev1 \n", "sudo apt install jackd2 "},
      {2, "sudo apt install libudev1 \n", "sudo apt install jackd2 "},
      {3, "sudo yum install systemd-libs \n", "sudo yum install jack-audio-connection-kit "},
      {4, "sudo pacman -S systemd-libs \n", "sudo pacman -S jack2 "},
      {5, "nix-shell -p systemd \n", "nix-shell -p jack2 "},
      {6, "sudo zypper install libudev1 \n", "sudo zypper install jack "},
      {7, "sudo emerge -av virtual/libudev \n", "sudo emerge -av media-sound/jack2 "},
      {8, "sudo apk add eudev-libs \n", "sudo apk add jack "},
      {9, "sudo xbps-install -S eudev-libudev \n", "sudo xbps-install -S jack "},
  };
  TempDir dir;
  // With no needs of its own, the host adds no lines, so libudev.so.1 is reported once, as a fixed
  // entry.
  const std::string host = dir.write("host", make_needed_image({}));
  for (const auto& c : cases) {
    // All three alternatives must be absent for the entry to be reported; the avahi and dbus
    // entries stay silent because their names are not in the set.
    FakeSystem system{{"libudev.so.1"}, {"jackd", "jackd2", "pipewire"}, c.family};
    std::string body;
    check_libraries(host, body, system.probes());
    // Continues in the same body, so the expected text also fixes how the two parts join: the
    // library advice follows two blank lines, the program advice follows its own missing line
    // directly.
    check_programs(body, system.probes());
    // The library commands in the table end with their newline; the program commands do not, so it
    // is added at the end.
    EXPECT_EQ(body, std::string("libudev.so.1: MISSING LIBRARY!\n"
                                "\n\n -> Run the following command:\n  ") +
                        c.library_command +
                        "jackd|jackd2|pipewire: MISSING PROGRAM!\n"
                        " -> Run the following command:\n  " +
                        c.program_command + "\n")
        << c.family;
  }
}

// The needs are names the fake reports as present, and so are all the fixed entries.
TEST(CheckLibraries, NothingMissingAppendsNothingAndNeverAsksForTheFamily) {
  TempDir dir;
  const std::string host = dir.write("host", make_needed_image({"libc.so.6", "libm.so.6"}));
  FakeSystem system{{}, {}, 2};
  std::string body;
  check_libraries(host, body, system.probes());
  EXPECT_EQ(body, "");
  EXPECT_EQ(system.family_requests, 0);
}

TEST(CheckLibraries, UnreadableHostGoesToStandardErrorAndFixedChecksStillRun) {
  TempDir dir;
  // A shell script has no ELF header, so the needs of this host cannot be read.
  const std::string host = dir.write("host", "#!/bin/sh\n");
  FakeSystem system{{"libudev.so.1"}, {}, 4};
  std::string body;
  // Capture must start before the check and is ended by GetCapturedStderr, which returns the text.
  testing::internal::CaptureStderr();
  check_libraries(host, body, system.probes());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            host + " is not a readable, valid 64-bit ELF file\n");
  // The error stays out of the body, which holds only the result of the fixed entries.
  EXPECT_EQ(body,
            "libudev.so.1: MISSING LIBRARY!\n"
            "\n\n -> Run the following command:\n  sudo pacman -S systemd-libs \n");
}

TEST(CheckPrograms, BodyText) {
  const struct {
    const char* what;
    // An entry is reported only if each of its names is in this set: without jackd and jackd2,
    // pipewire still satisfies the third. Unlike libraries, each missing entry gets its own
    // command.
    NameSet missing;
    DistroFamily family;
    std::string expected;
  } cases[] = {
      {"all present", {}, 2, ""},
      {"dbus-daemon satisfies the second entry", {"dbus-broker"}, 2, ""},
      {"the fixed avahi-daemon path satisfies the first entry", {"avahi-daemon"}, 2, ""},
      {"pipewire satisfies the third entry", {"jackd", "jackd2"}, 2, ""},
      {"all missing on Debian",
       {"avahi-daemon", "/usr/sbin/avahi-daemon", "dbus-broker", "dbus-daemon", "jackd", "jackd2",
        "pipewire"},
       2,
       "avahi-daemon|/usr/sbin/avahi-daemon: MISSING PROGRAM!\n"
       " -> Run the following command:\n  sudo apt install avahi-daemon \n"
       "dbus-broker|dbus-daemon: MISSING PROGRAM!\n"
       " -> Run the following command:\n  sudo apt install dbus-broker \n"
       "jackd|jackd2|pipewire: MISSING PROGRAM!\n"
       " -> Run the following command:\n  sudo apt install jackd2 \n"},
      {"Fedora",
       {"jackd", "jackd2", "pipewire"},
       3,
       "jackd|jackd2|pipewire: MISSING PROGRAM!\n"
       " -> Run the following command:\n  sudo yum install jack-audio-connection-kit \n"},
      {"Nix",
       {"dbus-broker", "dbus-daemon"},
       5,
       "dbus-broker|dbus-daemon: MISSING PROGRAM!\n"
       " -> Run the following command:\n  nix-shell -p dbus-broker \n"},
      {"no family: no package, lines only",
       {"avahi-daemon", "/usr/sbin/avahi-daemon", "jackd", "jackd2", "pipewire"},
       0,
       "avahi-daemon|/usr/sbin/avahi-daemon: MISSING PROGRAM!\n"
       "jackd|jackd2|pipewire: MISSING PROGRAM!\n"},
  };
  for (const auto& c : cases) {
    FakeSystem system{{}, c.missing, c.family};
    std::string body = "before\n";
    check_programs(body, system.probes());
    EXPECT_EQ(body, "before\n" + c.expected) << c.what;
  }
}

// The real probes: the dynamic loader and the shell's `command -v`.
TEST(LibraryLoads, UsesTheDynamicLoader) {
  OpenLibraries libraries;
  EXPECT_TRUE(libraries.load("libc.so.6"));
  EXPECT_FALSE(libraries.load("libvelmor-nowhere.so.7"));
  // A name with a slash is taken as a path, so the loader does not fall back to the libc.so.6 it
  // finds by plain name.
  EXPECT_FALSE(libraries.load("/nonexistent/libc.so.6"));
}

// Runs with PATH pointing at a folder of stand-in programs, restored afterwards.
class ShellPath : public ::testing::Test {
 protected:
  // PATH then holds only the temporary folder, so programs installed on the machine cannot satisfy
  // a lookup by plain name.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer from getenv. A null pointer cannot
    // initialise a std::string, hence the test.
    saved_ = path != nullptr ? path : "";
    setenv("PATH", dir_.path().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_.c_str(), 1); }
  // Writes a script with the owner's execute permission, without which the shell would not report
  // it as a command, and returns its path.
  std::string stand_in(const std::string& name) {
    return dir_.write(name, "#!/bin/sh\nexit 0\n", std::filesystem::perms::owner_all);
  }
  TempDir dir_;
  std::string saved_;
};

TEST_F(ShellPath, ProgramFoundThroughTheShell) {
  const std::string absolute = stand_in("velmor-standin");
  EXPECT_TRUE(program_found("velmor-standin"));
  // A full path must be accepted too, as the avahi entry has the alternative
  // /usr/sbin/avahi-daemon.
  EXPECT_TRUE(program_found(absolute));
  EXPECT_FALSE(program_found("velmor-absent"));
}

TEST_F(ShellPath, CheckProgramsWithRealProbes) {
  // Satisfies the avahi entry by name, so the result does not depend on whether the machine has
  // /usr/sbin/avahi-daemon.
  stand_in("avahi-daemon");
  stand_in("dbus-daemon");
  FakeSystem family{{}, {}, 4};
  CheckProbes probes = family.probes();
  // Only the program probe is real; the family stays 4, so the advice is the pacman command on any
  // machine.
  probes.program_found = program_found;
  std::string body;
  check_programs(body, probes);
  EXPECT_EQ(body,
            "jackd|jackd2|pipewire: MISSING PROGRAM!\n"
            " -> Run the following command:\n  sudo pacman -S jack2 \n");
}

// A host executable built here against a library that is then removed: the
// real loader reports it, and finds the C library.
TEST(CheckLibraries, RealLoaderOnACompiledHost) {
  TempDir dir;
  dir.write("gone.c", "int gone(void) { return 1; }\n");
  dir.write("main.c", "int gone(void);\nint main(void) { return gone(); }\n");
  // The linker records the soname, not the file name, in the host's needs. The report must
  // therefore name libvelmor-gone.so.1, although the file was libgone.so. The library has to exist
  // while the host is linked and is removed only afterwards.
  const std::string command = "cd '" + dir.path().string() +
                              "' && '" C_COMPILER_PATH
                              "' -shared -fPIC -o libgone.so gone.c -Wl,-soname,libvelmor-gone.so.1"
                              " && '" C_COMPILER_PATH
                              "' -o host main.c -L. -lgone && rm libgone.so";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Family 0 keeps install advice out of the body.
  FakeSystem family{{}, {}, 0};
  CheckProbes probes = family.probes();
  OpenLibraries libraries;
  // Takes just the library probe from the real set; libraries stays in scope until the check is
  // done.
  probes.library_loads = system_probes(libraries).library_loads;
  std::string body;
  check_libraries((dir.path() / "host").string(), body, probes);
  // Tests only the start of the body: the host's needs come first, and the fixed entries after
  // them depend on what this machine has installed.
  EXPECT_EQ(body.rfind("libvelmor-gone.so.1: MISSING LIBRARY!\n", 0), 0u) << body;
  // The C library is a need of the compiled host as well, so its absence from the text shows that
  // the real loader found it.
  EXPECT_EQ(body.find("libc.so.6"), std::string::npos) << body;
}

}  // namespace
