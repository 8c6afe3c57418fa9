#pragma once
// Shared objects built by the C compiler at test time, in the layouts real
// plug-in bundles use, for the resolver and the scanner's binary check.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/env_changes.h"

// Builds a shared object `output` (a path) from C `source`, with extra
// compiler and linker `arguments`, in `folder`.
void shared_object_build(const std::string& folder, const std::string& output,
                         const std::string& source, const std::vector<std::string>& arguments = {});

// C source of a plug-in library: exports lv2_descriptor (unless `entry`
// names another function) and calls `calls` (e.g. "sin(x)") to need a library.
std::string plugin_source(const std::string& entry = "lv2_descriptor",
                          const std::string& extra = "");

// C source that defines velmor_value(), and one that needs it.
// The base of the fixtures' plug-in URIs (http://velmor.example/binaries/),
// as a library that builds its descriptors' URIs from one base holds it.
extern const char kUriBaseSource[];
extern const char kDefineSource[];
extern const char kUseSource[];

// The plug-in libraries of the shapes every check of binaries must judge,
// built in `root`/`bundle` (a bundle folder, with a private lib/ folder)
// and beside it in `root`/gone and `root`/elsewhere:
//   good.so       needs libm and the C library;
//   private.so    needs lib/libvelmor-private.so through $ORIGIN (RUNPATH);
//   direct.so     needs libvelmor-gone.so, which is not there;
//   deep.so       needs lib/libvelmor-middle.so, which needs it;
//   elsewhere.so  needs libvelmor-elsewhere.so, found only in `root`/elsewhere;
//   version.so    needs version VELMOR_1 of lib/libvelmor-versioned.so, which
//                 now defines only VELMOR_2;
//   arm.so        good.so for another e_machine; class32.so for ELFCLASS32;
//   text.so       a linker script named like a library.
void plugin_fixtures_build(const std::string& root, const std::string& bundle);

// A copy of `from` at `to` with the bytes at `offset` replaced by `bytes`.
void file_copy_patched(const std::string& from, const std::string& to, std::size_t offset,
                       const std::string& bytes);

// What the real loader says of a file: `ld.so --list FILE`.
struct LoaderListing {
  int exit_status = -1;
  std::vector<std::string> paths;  // the libraries, in its order, without the vDSO
  std::string error;               // its standard error
};

// Runs the system's loader in its listing mode, with `environment` applied
// (LD_PRELOAD is always removed). Only the tests use it, as the referee.
LoaderListing loader_list(const std::string& path, const EnvChanges& environment);

// One entry of a loader's cache made for a test.
struct LdCacheFixtureEntry {
  std::int32_t flags;  // 0x0303 for an x86-64 libc6 library
  std::string name;
  std::string path;
  std::uint64_t hwcap;
};

// A cache image in the format of /etc/ld.so.cache: header, entries, then the
// strings, then the extension with one glibc-hwcaps section naming `subdirs`.
std::string ld_cache_image(const std::vector<LdCacheFixtureEntry>& entries,
                           const std::vector<std::string>& subdirs);
