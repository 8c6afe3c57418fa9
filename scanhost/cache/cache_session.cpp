#include "scanhost/cache/cache_session.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/paths.h"
#include "scanhost/cache/cache_place.h"
#include "scanhost/find/bundle_discovery.h"
#include "scanhost/lines/line_facts.h"
#include "scanhost/lines/scan_ending.h"

namespace {

using Json = nlohmann::ordered_json;

// A part that cannot be read still compares: as unreadable, by its path.
Json part_value(const Fingerprint& print, const std::string& path, bool& recent, std::int64_t now) {
  if (!print.complete) return {{"unreadable", path}};
  if (fingerprint_is_recent(print, now)) recent = true;
  return fingerprint_hex(print.value);
}

// The bundles listed, without empty fields.
std::vector<std::string> specs_split(const std::string& list) {
  std::vector<std::string> specs;
  for (auto& field : path_list_split(list)) {
    if (!field.empty()) specs.push_back(std::move(field));
  }
  return specs;
}

// Whether a failure that a limit caused may not happen under this run's
// looser limit: a scan killed at a shorter time, or out of memory under a
// smaller allowance.
bool limit_looser(const CacheEntry& entry, Ending ending, const CacheChoices& choices) {
  if (ending == Ending::kKilled) return choices.kill_after > entry.kill_after;
  if (ending == Ending::kOutOfMemory) {
    if (entry.memory_limit == 0) return false;
    return choices.memory_limit == 0 || choices.memory_limit > entry.memory_limit;
  }
  return false;
}

// The ending an entry's line names; false for a name not known here.
bool entry_ending(const CacheEntry& entry, Ending& ending) {
  const auto known = ending_from_name(entry.ending);
  if (known) ending = *known;
  return known.has_value();
}

}  // namespace

CacheContext cache_context(const std::string& self_exe, const std::string& scanner,
                           const char* specs, const char* lang) {
  CacheContext context;
  const std::int64_t now = fingerprint_now();
  Json spec_prints = Json::array();
  for (const auto& spec : specs_split(specs ? specs : "")) {
    spec_prints.push_back(part_value(fingerprint_folder(spec), spec, context.recent, now));
  }
  context.value = {
      {"scanhost", part_value(fingerprint_file(self_exe), self_exe, context.recent, now)},
      {"scanner", part_value(fingerprint_file(scanner), scanner, context.recent, now)},
      {"specs", std::move(spec_prints)},
      {"lang", lang ? Json(lang) : Json(nullptr)}};
  return context;
}

void cache_context_add_binary_check(CacheContext& context, bool check, const std::string& ld_cache,
                                    const char* library_path) {
  context.value["binary_check"] = check;
  if (!check) return;
  context.value["ld_cache"] =
      part_value(fingerprint_file(ld_cache), ld_cache, context.recent, fingerprint_now());
  context.value["ld_library_path"] = library_path ? Json(library_path) : Json(nullptr);
}

void cache_context_add_host(CacheContext& context, const std::string& host) {
  if (host.empty()) return;
  context.value["host"] = part_value(fingerprint_file(host), host, context.recent, fingerprint_now());
}

void cache_context_add_host_profile(CacheContext& context, const std::string& profile) {
  if (profile.empty()) return;
  context.value["host_profile"] =
      part_value(fingerprint_file(profile), profile, context.recent, fingerprint_now());
}

CacheSession::CacheSession(std::string path, CacheChoices choices)
    : path_(std::move(path)), choices_(choices) {}

CacheSession::~CacheSession() = default;

std::string CacheSession::open() {
  const CachePlace place = cache_place_find(path_, choices_.chosen);
  std::string problem = place.problem;
  if (problem.empty() && !place.folder_missing) {
    file_ = place.folder + "/" + place.name;
    unwritable_ = place.unwritable;
    opened_ = cache_file_open(file_, !unwritable_.empty());
    // Another's file, even in scanhost's own place.
    if (opened_->foreign) problem = opened_->problem;
  }
  if (!problem.empty()) {
    refused_ = true;
    opened_.reset();
    return "scanhost: cache " + path_ + ": " + problem + "; refused";
  }
  if (!opened_ || opened_->problem.empty()) return {};
  had_problem_ = true;
  return "scanhost: cache " + path_ + ": " + opened_->problem + "; scanning again";
}

