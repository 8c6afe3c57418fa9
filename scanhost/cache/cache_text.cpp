#include "scanhost/cache/cache_text.h"

#include <stdexcept>

#include "common/path_bytes.h"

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
    if (!path || text_is_utf8(*path)) return std::nullopt;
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
    if (!bundle || entries.count(*bundle)) {
      problem = "a damaged entry";
      return {};
    }
    CacheEntry entry;
    entry.fingerprint = std::move(item["fingerprint"]);
    entry.kill_after = item["kill_after"].get<double>();
    entry.memory_limit = item["memory_limit"].get<std::uint64_t>();
    entry.line = std::move(item["line"]);
    entries[*bundle] = std::move(entry);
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
  if (version == doc.end() || !version->is_number_integer() || *version != kCacheVersion) {
    file.problem = "format version " +
                   (version == doc.end() ? std::string("missing") : version->dump()) + ", not " +
                   std::to_string(kCacheVersion);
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
    for (const auto& earlier : file.sets)
      seen = seen || (whole && earlier.context == set["context"]);
    if (!whole || seen) {
      file.problem = "a damaged entry";
      file.sets.clear();
      return;
    }
    CacheSet taken;
    taken.context = std::move(set["context"]);
    taken.entries = entries_take(set["bundles"], file.problem);
    if (!file.problem.empty()) {
      file.sets.clear();
      return;
    }
    file.sets.push_back(std::move(taken));
  }
}

Json entries_json(const CacheEntries& entries) {
  Json bundles = Json::array();
  for (const auto& [bundle, entry] : entries) {
    Json item;
    if (text_is_utf8(bundle)) {
      item["bundle"] = bundle;
    } else {
      item["bundle_path"] = path_percent_encode(bundle);
    }
    item["fingerprint"] = entry.fingerprint;
    item["kill_after"] = entry.kill_after;
    item["memory_limit"] = entry.memory_limit;
    item["line"] = entry.line;
    bundles.push_back(std::move(item));
  }
  return bundles;
}

}  // namespace

CacheFile cache_parse(const std::string& text) {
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

std::string cache_text(const std::vector<CacheSet>& sets) {
  Json doc = {{"format", kFormat}, {"version", kCacheVersion}};
  Json& list = doc["sets"] = Json::array();
  for (const auto& set : sets) {
    list.push_back({{"context", set.context}, {"bundles", entries_json(set.entries)}});
  }
  // Lines were printed with the same replacement, so they read back as printed.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}
