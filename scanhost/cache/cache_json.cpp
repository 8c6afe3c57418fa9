#include "scanhost/cache/cache_json.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/paths.h"
#include "common/utf8.h"
#include "scanhost/cache/fingerprint.h"
#include "scanhost/cache/scan_cache.h"

namespace {

using Json = nlohmann::ordered_json;

const char kFormat[] = "scanhost cache";

// How every cache file this program writes begins: a text that does not
// parse but begins so is a damaged cache, not another program's file.
const char kOpening[] = "{\"format\":\"scanhost cache\"";

// A cache nests a few levels above the reports, which nest four; anything
// far deeper is not ours and would only cost stack when printed.
constexpr int kMaxDepth = 32;

struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("too deep") {}
};

// The bundle an entry of the file is for: "bundle", or "bundle_path", the
// exact form of a path that is not UTF-8, whose line carries the same.
std::optional<std::string> entry_bundle(const Json& item) {
  const Json& line = item.at("line");
  const auto exact = item.find("bundle_path");
  if (exact != item.end()) {
    if (!exact->is_string()) return std::nullopt;
    auto path = path_percent_decode(exact->get<std::string>());
    if (!path || utf8_valid(*path)) return std::nullopt;
    const auto line_exact = line.find("bundle_path");
    if (line_exact == line.end() || *line_exact != *exact) return std::nullopt;
    return path;
  }
  const auto bundle = item.find("bundle");
  if (bundle == item.end() || !bundle->is_string()) return std::nullopt;
  const auto line_bundle = line.find("bundle");
  if (line_bundle == line.end() || *line_bundle != *bundle) return std::nullopt;
  return bundle->get<std::string>();
}

// The bytes that path_exact_text made a text from.
std::optional<std::string> exact_bytes(const Json& text) {
  if (!text.is_string()) return std::nullopt;
  const std::string& value = text.get_ref<const std::string&>();
  if (value.find('%') == std::string::npos) return value;
  return path_percent_decode(value);
}

// A file's numbers as written: [name, size, modification, change, inode].
std::optional<FingerprintFile> file_numbers(const Json& item) {
  if (!item.is_array() || item.size() != 5) return std::nullopt;
  for (std::size_t i = 1; i < 5; ++i) {
    if (!item[i].is_number_integer()) return std::nullopt;
  }
  const auto name = exact_bytes(item[0]);
  if (!name || name->find('\0') != std::string::npos) return std::nullopt;
  FingerprintFile file;
  file.name = *name;
  file.size = item[1].get<std::int64_t>();
  file.mtime = item[2].get<std::int64_t>();
  file.ctime = item[3].get<std::int64_t>();
  file.ino = item[4].get<std::uint64_t>();
  return file;
}

// A folder's fingerprint as written: {"path", "dev", "ino", "files"}.
std::optional<std::string> folder_value(const Json& print) {
  if (!print.is_object()) return std::nullopt;
  const auto path = print.find("path"), dev = print.find("dev"), ino = print.find("ino"),
             files = print.find("files");
  if (path == print.end() || dev == print.end() || ino == print.end() || files == print.end() ||
      !dev->is_number_unsigned() || !ino->is_number_unsigned() || !files->is_array()) {
    return std::nullopt;
  }
  const auto real = exact_bytes(*path);
  if (!real || real->find('\0') != std::string::npos) return std::nullopt;
  std::vector<FingerprintFile> list;
  for (const Json& item : *files) {
    auto file = file_numbers(item);
    if (!file) return std::nullopt;
    list.push_back(std::move(*file));
  }
  std::sort(list.begin(), list.end(),
            [](const FingerprintFile& a, const FingerprintFile& b) { return a.name < b.name; });
  return fingerprint_folder_value(*real, dev->get<std::uint64_t>(), ino->get<std::uint64_t>(),
                                  list);
}

