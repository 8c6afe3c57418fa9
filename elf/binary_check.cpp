#include "elf/binary_check.h"

#include "elf/mapped_image.h"

#include <elf.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <set>
#include <string_view>
#include <unordered_map>

namespace {

// The static TLS the loader keeps for libraries opened after the start (its
// default surplus) and the largest alignment it can give them there.
constexpr std::uint64_t kStaticTlsSurplus = 1664;
constexpr std::uint64_t kStaticTlsAlign = 64;

// The symbol tables one check may hold, and those kept for later checks.
constexpr std::uint64_t kCheckHeld = 40 << 20;
constexpr std::uint64_t kKeptHeld = 16 << 20;
// Hash chain steps one check may take: some tens of milliseconds for the
// largest real loads, a second at most whatever the tables claim.
constexpr std::uint64_t kLookupSteps = 20'000'000;

constexpr char kLoaderCrash[] = ": the loader would crash on it: ";

constexpr char kExecutableStack[] =
    ": needs an executable stack: glibc 2.41 and later refuse it, and earlier ones make every "
    "stack of the host executable";

std::uint32_t cpu_isa_of(const LoaderHost& machine) {
  std::uint32_t isa = GNU_PROPERTY_X86_ISA_1_BASELINE;
  for (const std::string& level : machine.hwcaps_subdirs) {
    if (level == "x86-64-v2") isa |= GNU_PROPERTY_X86_ISA_1_V2;
    if (level == "x86-64-v3") isa |= GNU_PROPERTY_X86_ISA_1_V3;
    if (level == "x86-64-v4") isa |= GNU_PROPERTY_X86_ISA_1_V4;
  }
  return isa;
}

bool named(const LoadedObject& object, const std::string& name) {
  for (const std::string& known : object.names)
    if (known == name) return true;
  return object.object->soname && *object.object->soname == name;
}

// Whether `path` is a library of the system: in one of the loader's default
// folders or their hardware subfolders, or the loader itself.
bool system_library(const LoaderHost& machine, const std::string& path) {
  if (path == "/lib64/ld-linux-x86-64.so.2") return true;
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  for (const std::string& dir : machine.default_dirs) {
    if (folder == dir || folder.compare(0, dir.size() + 13, dir + "glibc-hwcaps/") == 0)
      return true;
    for (const std::string& sub : machine.legacy_subdirs)
      if (!sub.empty() && folder == dir + sub) return true;
  }
  return false;
}

// The series a version belongs to: its text up to the first digit ("GLIBC_").
std::string series_of(const std::string& version) {
  return version.substr(0, version.find_first_of("0123456789"));
}

}  // namespace

BinaryChecker::BinaryChecker(LibraryResolver& resolver, const LoaderHost& machine,
                             const std::optional<std::string>& host_executable)
    : resolver_(resolver),
      machine_(machine),
      cpu_isa_(cpu_isa_of(machine)),
      system_("/etc/ld.so.cache", machine) {
  if (!host_executable) {
    host_ = resolver_.model_host_load();
    host_tables_read();
    return;
  }
  Resolution problem;
  host_ = resolver_.host_load(*host_executable, problem);
  if (problem.problem != LoadProblem::kNone) host_problem_ = problem.detail;
  host_tables_read();
}

const SymbolTable& BinaryChecker::table(const LoadedObject& object) {
  auto known = facts_.find(object.path);
  if (known == facts_.end()) {
    // Made whole before it is kept: a failure of any other kind (memory)
    // leaves nothing behind, and the next check reads the file again.
    ObjectFacts f;
    try {
      int error = 0;
      const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(object.path, error);
      if (!bytes) throw ElfReadError("cannot be opened again");
      f.table = std::make_shared<const SymbolTable>(*bytes, *object.object, object.path);
      if (f.table->held() > kCheckHeld - std::min(kCheckHeld, check_held_))
        throw ElfReadError("its load holds more symbol tables than a check may (" +
                               std::to_string(kCheckHeld >> 20) + " MiB)",
                           ElfReadError::kOverBudget);
      check_held_ += f.table->held();
      held_ += f.table->held();
    } catch (const ElfReadError& e) {
      f.table.reset();
      f.error = e.what();
      f.over_budget = e.kind == ElfReadError::kOverBudget;
    }
    known = facts_.emplace(object.path, std::move(f)).first;
  }
  const ObjectFacts& f = known->second;
  if (f.over_budget) throw ElfReadError(object.path + ": " + f.error, ElfReadError::kOverBudget);
  if (!f.table) throw ElfReadError(object.path + ": " + f.error);
  return *f.table;
}

