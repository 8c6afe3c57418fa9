#include "hostaudit/audit_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/hostaudit/elf_image.h"
#include "tests/support/temp_dir.h"

namespace {

using Family = DistroFamily;
using json = nlohmann::json;

// The report on a fixed family, from probes that find everything but the
// audio libraries, one library without a row and the JACK programs.
TEST(AuditReport, PackagesAndCommandsOfAFixedFamily) {
  const std::set<std::string> missing = {"libasound.so.2",
                                         "libjack.so.0",
                                         "libjack.so.1",
                                         "libjack.so.2",
                                         "libpipewire-0.3.so.0",
                                         "libvelmor-unknown.so.4",
                                         "jackd",
                                         "jackd2",
                                         "pipewire"};
  CheckProbes probes;
  probes.library_load = [&missing](const std::string& name, const SearchFolders&,
                                   const std::string&) {
    LibraryLoad load;
    load.loaded = load.found = missing.count(name) == 0;
    if (!load.found) load.error = name + ": cannot open shared object file";
    return load;
  };
  probes.program_path = [&missing](const std::string& name) -> std::optional<std::string> {
    if (missing.count(name) != 0) return std::nullopt;
    return "/usr/bin/" + name;
  };
  const struct {
    DistroFamily family;
    const char* name;
    std::vector<json> needed_packages;  // of libX11, libasound, the one without a row
    json audio_entry_package;           // of the fixed audio entry
    std::vector<json> program_packages;
    json commands;
  } cases[] = {
      {Family::kArch,
       "Arch family",
       {"libx11", "alsa-lib", nullptr},
       "alsa-lib",
       {"avahi", "dbus-broker", "jack2"},
       {"sudo pacman -S alsa-lib ", "sudo pacman -S jack2 "}},
      {Family::kGentoo,
       "Gentoo",
       {"x11-libs/libX11", "media-libs/alsa-lib", nullptr},
       "media-libs/alsa-lib",
       {"net-dns/avahi", "sys-apps/dbus-broker", "media-sound/jack2"},
       {"sudo emerge -av media-libs/alsa-lib ", "sudo emerge -av media-sound/jack2 "}},
      // No family, no packages and no commands; the lines of the message stay.
      {Family::kNone,
       "none recognised",
       {nullptr, nullptr, nullptr},
       nullptr,
       {nullptr, nullptr, nullptr},
       json::array()},
  };
  TempDir dir;
  const std::string host = dir.write(
      "host", make_needed_image({"libX11.so.6", "libasound.so.2", "libvelmor-unknown.so.4"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probes.family = [&c] { return c.family; };
    const AuditReport report = audit_report(host, true, probes);
    EXPECT_EQ(report.status, 1);
    const json document = json::parse(report.json);
    EXPECT_EQ(document["distribution"],
              json({{"family", static_cast<int>(c.family)}, {"name", c.name}}));
    const json& needed = document["needed_libraries"];
    ASSERT_EQ(needed.size(), 3u);
    for (std::size_t i = 0; i < needed.size(); ++i)
      EXPECT_EQ(needed[i]["package"], c.needed_packages[i]) << needed[i]["name"];
    EXPECT_EQ(needed[1], json({{"name", "libasound.so.2"},
                               {"loaded", false},
                               {"found", false},
                               {"found_through", nullptr},
                               {"path", nullptr},
                               {"error", "libasound.so.2: cannot open shared object file"},
                               {"initialiser_failure", nullptr},
                               {"package", c.needed_packages[1]}}));
    EXPECT_EQ(document["fixed_libraries"][6]["package"], c.audio_entry_package);
    const json& programs = document["programs"];
    ASSERT_EQ(programs.size(), 3u);
    for (std::size_t i = 0; i < programs.size(); ++i)
      EXPECT_EQ(programs[i]["package"], c.program_packages[i]) << programs[i]["name"];
    EXPECT_EQ(document["install_commands"], c.commands);
  }
}

}  // namespace
