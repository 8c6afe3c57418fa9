#pragma once
// What one resolve holds while it goes through an object's needs: the files
// tried, the objects loaded and the search for one need. Shared by the
// resolver's files alone.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "elf/library_resolver.h"

// Needs and files one resolve may go through before the object is taken for
// damage: a real load goes through a few thousand at most.
constexpr std::size_t kStepLimit = 30000;
// Bytes the files read for one resolve may hold before it is refused, and
// those kept from earlier resolves before they are forgotten (read again
// when needed): a scan's memory stays bounded however many files it meets.
constexpr std::size_t kHeldLimit = 24u << 20;
constexpr std::size_t kKeptLimit = 8u << 20;

// Why a file of another class is not for this machine, in words for people.
std::string class_words(unsigned char elf_class);

// A DT_RUNPATH, even an empty one, makes the loader skip every DT_RPATH for
// the needs of its object.
inline bool rpath_inherits(const ElfObject& object) {
  return !object.runpath;
}

// What the loader makes of one file it tries, found once per path.
struct LibraryResolver::Candidate {
  enum Kind {
    kAbsent,        // not there: the search goes on
    kOtherClass,    // another class: skipped, the search goes on
    kOtherMachine,  // another machine: skipped as well, but the loader names no class
    kFatal,         // there but not loadable: the load fails
    kGood,
  } kind = kAbsent;
  LoadProblem problem = LoadProblem::kNone;  // as the object of a check
  std::string words;                         // the loader's words after "path: "
  int error = 0;                             // why it could not be opened
  std::shared_ptr<const ElfObject> object;
  dev_t dev = 0;
  ino_t ino = 0;
  // Its search lists, expanded against its own $ORIGIN when first needed.
  std::optional<std::vector<std::string>> rpath_dirs, runpath_dirs;

  // The loader's verdict on a file it could not open (`why`, an errno value).
  void open_fail(int why);
  // Its verdict on the file header: true when it goes on to read the object.
  bool header_judge(const ElfHeader& header);
  // The object read for its load; throws ElfReadError as elf_object_read.
  void object_read(const ElfBytes& bytes);
  // Its verdict on a file whose header or object could not be read.
  void read_fail(const ElfReadError& e, const ElfBytes& bytes);
};

// One object of the load.
struct LibraryResolver::Loaded {
  std::string realname;
  std::vector<std::string> names;  // the names it was reached by
  std::shared_ptr<const ElfObject> object;
  dev_t dev = 0;
  ino_t ino = 0;
  Candidate* file = nullptr;  // its file as tried, when this resolve read it
  std::string origin;
  int loader = -1;  // the object whose need brought it in
  bool from_host = false;
  // Its search lists, expanded once, when it has no file of this resolve.
  std::optional<std::vector<std::string>> rpath_dirs, runpath_dirs;
};

// One resolve: the objects loaded so far, found by name and by file, and
// those of the host, found the same way.
struct LibraryResolver::Load {
  const HostLoad* host = nullptr;
  Resolution result;
  std::vector<Loaded> loaded;
  std::optional<Loaded> rtld;  // the loader itself, until a need reaches it
  std::unordered_map<std::string, std::size_t> by_name;  // the first object reached by a name
  std::unordered_set<std::string> sonames;
  std::map<std::pair<dev_t, ino_t>, std::size_t> by_file;
  std::unordered_map<std::string, std::size_t> host_by_name;  // by name or SONAME
  std::map<std::pair<dev_t, ino_t>, std::size_t> host_by_file;
  std::vector<std::string> ld_library_dirs;
  std::vector<std::string> host_rpath_dirs;
  std::size_t steps = 0;  // needs and files gone through

  // Counts one more need or file; throws ElfReadError of kind kOverBudget
  // past kStepLimit.
  void step_take();
};

// The search for one need.
struct LibraryResolver::Search {
  std::string realname;
  Candidate* found = nullptr;
  bool other_class = false;
  bool tried_any = false;
  std::string unusual;  // the last reason other than absence a file could not be opened
};