std::string BinaryChecker::versions_note(const Resolution& r) const {
  const std::string& version = r.missing_version;
  const std::string series = series_of(version);
  std::string newest;
  std::vector<std::string> all;
  for (const ElfVersionDefinition& definition : r.version_library->version_definitions) {
    if (definition.base) continue;
    all.push_back(definition.name);
    if (!series.empty() && series_of(definition.name) == series &&
        (newest.empty() || strverscmp(definition.name.c_str(), newest.c_str()) > 0))
      newest = definition.name;
  }
  bool system = false;
  for (const std::string& dir : machine_.default_dirs)
    system = system || r.version_library_path.compare(0, dir.size(), dir) == 0;
  std::string text =
      version + " needed; " +
      (system ? "this system's " + r.missing_library : "the " + r.missing_library + " found") +
      " has ";
  if (!newest.empty()) return text + "up to " + newest;
  if (all.empty()) return text + "no versions";
  constexpr std::size_t kShown = 6;
  for (std::size_t i = 0; i < all.size() && i < kShown; ++i) text += (i ? ", " : "") + all[i];
  return text + (all.size() > kShown ? ", ..." : "");
}

BinaryCheck BinaryChecker::check(const std::string& path,
                                 const std::vector<std::string>& entry_points) {
  std::string key = path;
  for (const std::string& entry : entry_points) key += '\0' + entry;
  auto known = verdicts_.find(key);
  if (known != verdicts_.end()) return known->second;
  if (held_ > kKeptHeld) {
    for (auto f = facts_.begin(); f != facts_.end();)
      f = f->second.host ? std::next(f) : facts_.erase(f);
    held_ = host_held_;
  }
  check_held_ = 0;
  budget_.steps = kLookupSteps;
  BinaryCheck verdict;
  try {
    verdict = judge(path, entry_points);
  } catch (const std::exception& e) {
    verdict = BinaryCheck();
    const auto* error = dynamic_cast<const ElfReadError*>(&e);
    if (error && error->kind == ElfReadError::kOverBudget) {
      verdict.problem = LoadProblem::kOverBudget;
      verdict.detail = std::string(e.what()).rfind('/', 0) == 0 ? e.what() : path + ": " + e.what();
    } else {
      verdict.problem = LoadProblem::kUnreadable;
      verdict.detail = path + ": the check failed: " + e.what();
    }
  } catch (...) {
    verdict = BinaryCheck();
    verdict.problem = LoadProblem::kUnreadable;
    verdict.detail = path + ": the check failed";
  }
  if (!host_.executable.empty()) {
    if (verdict.problem != LoadProblem::kNone)
      verdict.detail += " (in the process of " + host_.executable + ")";
    if (!host_problem_.empty())
      verdict.warnings.insert(
          verdict.warnings.begin(),
          "the host " + host_.executable + " cannot load itself: " + host_problem_);
  }
  return verdicts_.emplace(key, verdict).first->second;
}

// The library and what it brings, as the loader goes through them: every
// step either passes or is the reason the open fails.
BinaryCheck BinaryChecker::judge(const std::string& path,
                                 const std::vector<std::string>& entry_points) {
  const Resolution r = resolver_.resolve(path, &host_);
  if (r.problem != LoadProblem::kNone) return resolution_refused(r);
  BinaryCheck out;
  const auto refused = [&out](Refusal refusal) {
    out.problem = refusal.problem;
    out.detail = std::move(refusal.detail);
    return out;
  };
  std::vector<const ElfSegmentFacts*> segments;
  if (auto refusal = segments_read(r, segments)) return refused(std::move(*refusal));
  out.warnings = stack_warnings(r, segments);
  if (auto refusal = cpu_level_check(r, segments)) return refused(std::move(*refusal));
  std::vector<bool> static_tls;
  if (auto refusal = references_bind(r, segments, static_tls, out.warnings))
    return refused(std::move(*refusal));
  if (auto refusal = static_tls_check(r, segments, static_tls))
    return refused(std::move(*refusal));
  if (auto refusal = relro_check(r, segments)) return refused(std::move(*refusal));
  if (auto refusal = entry_point_find(path, r, entry_points)) return refused(std::move(*refusal));
  return out;
}