std::optional<SpecSearchMemo> CacheSession::spec_search(const std::string& folders) {
  // --rescan trusts nothing the cache remembers.
  if (!opened_ || !opened_->db || !opened_->problem.empty() || choices_.rescan) {
    return std::nullopt;
  }
  bool damaged = false;
  auto search = store_search_read(*opened_->db, folders, damaged);
  if (damaged) ++damaged_;
  return search;
}

std::string CacheSession::read(CacheContext context) {
  context_ = std::move(context);
  context_text_ = context_.value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!opened_) return {};
  // A problem of the file itself was told by open().
  const bool told = had_problem_;
  CacheRead read = cache_set_read(std::move(*opened_), context_text_);
  opened_.reset();
  entries_ = std::move(read.entries);
  lines_ = std::move(read.lines);
  most_recent_ = read.most_recent;
  stamp_ = std::move(read.stamp);
  if (read.problem.empty() || told) return {};
  had_problem_ = true;
  return "scanhost: cache " + path_ + ": " + read.problem + "; scanning again";
}

// The lines the split answered, read from the session one at a time.
class CacheSession::Served : public RememberedLines {
 public:
  explicit Served(CacheSession& session) : session_(session) {}
  ~Served() override { session_.served_done(); }

  void add(const std::string& bundle, Ending ending) { bundles_.emplace_back(bundle, ending); }
  std::size_t size() const override { return bundles_.size(); }

  bool next(RememberedLine& line) override {
    if (next_ == bundles_.size()) {
      session_.served_done();
      return false;
    }
    const auto& [bundle, ending] = bundles_[next_++];
    session_.served_read(bundle, ending, line);
    return true;
  }

 private:
  CacheSession& session_;
  std::vector<std::pair<std::string, Ending>> bundles_;
  std::size_t next_ = 0;
};

CacheSplit CacheSession::split(const std::vector<std::string>& bundles,
                               FolderFingerprints* fingerprints) {
  CacheSplit split;
  auto served = std::make_unique<Served>(*this);
  taken_ = fingerprint_now();
  // A change is judged recent from the earliest fingerprint on.
  if (fingerprints && fingerprints->first_taken() != 0)
    taken_ = std::min(taken_, fingerprints->first_taken());
  for (const auto& bundle : bundles) {
    auto known = fingerprints ? fingerprints->take(bundle) : std::nullopt;
    Fingerprint print = known ? std::move(*known) : fingerprint_folder(bundle);
    // Taken out: the entries left are those of bundles not asked for.
    auto entry = entries_.extract(bundle);
    Ending ending = Ending::kNoReport;
    bool reuse = !choices_.rescan && print.complete && entry &&
                 entry.mapped().fingerprint == print.value && entry_ending(entry.mapped(), ending);
    if (reuse && !ending_has_report(ending)) {
      reuse = !choices_.retry_failed && !limit_looser(entry.mapped(), ending, choices_);
    }
    if (reuse) {
      served_.insert(std::move(entry));
      served->add(bundle, ending);
      served_any_ = true;
    } else {
      split.to_scan.push_back(bundle);
      fingerprints_[bundle] = std::move(print);
    }
  }
  // Entries of bundles that no longer exist are forgotten.
  for (const auto& [bundle, entry] : entries_) {
    if (!bundle_has_manifest(bundle)) changes_[bundle] = std::nullopt;
  }
  entries_.clear();
  if (served->size() == 0) served_done();
  // A run that only prints what the cache answers ends within milliseconds
  // of reading it: nothing worth keeping could be lost meanwhile.
  keep_served_ = !split.to_scan.empty();
  split.remembered = std::move(served);
  return split;
}

