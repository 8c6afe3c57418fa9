#pragma once
// Fingerprints of what shapes a report: a bundle's folder with every file
// under it, and single files such as the scanner program. Two fingerprints
// are equal only when nothing in them changed, as far as file metadata tells.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Fingerprint {
  bool complete = false;  // false: a part could not be read; never equal to anything
  // Compact bytes, comparable with == and stored as they are: the path, a
  // NUL, then fixed-size numbers; for a folder, each file's relative name,
  // a NUL and its numbers (see fingerprint_names).
  std::string value;
  std::int64_t newest = 0;  // the latest modification or change time seen, in ns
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

// The value of a folder's fingerprint made of its parts: the resolved path,
// device and inode, and per file its name, size, modification and change
// times and inode, in path order. Used to read fingerprints written as text.
struct FingerprintFile {
  std::string name;
  std::int64_t size = 0, mtime = 0, ctime = 0;
  std::uint64_t ino = 0;
};
std::string fingerprint_folder_value(const std::string& path, std::uint64_t dev, std::uint64_t ino,
                                     const std::vector<FingerprintFile>& files);

// The value of a single file's fingerprint made of its parts (its path as `name`).
std::string fingerprint_file_value(const FingerprintFile& file);

// The names of the files in a folder's fingerprint value, in its order;
// empty for a value that is not one.
std::vector<std::string> fingerprint_names(const std::string& value);

// The value as text (hexadecimal), for a context written as JSON.
std::string fingerprint_hex(const std::string& value);

// Whether a fingerprint was taken so soon after its newest change that a
// further change in the same clock tick would leave it equal: such a one is
// not trusted later.
bool fingerprint_is_recent(const Fingerprint& fingerprint, std::int64_t taken_ns);

// The wall clock in nanoseconds, on the same scale as file times.
std::int64_t fingerprint_now();

// Adds `part` to a fingerprint made of parts, its length first, so that no
// two lists of parts give the same bytes: complete when every part is.
void fingerprint_add(Fingerprint& whole, const Fingerprint& part);

// What one walk of a folder of the LV2 path told of it as a bundle.
struct BundleSeen {
  bool listed = false;  // its names could be read; if not, nothing else is known
  bool bundle = false;  // it holds a manifest.ttl that is a regular file
  std::uint64_t dev = 0, ino = 0;  // the folder's identity
  FingerprintFile manifest;        // as stat saw it
};

// Looks at the entry `name` of the open folder `parent` (`path` is the
// entry's path) as a bundle and, when it is one, takes its fingerprint, as
// fingerprint_folder(path) would, in the same walk: a bundle's folder is
// listed and its files looked at once. An entry without a manifest.ttl among
// its names is not walked further.
Fingerprint fingerprint_bundle_at(int parent, const std::string& name, const std::string& path,
                                  BundleSeen& seen);

// Folder fingerprints taken once in a run, for a later step to take over.
class FolderFingerprints {
 public:
  // Keeps a fingerprint taken from `taken` (fingerprint_now) on.
  void put(const std::string& folder, Fingerprint print, std::int64_t taken);
  // The folder's fingerprint: the one kept, else one taken now and kept.
  const Fingerprint& of(const std::string& folder);
  // Takes the one kept out; none when none is.
  std::optional<Fingerprint> take(const std::string& folder);
  // When the earliest of those kept was taken; 0 when none was.
  std::int64_t first_taken() const { return first_taken_; }

 private:
  std::map<std::string, Fingerprint> prints_;
  std::int64_t first_taken_ = 0;
};