// A part of a context as it is written now: a fingerprint as text; an
// unreadable part, or anything else, as it was.
Json context_part(const Json& part, bool folder) {
  if (folder) {
    const auto value = folder_value(part);
    return value ? Json(fingerprint_hex(*value)) : part;
  }
  const auto file = file_numbers(part);
  return file ? Json(fingerprint_hex(fingerprint_file_value(*file))) : part;
}

// The context in the form this release writes: fingerprints as text.
std::string context_text(const Json& context) {
  if (!context.is_object()) return context.dump();
  Json now = context;
  for (const char* file : {"scanhost", "scanner", "ld_cache"}) {
    if (now.contains(file)) now[file] = context_part(now[file], false);
  }
  if (now.contains("specs") && now["specs"].is_array()) {
    for (auto& spec : now["specs"]) spec = context_part(spec, true);
  }
  return now.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The entries of one set. Empty `problem` on success.
CacheEntries entries_take(Json& bundles, std::string& problem) {
  CacheEntries entries;
  for (Json& item : bundles) {
    const bool whole = item.is_object() && item.contains("fingerprint") &&
                       item["fingerprint"].is_object() && item.contains("kill_after") &&
                       item["kill_after"].is_number() && item.contains("memory_limit") &&
                       item["memory_limit"].is_number_unsigned() && item.contains("line") &&
                       item["line"].is_object() && item["line"].contains("ending") &&
                       item["line"]["ending"].is_string();
    const auto bundle = whole ? entry_bundle(item) : std::nullopt;
    const auto print = whole ? folder_value(item["fingerprint"]) : std::nullopt;
    if (!bundle || !print || entries.count(*bundle)) {
      problem = "a damaged entry";
      return {};
    }
    CacheEntry entry;
    entry.fingerprint = *print;
    entry.kill_after = item["kill_after"].get<double>();
    entry.memory_limit = item["memory_limit"].get<std::uint64_t>();
    entry.ending = item["line"]["ending"].get<std::string>();
    ScanLine line = scan_line_from_json(item["line"]);
    line.bundle = *bundle;
    // A line that could never be read back is left out, as it would never be served.
    if (cache_entry_line_set(entry, line)) entries[*bundle] = std::move(entry);
  }
  return entries;
}

// Takes the sets out of a parsed file. Empty `file.problem` on success.
void sets_take(Json& doc, CacheFile& file) {
  // Compared, not read as text: a "format" of another type is not ours either.
  const auto format = doc.find("format");
  if (!doc.is_object() || format == doc.end() || *format != kFormat) {
    file.problem = "not a scanhost cache";
    file.foreign = true;
    return;
  }
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || *version != kCacheJsonVersion) {
    file.problem = "format version " +
                   (version == doc.end() ? std::string("missing") : version->dump()) + ", not " +
                   std::to_string(kCacheJsonVersion);
    return;
  }
  const auto sets = doc.find("sets");
  if (sets == doc.end() || !sets->is_array()) {
    file.problem = "not a scanhost cache";
    return;
  }
  for (Json& set : *sets) {
    const bool whole = set.is_object() && set.contains("context") && set.contains("bundles") &&
                       set["bundles"].is_array();
    bool seen = false;
    const std::string context = whole ? context_text(set["context"]) : std::string();
    for (const auto& earlier : file.sets) seen = seen || (whole && earlier.context == context);
    if (!whole || seen) {
      file.problem = "a damaged entry";
      file.sets.clear();
      return;
    }
    CacheSet taken;
    taken.context = context;
    taken.entries = entries_take(set["bundles"], file.problem);
    if (!file.problem.empty()) {
      file.sets.clear();
      return;
    }
    file.sets.push_back(std::move(taken));
  }
}

}  // namespace

CacheFile cache_json_parse(const std::string& text) {
  CacheFile file;
  if (text.empty()) return file;
  Json doc;
  try {
    doc = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) throw TooDeep();
      return true;
    });
  } catch (const std::exception&) {
    file.problem = "not JSON";
    file.foreign = text.compare(0, sizeof kOpening - 1, kOpening) != 0;
    return file;
  }
  sets_take(doc, file);
  return file;
}