void CacheSession::served_read(const std::string& bundle, Ending ending, RememberedLine& line) {
  line.bundle = bundle;
  line.ending = ending;
  line.readable = false;
  const auto entry = served_.find(bundle);
  bool found = false;
  std::string facts_bytes;
  // Read into the line's own text, whose memory the caller reuses.
  if (lines_ && entry != served_.end()) {
    const StoredLines::Read read = lines_->line(bundle, entry->second, line.text, facts_bytes);
    found = read == StoredLines::Read::kWhole;
    if (read == StoredLines::Read::kDamaged) ++damaged_;
  }
  auto facts = found ? line_facts_decode(facts_bytes) : std::nullopt;
  if (facts) {
    line.readable = true;
    line.facts = std::move(*facts);
    // Kept for writing back, within bounds: a run over many bundles does
    // not hold all their lines.
    const std::size_t bytes = line.text.size() + facts_bytes.size();
    if (keep_served_ && entry != served_.end() && kept_bytes_ + bytes <= kKeptMax) {
      kept_bytes_ += bytes;
      entry->second.line = line.text;
      entry->second.facts = std::move(facts_bytes);
    } else if (entry != served_.end()) {
      served_.erase(entry);
    }
    return;
  }
  // Not a line: the bundle is scanned instead, and its entry taken from that.
  if (entry != served_.end()) served_.erase(entry);
  keep_served_ = true;
  fingerprints_[bundle] = fingerprint_folder(bundle);
  if (lines_ && !lines_->problem().empty() && read_problem_.empty()) {
    had_problem_ = true;
    read_problem_ = "scanhost: cache " + path_ + ": " + lines_->problem() + "; scanning again";
  }
}

void CacheSession::served_done() {
  // Nothing is read any more: the run holds no connection while it scans.
  lines_.reset();
}

std::string CacheSession::read_problem() {
  std::string told = std::exchange(read_problem_, std::string());
  if (damaged_ > 0) {
    if (!told.empty()) told += '\n';
    told += "scanhost: cache " + path_ + ": " + std::to_string(damaged_) +
            (damaged_ == 1 ? " damaged entry" : " damaged entries") + "; scanning again";
    damaged_ = 0;
  }
  return told;
}

void CacheSession::record(const ScanLine& line, bool interrupted) {
  const std::string& bundle = line.bundle;
  const auto print = fingerprints_.find(bundle);
  const bool storable = print != fingerprints_.end() && print->second.complete &&
                        !fingerprint_is_recent(print->second, taken_);
  const bool bundles_doing =
      cache_keeps_ending(line.ending) &&
      (line.ending != Ending::kCrash || (line.signal && cache_keeps_crash(*line.signal)));
  if (!storable || interrupted || !bundles_doing || line.transient) {
    changes_[bundle] = std::nullopt;
    return;
  }
  CacheEntry entry;
  entry.fingerprint = print->second.value;
  entry.kill_after = choices_.kill_after;
  entry.memory_limit = choices_.memory_limit;
  entry.ending = ending_name(line.ending);
  if (cache_entry_line_set(entry, line)) {
    changes_[bundle] = std::move(entry);
  } else {
    changes_[bundle] = std::nullopt;
  }
}

std::string CacheSession::save() {
  if (refused_ || context_.recent) return {};
  if (!unwritable_.empty()) {
    // Read, served from, and left as it is: what the run found is lost.
    if (changes_.empty() && !search_) return {};
    return "scanhost: cache " + path_ + ": read-only (" + unwritable_ +
           "); this run's results are not saved";
  }
  // The file was replaced or emptied meanwhile: what this run served is
  // written back; so is the use of a set that is not the most recent.
  const bool replaced = cache_stamp(file_.empty() ? path_ : file_) != stamp_;
  const bool behind = !most_recent_ && served_any_;
  if (changes_.empty() && !had_problem_ && !replaced && !behind && !search_) return {};
  const std::string problem =
      cache_update({path_, choices_.chosen, context_text_, std::move(changes_), std::move(served_),
                    std::move(search_)});
  return problem.empty() ? std::string() : "scanhost: cache " + path_ + ": " + problem;
}
