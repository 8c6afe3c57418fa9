#include "elf/system_symbols.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "elf/ld_cache.h"

namespace {

// Names one run searches for: a scan meets a few; a bundle of thousands of
// libraries, each lacking another name, is not searched for each.
constexpr std::size_t kSearchLimit = 64;
// Names a warning lists before it counts the rest.
constexpr std::size_t kNamesShown = 3;

std::string library_of(const SystemDefinition& definition) {
  return definition.version.rfind("GLIBC_", 0) == 0 ? "glibc" : definition.library;
}

}  // namespace

struct SystemSymbols::Library {
  std::string name;
  std::string path;
  std::shared_ptr<const ElfObject> object;  // read at the first search
  bool unreadable = false;
};

SystemSymbols::SystemSymbols(std::string cache_path, const LoaderHost& machine)
    : cache_path_(std::move(cache_path)), machine_(machine) {}

SystemSymbols::~SystemSymbols() = default;

// Each name of the cache once, at the path the loader takes for it: those
// in the system's own folders first (another package's copy of an interface,
// as a vendor's toolkit brings, is not what a host links), each part by name.
void SystemSymbols::libraries_list() {
  listed_ = true;
  const std::optional<LdCache> cache = ld_cache_read(cache_path_);
  if (!cache) return;
  // Each name's entries apart, so that a large cache costs no more than its sort.
  std::map<std::string_view, LdCache> by_name;
  for (const LdCacheEntry& entry : cache->entries) {
    LdCache& entries = by_name[entry.name];
    entries.image = cache->image;
    entries.entries.push_back(entry);
  }
  std::vector<Library> others;
  for (const auto& [name, entries] : by_name) {
    std::optional<std::string> path = ld_cache_lookup(entries, name, machine_.hwcaps_subdirs);
    if (!path) continue;
    bool system = false;
    for (const std::string& dir : machine_.default_dirs)
      system = system || path->compare(0, dir.size(), dir) == 0;
    (system ? libraries_ : others).push_back({std::string(name), std::move(*path), nullptr, false});
  }
  for (Library& library : others) libraries_.push_back(std::move(library));
}

const std::vector<SystemDefinition>& SystemSymbols::definitions(const std::string& name) {
  std::vector<SystemDefinition> found;
  for (Library& library : libraries_) {
    if (library.unreadable) continue;
    try {
      int error = 0;
      const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(library.path, error);
      if (!bytes) throw ElfReadError("cannot be opened");
      if (!library.object) {
        ElfObject object = elf_object_read(*bytes);
        if (!elf_header_native(object.header)) throw ElfReadError("not for this machine");
        library.object = std::make_shared<const ElfObject>(std::move(object));
      }
      std::uint16_t index = 0;
      const ElfDefinition how = elf_symbol_definition(*bytes, *library.object, name, &index);
      if (how == ElfDefinition::kNone) continue;
      SystemDefinition definition{library.name, library.path, how == ElfDefinition::kHiddenVersion,
                                  ""};
      for (const ElfVersionDefinition& version : library.object->version_definitions)
        if ((version.index & kVersymIndex) == index && definition.compatibility)
          definition.version = version.name;
      found.push_back(std::move(definition));
    } catch (const ElfReadError&) {
      // A library whose tables cannot be read is left out of this search and the next.
      library.unreadable = true;
      library.object.reset();
    }
  }
  return answers_.emplace(name, std::move(found)).first->second;
}

std::optional<SystemDefinition> SystemSymbols::find(const std::string& name,
                                                    const std::vector<std::string>& loaded) {
  const auto known = answers_.find(name);
  if (known == answers_.end() && answers_.size() >= kSearchLimit) return std::nullopt;
  if (!listed_) libraries_list();
  const std::vector<SystemDefinition>& all =
      known != answers_.end() ? known->second : definitions(name);
  const SystemDefinition* hidden = nullptr;
  for (const SystemDefinition& definition : all) {
    if (std::find(loaded.begin(), loaded.end(), definition.path) != loaded.end() &&
        !definition.compatibility)
      continue;
    if (!definition.compatibility) return definition;
    if (!hidden) hidden = &definition;
  }
  if (hidden) return *hidden;
  return std::nullopt;
}

std::string undefined_symbol_note(const std::optional<SystemDefinition>& definition) {
  if (!definition) return "";
  if (definition->compatibility)
    return " (this system's " + definition->library +
           " keeps it only for programs built against an older " + library_of(*definition) + ")";
  return " (" + definition->library +
         " on this system defines it, but the plug-in does not name that library: it loads only "
         "in a host that has loaded it)";
}

std::string host_reliance_warning(const std::string& referrer,
                                  const std::vector<std::string>& names,
                                  const std::string& library) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // "a", "a and b", "a, b, c and d", "a, b, c and 2 more".
  const std::size_t shown = sorted.size() > kNamesShown + 1 ? kNamesShown : sorted.size();
  std::string listed;
  for (std::size_t i = 0; i < shown; ++i)
    listed += (i == 0 ? "" : i + 1 == sorted.size() ? " and " : ", ") + sorted[i];
  if (shown < sorted.size()) listed += " and " + std::to_string(sorted.size() - shown) + " more";
  return referrer + ": relies on its host for " + listed + " (" + library +
         "), which it does not name";
}
