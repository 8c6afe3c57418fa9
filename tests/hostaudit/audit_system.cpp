#include "tests/hostaudit/audit_system.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <filesystem>

#include "tests/support/c_compiler.h"

namespace {

// Every library and program the checks look for, in a form that is found here.
const char* const kRequiredLibraries[] = {
    "libudev.so.1",      "libX11.so.6",     "libXext.so.6",   "libXcomposite.so.1",
    "libXrandr.so.2",    "libresolv.so.2",  "libasound.so.2", "libdbus-1.so.3",
    "libbluetooth.so.3", "libsystemd.so.0", "libv4l2.so.0",   "libavahi-client.so.3"};
const char* const kRequiredPrograms[] = {"avahi-daemon", "dbus-daemon", "jackd"};

}  // namespace

AuditSystem::AuditSystem() {
  std::filesystem::create_directory(bin());
  std::filesystem::create_directory(lib());
}

const TempDir& AuditSystem::prebuilt() {
  static const TempDir dir;
  static const bool built = [] {
    file_write(dir.file("stub.c"), "int velmor_stub_library;\n");
    c_compile({"-shared", "-fPIC", "-o", dir.file("stub.so"), dir.file("stub.c")});
    file_write(dir.file("host.c"), "int main(void) { return 0; }\n");
    c_compile({"-o", dir.file("host"), dir.file("host.c")});
    return true;
  }();
  (void)built;
  return dir;
}

void AuditSystem::everything_provide() {
  for (const char* name : kRequiredLibraries) {
    std::filesystem::copy_file(prebuilt().file("stub.so"), lib() + "/" + name);
  }
  for (const char* name : kRequiredPrograms) {
    file_write(bin() + "/" + name, "#!/bin/sh\nexit 0\n", true);
  }
}

std::string AuditSystem::host_build(const std::string& missing_soname) {
  if (missing_soname.empty()) return prebuilt().file("host");
  file_write(dir_.file("host.c"), "int main(void) { return 0; }\n");
  file_write(dir_.file("gone.c"), "int velmor_gone;\n");
  c_compile({"-shared", "-fPIC", "-Wl,-soname," + missing_soname, "-o", dir_.file("gone.so"),
             dir_.file("gone.c")});
  c_compile(
      {"-o", dir_.file("host"), dir_.file("host.c"), "-Wl,--no-as-needed", dir_.file("gone.so")});
  std::filesystem::remove(dir_.file("gone.so"));
  return dir_.file("host");
}

std::string AuditSystem::bundled_host_build(bool dependency_deleted) {
  std::filesystem::create_directories(dir_.file("app/lib"));
  file_write(dir_.file("dep.c"), "int dep(void) { return 0; }\n");
  file_write(dir_.file("a.c"), "int dep(void);\nint a(void) { return dep(); }\n");
  file_write(dir_.file("main.c"), "int a(void);\nint main(void) { return a(); }\n");
  c_compile({"-shared", "-fPIC", "-Wl,-soname,libvelmor-dep.so.1", "-o",
             dir_.file("app/lib/libvelmor-dep.so.1"), dir_.file("dep.c")});
  c_compile({"-shared", "-fPIC", "-Wl,-soname,libvelmor-a.so.1", "-Wl,-rpath,$ORIGIN", "-o",
             dir_.file("app/lib/libvelmor-a.so.1"), dir_.file("a.c"),
             dir_.file("app/lib/libvelmor-dep.so.1")});
  c_compile({"-o", dir_.file("app/host"), dir_.file("main.c"),
             dir_.file("app/lib/libvelmor-a.so.1"), "-Wl,-rpath,$ORIGIN/lib"});
  if (dependency_deleted) std::filesystem::remove(dir_.file("app/lib/libvelmor-dep.so.1"));
  return dir_.file("app/host");
}

void AuditSystem::tool_add(const std::string& name, Tool behaviour) {
  std::string script =
      behaviour == Tool::kCannotStart ? "#!/nonexistent/interpreter\n" : "#!/bin/sh\n";
  script += "echo " + name + " >> '" + dir_.file("calls") + "'\n";
  script += "n=0\nfor a in \"$@\"; do n=$((n+1)); printf '%s' \"$a\" > '" + dir_.file(name) +
            ".'$n; done\n";
  switch (behaviour) {
    case Tool::kSucceeds:
      script += "exit 0\n";
      break;
    case Tool::kFails:
      script += "exit 1\n";
      break;
    case Tool::kFailsWith255:
      script += "exit 255\n";
      break;
    case Tool::kKilled:
      script += "kill -KILL $$\n";
      break;
    case Tool::kCannotStart:
      break;
  }
  file_write(bin() + "/" + name, script, true);
}

std::vector<std::string> AuditSystem::calls() const {
  std::string text = file_read(dir_.file("calls"));
  std::vector<std::string> names;
  if (text.empty()) return names;
  text.pop_back();
  boost::split(names, text, boost::is_any_of("\n"));
  return names;
}

std::vector<std::string> AuditSystem::tool_arguments(const std::string& name) const {
  std::vector<std::string> arguments;
  for (int i = 1; file_exists(dir_.file(name) + "." + std::to_string(i)); ++i) {
    arguments.push_back(file_read(dir_.file(name) + "." + std::to_string(i)));
  }
  return arguments;
}

EnvChanges AuditSystem::env() const {
  return {{"PATH", bin()},
          {"LD_LIBRARY_PATH", lib()},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"TESSEL_SKIP_HOSTAUDIT", std::nullopt},
          {"TESSEL_CUSTOM_APP_APPLICATION_NAME", std::nullopt}};
}

EnvChanges with(EnvChanges env, const EnvChanges& changes) {
  for (const auto& [name, value] : changes) env[name] = value;
  return env;
}