// The resolver's verdict: a library or version missing, another machine.
BinaryCheck BinaryChecker::resolution_refused(const Resolution& r) const {
  BinaryCheck out;
  out.problem = r.problem;
  out.detail = r.detail;
  if (r.problem == LoadProblem::kMissingLibrary) out.missing_library = r.missing_library;
  if (r.problem == LoadProblem::kMissingVersion) {
    out.missing_library = r.missing_library;
    out.missing_version = r.missing_version;
    out.detail += ". " + versions_note(r);
  }
  return out;
}

// The segment facts of every object of the load, in its order.
std::optional<BinaryChecker::Refusal> BinaryChecker::segments_read(
    const Resolution& r, std::vector<const ElfSegmentFacts*>& segments) {
  for (const LoadedObject& object : r.objects) {
    if (!object.object->segments_error.empty())
      return Refusal{LoadProblem::kUnreadable,
                     object.path + ": " + object.object->segments_error};
    if (!object.from_host) {
      const ElfSegmentFacts& s = object.object->segments;
      if (!s.map_refusal.empty())
        return Refusal{LoadProblem::kUnreadable, object.path + ": " + s.map_refusal};
      if (object.object->header.type != ET_DYN)
        return Refusal{LoadProblem::kNotElf, object.path + ": cannot dynamically load executable"};
      if (!s.loader_fault.empty())
        return Refusal{LoadProblem::kLoaderCrash, object.path + kLoaderCrash + s.loader_fault};
      if (object.object->flags_1 & DF_1_PIE)
        return Refusal{LoadProblem::kNotElf,
                       object.path + ": cannot dynamically load position-independent executable"};
      if (object.object->flags_1 & DF_1_NOOPEN)
        return Refusal{LoadProblem::kUnreadable,
                       object.path + ": shared object cannot be dlopen()ed"};
    }
    segments.push_back(&object.object->segments);
  }
  return std::nullopt;
}

// Objects the open loads that ask for an executable stack.
std::vector<std::string> BinaryChecker::stack_warnings(
    const Resolution& r, const std::vector<const ElfSegmentFacts*>& segments) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < r.objects.size(); ++i) {
    if (r.objects[i].from_host) continue;
    const ElfSegmentFacts& s = *segments[i];
    if (!s.stack_header || s.stack_executable)
      warnings.push_back(r.objects[i].path + kExecutableStack);
  }
  return warnings;
}

// An object the open loads that needs a processor level this one lacks.
std::optional<BinaryChecker::Refusal> BinaryChecker::cpu_level_check(
    const Resolution& r, const std::vector<const ElfSegmentFacts*>& segments) const {
  for (std::size_t i = 0; i < r.objects.size(); ++i) {
    if (r.objects[i].from_host) continue;
    const std::uint32_t needed = segments[i]->isa_needed;
    if ((needed & cpu_isa_) != needed)
      return Refusal{LoadProblem::kCpuLevel,
                     r.objects[i].path + ": CPU ISA level is lower than required"};
  }
  return std::nullopt;
}

// The system's libraries are built and upgraded together: the references of
// one whose needs are all met by the system's libraries bind in any load that
// holds them, and are left unbound to keep the check cheap. Those of the
// library, of what it brings and of system libraries that meet one of its
// libraries are bound.
std::vector<bool> BinaryChecker::trusted_objects(const Resolution& r) const {
  std::vector<bool> trusted(r.objects.size());
  for (std::size_t i = 1; i < r.objects.size(); ++i)
    trusted[i] = r.objects[i].from_host || system_library(machine_, r.objects[i].path);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 1; i < r.objects.size(); ++i) {
      if (!trusted[i] || r.objects[i].from_host) continue;
      for (const std::string& need : r.objects[i].object->needed) {
        for (std::size_t j = 0; j < r.objects.size(); ++j)
          if (!trusted[j] && named(r.objects[j], need)) {
            trusted[i] = false;
            changed = true;
          }
        if (!trusted[i]) break;
      }
    }
  }
  return trusted;
}

// The words after an unversioned reference that nothing loaded defines:
// where this system keeps it, outside the load.
std::string BinaryChecker::undefined_note(const Resolution& r, std::string_view name) {
  std::vector<std::string> loaded;
  for (const LoadedObject& object : host_.objects) loaded.push_back(object.path);
  for (const LoadedObject& object : r.objects) loaded.push_back(object.path);
  return undefined_symbol_note(system_.find(std::string(name), loaded));
}

