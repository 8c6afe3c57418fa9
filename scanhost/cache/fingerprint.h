#pragma once
// Fingerprints of what shapes a report: a bundle's folder with every file
// under it, and single files such as the scanner program. Two fingerprints
// are equal only when nothing in them changed, as far as file metadata tells.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

struct Fingerprint {
  bool complete = false;         // false: a part could not be read; never equal to anything
  nlohmann::ordered_json value;  // comparable with ==, and stored as it is
  std::int64_t newest = 0;       // the latest modification or change time seen, in ns
};

// The folder's resolved path, its device and inode, and for every file under
// it (symbolic links followed, each folder visited once) its relative path,
// size, modification and change times in nanoseconds and inode, in path order.
// Incomplete when a part cannot be read, and when the folder holds more
// than 100000 files or folders more than 32 levels down: what lies beyond a
// limit could change unseen.
Fingerprint fingerprint_folder(const std::string& folder);

// The file's path as given, its size, modification and change times and inode.
Fingerprint fingerprint_file(const std::string& path);

// Whether a fingerprint was taken so soon after its newest change that a
// further change in the same clock tick would leave it equal: such a one is
// not trusted later.
bool fingerprint_is_recent(const Fingerprint& fingerprint, std::int64_t taken_ns);

// The wall clock in nanoseconds, on the same scale as file times.
std::int64_t fingerprint_now();
