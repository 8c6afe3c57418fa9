#include "hostaudit/host_symbols.h"

#include <map>
#include <vector>

#include "elf/loader_host.h"
#include "elf/symbol_table.h"

namespace {

bool named(const LoadedObject& object, const std::string& name) {
  for (const std::string& known : object.names)
    if (known == name) return true;
  return object.object->soname && *object.object->soname == name;
}

// The symbols of the objects, each read once.
class Tables {
 public:
  // Throws ElfReadError when the object's tables cannot be read.
  const SymbolTable& of(const LoadedObject& object) {
    auto known = tables_.find(object.path);
    if (known != tables_.end()) return *known->second;
    int error = 0;
    const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(object.path, error);
    if (!bytes) throw ElfReadError(object.path + ": cannot be opened again");
    auto table = std::make_unique<const SymbolTable>(*bytes, *object.object, object.path);
    return *tables_.emplace(object.path, std::move(table)).first->second;
  }

 private:
  std::map<std::string, std::unique_ptr<const SymbolTable>> tables_;
};

}  // namespace

HostSymbols::HostSymbols(std::string executable, std::optional<std::string> ld_library_path)
    : executable_(std::move(executable)),
      resolver_(loader_host_detect(), std::move(ld_library_path)) {}

HostSymbols::~HostSymbols() = default;

const HostLoad* HostSymbols::host() {
  if (!host_read_) {
    host_read_ = true;
    Resolution problem;
    HostLoad load = resolver_.host_load(executable_, problem);
    // A host that cannot load itself has no process to judge in.
    if (problem.problem == LoadProblem::kNone && !load.objects.empty()) host_ = std::move(load);
  }
  return host_ ? &*host_ : nullptr;
}

std::string HostSymbols::host_library(const std::string& name) {
  const HostLoad* load = host();
  if (load == nullptr) return "";
  for (std::size_t i = 1; i < load->objects.size(); ++i)
    if (named(load->objects[i], name)) return load->objects[i].path;
  return "";
}

bool HostSymbols::binds(const std::string& path) {
  const HostLoad* load = host();
  if (load == nullptr) return false;
  try {
    const Resolution r = resolver_.resolve(path, load);
    if (r.problem != LoadProblem::kNone || r.objects.empty()) return false;
    // The global scope first (the executable, then its libraries), then the
    // library's own load; an object of both is looked up where it comes first.
    std::vector<const LoadedObject*> scope;
    for (const LoadedObject& object : load->objects) scope.push_back(&object);
    for (const LoadedObject& object : r.objects) scope.push_back(&object);
    Tables tables;
    // Many objects need the same names: each is looked up once.
    std::map<std::string, bool> bound;
    for (const LoadedObject& object : r.objects) {
      const SymbolTable& table = tables.of(object);
      for (const UndefinedSymbol& u : table.undefined()) {
        if (u.weak) continue;  // a weak reference never fails the load
        const SymbolVersion* version = u.version ? &table.versions()[u.version] : nullptr;
        std::string key(u.name);
        if (version) key += '\0' + version->name + '\0' + version->file;
        auto known = bound.find(key);
        if (known == bound.end()) {
          const std::uint32_t hash = symbol_gnu_hash(u.name);
          SymbolMatch match = SymbolMatch::kAbsent;
          for (const LoadedObject* candidate : scope) {
            const bool named_file =
                version && !version->file.empty() && named(*candidate, version->file);
            match = tables.of(*candidate).lookup(u.name, hash, version, named_file);
            if (match != SymbolMatch::kAbsent) break;
          }
          known = bound.emplace(std::move(key), match == SymbolMatch::kFound).first;
        }
        if (!known->second) return false;
      }
    }
  } catch (const std::exception&) {
    return false;  // what cannot be read cannot be said to bind
  }
  return true;
}