// Binds every reference of the objects the open loads, as RTLD_NOW does, in
// the lookup scope: the host's global scope, then the library's own load in
// breadth-first order. Marks in `static_tls` the objects whose thread-local
// blocks go to static TLS. A reference that only a library of the host
// outside the load defines binds, and is a warning: another host may not
// have that library loaded.
std::optional<BinaryChecker::Refusal> BinaryChecker::references_bind(
    const Resolution& r, const std::vector<const ElfSegmentFacts*>& segments,
    std::vector<bool>& static_tls, std::vector<std::string>& warnings) {
  struct ScopeEntry {
    const LoadedObject* object;
    int local;  // index in the library's load, -1 for the host's objects
  };
  std::vector<ScopeEntry> scope;
  for (const LoadedObject& object : host_.objects) scope.push_back({&object, -1});
  for (std::size_t i = 0; i < r.objects.size(); ++i)
    scope.push_back({&r.objects[i], static_cast<int>(i)});
  // The files of the library's own load: a host object among them is one it names.
  std::set<std::string> in_load;
  for (const LoadedObject& object : r.objects) in_load.insert(object.path);

  struct Bound {
    SymbolMatch match = SymbolMatch::kAbsent;
    int local = -1;                    // where it was found in the library's load
    const LoadedObject* at = nullptr;  // where the loader stops or crashes
    std::string why;                   // why it crashes
    bool host_only = false;            // found only in a library of the host outside the load
  };
  // A reference by its name and version, as views into the tables.
  struct Key {
    std::string_view name, version, file;
    bool operator==(const Key& o) const {
      return name == o.name && version == o.version && file == o.file;
    }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      const std::hash<std::string_view> h;
      return h(k.name) ^ (h(k.version) * 31) ^ (h(k.file) * 131);
    }
  };
  std::unordered_map<Key, Bound, KeyHash> bound;
  // The names each object takes from each such library, in the order met.
  struct Reliance {
    std::string referrer, library;
    std::vector<std::string> names;
  };
  std::vector<Reliance> reliances;
  const std::vector<bool> trusted = trusted_objects(r);
  static_tls.assign(r.objects.size(), false);
  // Dependencies are relocated before the objects that need them.
  try {
    for (std::size_t i = r.objects.size(); i-- > 0;) {
      if (r.objects[i].from_host) continue;
      if (segments[i]->static_tls && segments[i]->tls_size > 0) static_tls[i] = true;
      if (trusted[i]) continue;
      const SymbolTable& table = this->table(r.objects[i]);
      if (table.static_tls_self()) static_tls[i] = true;
      const std::string& referrer = r.objects[i].path;
      if (!table.fault().empty())
        return Refusal{LoadProblem::kLoaderCrash, referrer + kLoaderCrash + table.fault()};
      for (const UndefinedSymbol& u : table.undefined()) {
        if (!u.name_fault.empty())
          return Refusal{LoadProblem::kLoaderCrash, referrer + kLoaderCrash + u.name_fault};
        const SymbolVersion* version = u.version ? &table.versions()[u.version] : nullptr;
        // A weak reference binds or stays null: it cannot fail the open,
        // unless its version names a file (the loader's consistency check)
        // or it is initial-exec thread-local (static TLS).
        const bool file_named = version && !version->file.empty();
        if (u.weak && !file_named && !u.initial_exec) continue;
        if (u.version_unmatched && !u.weak)
          return Refusal{LoadProblem::kUndefinedSymbol,
                         referrer + ": undefined symbol: " + std::string(u.name) + ", version "};
        if (u.version_unmatched) continue;
        const Key key{u.name, version ? std::string_view(version->name) : std::string_view(),
                      version ? std::string_view(version->file) : std::string_view()};
        auto found = bound.find(key);
        if (found == bound.end()) {
          Bound b;
          budget_.spend(1 + u.name.size() / 64);
          const std::uint32_t hash = symbol_gnu_hash(u.name);
          for (const ScopeEntry& entry : scope) {
            const bool named_file = file_named && named(*entry.object, version->file);
            const SymbolTable& in = this->table(*entry.object);
            b.match = in.lookup(u.name, hash, version, named_file, &budget_);
            if (b.match == SymbolMatch::kAbsent) continue;
            b.local = entry.local;
            b.at = entry.object;
            if (b.match == SymbolMatch::kLoaderCrashes) b.why = in.why();
            break;
          }
          // Bound in a host library the load does not bring: does the load
          // itself define it? The loader never looks, so a table it cannot
          // read here tells nothing, and no warning is made.
          if (b.match == SymbolMatch::kFound && b.local < 0 && in_load.count(b.at->path) == 0) {
            b.host_only = true;
            try {
              for (const ScopeEntry& entry : scope) {
                if (entry.local < 0) continue;
                const bool named_file = file_named && named(*entry.object, version->file);
                if (this->table(*entry.object)
                        .lookup(u.name, hash, version, named_file, &budget_) !=
                    SymbolMatch::kAbsent) {
                  b.host_only = false;
                  break;
                }
              }
            } catch (const ElfReadError& e) {
              if (e.kind == ElfReadError::kOverBudget) throw;
              b.host_only = false;
            }
          }
          found = bound.emplace(key, b).first;
        }
        const Bound& b = found->second;
        if (b.match == SymbolMatch::kLoaderStops)
          return Refusal{LoadProblem::kLoaderCrash,
                         b.at->path + ": no symbol versions, yet " + referrer + " needs " +
                             std::string(u.name) + ", version " + version->name +
                             " from it: the loader stops the whole process (\"Inconsistency "
                             "detected by ld.so\")"};
        if (b.match == SymbolMatch::kLoaderCrashes)
          return Refusal{LoadProblem::kLoaderCrash, b.at->path + kLoaderCrash + "binding " +
                                                        std::string(u.name) + " for " + referrer +
                                                        ", " + b.why};
        if (b.match == SymbolMatch::kAbsent && !u.weak)
          return Refusal{LoadProblem::kUndefinedSymbol,
                         referrer + ": undefined symbol: " + std::string(u.name) +
                             (version ? ", version " + version->name : undefined_note(r, u.name))};
        if (b.host_only && !u.weak) {
          const std::string library = b.at->object->soname
                                          ? *b.at->object->soname
                                          : b.at->path.substr(b.at->path.rfind('/') + 1);
          auto reliance = std::find_if(reliances.begin(), reliances.end(), [&](const Reliance& x) {
            return x.referrer == referrer && x.library == library;
          });
          if (reliance == reliances.end())
            reliance = reliances.insert(reliances.end(), Reliance{referrer, library, {}});
          reliance->names.emplace_back(u.name);
        }
        // An initial-exec reference to another object's variable puts that
        // object's block in static TLS too.
        if (u.initial_exec && b.match == SymbolMatch::kFound && b.local >= 0 &&
            !r.objects[b.local].from_host)
          static_tls[b.local] = true;
      }
    }
  } catch (const ElfReadError& e) {
    if (e.kind == ElfReadError::kOverBudget) throw;
    return Refusal{LoadProblem::kUnreadable, e.what()};
  }
  for (const Reliance& reliance : reliances)
    warnings.push_back(host_reliance_warning(reliance.referrer, reliance.names, reliance.library));
  return std::nullopt;
}

