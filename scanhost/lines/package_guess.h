#pragma once
// The Debian package that ships a missing library, from what the machine
// already has: apt-file's contents data, which is exact, or else Debian's
// naming of library packages checked against the local package lists,
// which makes a likely name. Nothing goes to the network.

#include <cstddef>
#include <functional>
#include <string>

struct PackageGuess {
  std::string package;  // empty: none known
  bool likely = false;  // named by the naming rule, not by a record of the file
};

// The package name Debian's policy gives the library of `soname`:
// "libbs2b.so.0" is in "libbs2b0", "libv4l2.so.0" in "libv4l2-0",
// "libfoo-1.2.so.3" in "libfoo-1.2-3"; empty for a name without a version.
std::string library_package_name(const std::string& soname);

// Calls `line` with each line of the file, plain, lz4- or gzip-compressed
// (a name ending in ".lz4" or ".gz", as apt keeps its lists when told to),
// until it returns false or `most` bytes of text have passed. False when
// the file cannot be opened or its data is not of its kind.
bool lines_visit(const std::string& path, std::size_t most,
                 const std::function<bool(const std::string& line)>& line);

// The package for `soname` by apt's lists folder (/var/lib/apt/lists):
// the "*Contents-*" files of apt-file first, then the "*_Packages" files
// for the name that library_package_name makes.
PackageGuess package_guess(const std::string& lists_folder, const std::string& soname);
