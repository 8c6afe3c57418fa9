#include "checks.h"

#include <dlfcn.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "elf_reader.h"
#include "package_table.h"

const std::array<std::string_view, 12> required_libraries = {
    "libudev.so.1",
    "libX11.so.6",
    "libXext.so.6",
    "libXcomposite.so.1",
    "libXrandr.so.2",
    "libresolv.so.2",
    "libasound.so.2|libjack.so.0|libjack.so.1|libjack.so.2|libpipewire-0.3.so.0",
    "libdbus-1.so.3",
    "libbluetooth.so.3",
    "libsystemd.so.0",
    "libv4l2.so.0",
    "libavahi-client.so.3",
};

const std::array<std::string_view, 3> required_programs = {
    "avahi-daemon|/usr/sbin/avahi-daemon",
    "dbus-broker|dbus-daemon",
    "jackd|jackd2|pipewire",
};

namespace {

std::vector<std::string> alternatives_of(std::string_view entry) {
  std::vector<std::string> alternatives;
  boost::split(alternatives, entry, boost::is_any_of("|"), boost::token_compress_off);
  return alternatives;
}

bool any_present(std::string_view entry, const std::function<bool(const std::string&)>& present) {
  for (const std::string& alternative : alternatives_of(entry))
    if (present(alternative)) return true;
  return false;
}

// Sorted by bytes; views of the table's constant names.
using PackageSet = std::set<std::string_view>;

void add_package(std::string_view entry, const CheckProbes& probes, PackageSet& packages) {
  const DistroFamily family = probes.family();
  if (family == 0) return;
  const std::string_view package = lookup_package(entry, family);
  if (!package.empty()) packages.insert(package);
}

// The family's install command for the package list, with its final line feed.
std::string install_command(DistroFamily family, std::string_view packages) {
  return fmt::format(fmt::runtime(install_template(family)), packages);
}

}  // namespace

bool program_found(const std::string& name) {
  const std::string command = fmt::format("command -v {} > /dev/null 2>&1", name);
  return std::system(command.c_str()) == 0;
}

OpenLibraries::~OpenLibraries() {
  for (auto handle = handles_.rbegin(); handle != handles_.rend(); ++handle) dlclose(*handle);
}

bool OpenLibraries::load(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_LAZY);
  if (handle == nullptr) return false;
  handles_.push_back(handle);
  return true;
}

CheckProbes system_probes(OpenLibraries& libraries) {
  return {[&libraries](const std::string& name) { return libraries.load(name); }, program_found,
          [] { return detect_distribution(); }};
}

void check_libraries(const std::string& host_executable, std::string& body,
                     const CheckProbes& probes) {
  PackageSet packages;
  const auto needed = read_needed_libraries(host_executable);
  if (!needed) {
    // Straight to standard error (unbuffered), ahead of the message.
    fmt::print(stderr, "{} is not a readable, valid 64-bit ELF file\n", host_executable);
  } else {
    for (const std::string& name : *needed) {
      if (probes.library_loads(name)) continue;
      body += fmt::format("{}: MISSING LIBRARY!\n", name);
      add_package(name, probes, packages);
    }
  }
  for (std::string_view entry : required_libraries) {
    if (any_present(entry, probes.library_loads)) continue;
    body += fmt::format("{}: MISSING LIBRARY!\n", entry);
    add_package(entry, probes, packages);
  }
  if (packages.empty()) return;
  std::string list;
  for (std::string_view package : packages) list += fmt::format("{} ", package);
  const DistroFamily family = probes.family();
  if (family == 0) return;
  body += "\n\n -> Run the following command:\n  ";
  body += install_command(family, list);
}

void check_programs(std::string& body, const CheckProbes& probes) {
  for (std::string_view entry : required_programs) {
    if (any_present(entry, probes.program_found)) continue;
    body += fmt::format("{}: MISSING PROGRAM!\n", entry);
    const DistroFamily family = probes.family();
    if (family == 0) continue;
    const std::string_view package = lookup_package(entry, family);
    if (package.empty()) continue;
    // The command for this one package, its own line feed left to the pattern.
    std::string command = install_command(family, fmt::format("{} ", package));
    if (!command.empty() && command.back() == '\n') command.pop_back();
    body += fmt::format(" -> Run the following command:\n  {}\n", command);
  }
}

void check_libraries(const std::string& host_executable, std::string& body) {
  OpenLibraries libraries;
  check_libraries(host_executable, body, system_probes(libraries));
}

void check_programs(std::string& body) {
  OpenLibraries libraries;  // the program check loads none
  check_programs(body, system_probes(libraries));
}