// Whether the blocks put in static TLS fit in what the loader keeps for
// libraries opened after the start, laid out as it lays them out.
std::optional<BinaryChecker::Refusal> BinaryChecker::static_tls_check(
    const Resolution& r, const std::vector<const ElfSegmentFacts*>& segments,
    const std::vector<bool>& static_tls) {
  std::uint64_t used = 0;
  for (std::size_t i = r.objects.size(); i-- > 0;) {
    if (!static_tls[i]) continue;
    const ElfSegmentFacts& s = *segments[i];
    // Without a TLS segment (or with an alignment of 0) the loader divides
    // by that alignment as it places the block.
    if (s.tls_align == 0)
      return Refusal{LoadProblem::kLoaderCrash,
                     r.objects[i].path + kLoaderCrash +
                         "it needs static TLS but has no TLS block alignment, which the loader "
                         "divides by (SIGFPE)"};
    const std::uint64_t align = s.tls_align;
    const std::uint64_t first_byte = s.tls_vaddr & (align - 1);
    // Sizes near 2^64 must not wrap round to a block that fits.
    const bool fits =
        align <= kStaticTlsAlign && s.tls_size <= kStaticTlsSurplus &&
        (used + s.tls_size + first_byte + align - 1) / align * align <= kStaticTlsSurplus;
    if (!fits)
      return Refusal{LoadProblem::kStaticTls,
                     r.objects[i].path + ": cannot allocate memory in static TLS block"};
    if (s.tls_filesz > 0 && !s.tls_image_mapped)
      return Refusal{LoadProblem::kLoaderCrash,
                     r.objects[i].path + kLoaderCrash +
                         "its thread-local initial image lies outside its segments"};
    // Its initial image is then copied into a block of memsz bytes.
    if (s.tls_filesz > s.tls_size)
      return Refusal{LoadProblem::kLoaderCrash,
                     r.objects[i].path + kLoaderCrash +
                         "its thread-local initial image is larger than its block"};
    used = (used + s.tls_size + first_byte + align - 1) / align * align;
  }
  return std::nullopt;
}

// Relocated, each object's PT_GNU_RELRO pages are made read-only: the
// loader's mprotect fails (ENOMEM) where a page of them is not mapped, or
// where the range wraps round.
std::optional<BinaryChecker::Refusal> BinaryChecker::relro_check(
    const Resolution& r, const std::vector<const ElfSegmentFacts*>& segments) {
  constexpr std::uint64_t kPage = 4096;
  for (std::size_t i = r.objects.size(); i-- > 0;) {
    const LoadedObject& object = r.objects[i];
    const ElfSegmentFacts& s = *segments[i];
    if (object.from_host || s.relro_size == 0) continue;
    const std::uint64_t start = s.relro_vaddr & ~(kPage - 1);
    const std::uint64_t end = (s.relro_vaddr + s.relro_size) & ~(kPage - 1);
    if (start == end) continue;
    // From the object's own pages on into the pages above its reservation,
    // mprotect changes them all before it meets a hole: what the process
    // mapped there (the libraries loaded before it) turns read-only.
    const std::vector<LoadSegment>& loads = object.object->loads;
    const std::uint64_t first = loads.empty() ? 0 : loads.front().vaddr & ~(kPage - 1);
    const std::uint64_t top =
        loads.empty() ? 0
                      : first + ((loads.back().vaddr + loads.back().memsz - first + kPage - 1) &
                                 ~(kPage - 1));
    if (start < top && end > top && mapping_spans(loads, start, top))
      return Refusal{LoadProblem::kLoaderCrash,
                     object.path + kLoaderCrash +
                         "its pages to make read-only after relocation run past its mapping, "
                         "over what the process mapped above it"};
    if (end < start || !mapping_spans(loads, start, end))
      return Refusal{LoadProblem::kUnreadable,
                     object.path +
                         ": cannot apply additional memory protection after relocation: Cannot "
                         "allocate memory"};
  }
  return std::nullopt;
}

// Whether the library exports one of the entry points a host looks up, as
// dlsym finds it.
std::optional<BinaryChecker::Refusal> BinaryChecker::entry_point_find(
    const std::string& path, const Resolution& r, const std::vector<std::string>& entry_points) {
  try {
    const SymbolTable& table = this->table(r.objects.front());
    for (const std::string& entry : entry_points) {
      const SymbolMatch match =
          table.lookup(entry, symbol_gnu_hash(entry), nullptr, false, &budget_, true);
      if (match == SymbolMatch::kFound) return std::nullopt;
      if (match == SymbolMatch::kLoaderCrashes)
        return Refusal{LoadProblem::kLoaderCrash,
                       path + kLoaderCrash + "looking up " + entry + ", " + table.why()};
    }
  } catch (const ElfReadError& e) {
    if (e.kind == ElfReadError::kOverBudget) throw;
    return Refusal{LoadProblem::kUnreadable, e.what()};
  }
  // What dlsym says when the function is not there.
  return Refusal{LoadProblem::kNoEntryPoint,
                 path + ": undefined symbol: " + (entry_points.empty() ? "" : entry_points[0])};
}

void BinaryChecker::host_tables_read() {
  // A host that cannot load itself fails every check before any binding.
  if (!host_problem_.empty()) return;
  for (const LoadedObject& object : host_.objects) {
    // What cannot be read is left for the check that needs it to say so.
    try {
      table(object);
    } catch (const std::exception&) {
    }
    const auto kept = facts_.find(object.path);
    if (kept != facts_.end()) kept->second.host = true;
  }
  host_held_ = held_;
  check_held_ = 0;
}

std::vector<std::string> BinaryChecker::host_files() const {
  std::vector<std::string> files;
  if (host_.executable.empty() || !host_problem_.empty()) return files;
  for (const LoadedObject& object : host_.objects) files.push_back(object.path);
  return files;
}
