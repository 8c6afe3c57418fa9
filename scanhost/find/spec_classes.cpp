#include "scanhost/find/spec_classes.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/fd_io.h"
#include "scanhost/find/turtle_reading.h"

namespace {

const char kRdfType[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
const char kRdfsClass[] = "http://www.w3.org/2000/01/rdf-schema#Class";
const char kSubClassOf[] = "http://www.w3.org/2000/01/rdf-schema#subClassOf";
const char kLabel[] = "http://www.w3.org/2000/01/rdf-schema#label";
const char kPlugin[] = "http://lv2plug.in/ns/lv2core#Plugin";

// Specification data files are tens of kilobytes; a larger one is not parsed
// and its bundle is kept.
constexpr std::size_t kMaxTurtleBytes = 4u << 20;

// The parse of every specification bundle's files, in a child process.
constexpr auto kParseLimit = std::chrono::seconds(5);

struct Reading {
  SerdEnv* env = nullptr;
  ClassFacts* facts = nullptr;
};

SerdStatus on_statement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                        const SerdNode* predicate, const SerdNode* object, const SerdNode*,
                        const SerdNode*) {
  auto* reading = static_cast<Reading*>(handle);
  const std::string verb = turtle_uri(reading->env, predicate);
  if (verb != kRdfType && verb != kSubClassOf && verb != kLabel) return SERD_SUCCESS;
  const std::string subject_uri = turtle_uri(reading->env, subject);
  if (subject_uri.empty()) return SERD_SUCCESS;
  ClassFacts& facts = *reading->facts;
  if (verb == kLabel) {
    facts.subjects.insert(subject_uri);
    return SERD_SUCCESS;
  }
  const std::string object_uri = turtle_uri(reading->env, object);
  if (verb == kRdfType && object_uri != kRdfsClass) return SERD_SUCCESS;
  facts.subjects.insert(subject_uri);
  if (verb == kRdfType) {
    facts.declared.insert(subject_uri);
  } else if (!object_uri.empty()) {
    facts.parents.emplace(subject_uri, object_uri);
  }
  return SERD_SUCCESS;
}

// The whole regular file, when it is not larger than the limit.
bool turtle_read(const std::string& path, std::string& text) {
  std::string reason;
  return regular_file_read(path, kMaxTurtleBytes + 1, text, reason) &&
         text.size() <= kMaxTurtleBytes;
}

// The facts of every Turtle file in the bundle folder; false when one could
// not be read.
bool bundle_facts_add(const std::string& bundle, ClassFacts& facts) {
  std::vector<std::string> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(bundle, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".ttl") files.push_back(it->path().string());
  }
  if (ec) return false;
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string text;
    if (!turtle_read(file, text)) return false;
    class_facts_add(text, "file://" + file, facts);
  }
  return true;
}

}  // namespace

void class_facts_add(const std::string& text, const std::string& base_uri, ClassFacts& facts) {
  Reading reading;
  reading.env = serd_env_new(nullptr);
  reading.facts = &facts;
  const SerdNode base =
      serd_node_from_string(SERD_URI, reinterpret_cast<const uint8_t*>(base_uri.c_str()));
  serd_env_set_base_uri(reading.env, &base);
  turtle_parse(reading, text, on_statement);
  serd_env_free(reading.env);
}

std::set<std::string> plugin_classes(const ClassFacts& all) {
  std::set<std::string> found = {kPlugin};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, parent] : all.parents) {
      if (found.count(parent) && all.declared.count(child) && found.insert(child).second) {
        grew = true;
      }
    }
  }
  return found;
}

namespace {

// What each bundle's files say, as JSON text: an array with one object per
// bundle, or null for a bundle whose files could not all be read.
std::string facts_text(const std::vector<std::string>& bundles) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& bundle : bundles) {
    ClassFacts facts;
    if (!bundle_facts_add(bundle, facts)) {
      all.push_back(nullptr);
      continue;
    }
    all.push_back(
        {{"declared", facts.declared}, {"parents", facts.parents}, {"subjects", facts.subjects}});
  }
  return all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::vector<std::string> spec_bundles_shaping_classes(const std::vector<std::string>& bundles) {
  // Any user may put a bundle in the LV2 path; its Turtle is parsed in a
  // child, as manifests are. When that fails, every bundle is handed over.
  const ChildAnswer parsed = child_call([&bundles] { return facts_text(bundles); }, kParseLimit);
  if (!parsed.ok) return bundles;
  ClassFacts all;
  std::vector<ClassFacts> each(bundles.size());
  std::vector<bool> readable(bundles.size());
  try {
    const nlohmann::json answer = nlohmann::json::parse(parsed.answer);
    if (!answer.is_array() || answer.size() != bundles.size()) return bundles;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
      readable[i] = !answer[i].is_null();
      if (!readable[i]) continue;
      answer[i].at("declared").get_to(each[i].declared);
      answer[i].at("parents").get_to(each[i].parents);
      answer[i].at("subjects").get_to(each[i].subjects);
      all.declared.insert(each[i].declared.begin(), each[i].declared.end());
      all.parents.insert(each[i].parents.begin(), each[i].parents.end());
    }
  } catch (const nlohmann::json::exception&) {
    return bundles;
  }
  const std::set<std::string> classes = plugin_classes(all);
  std::vector<std::string> shaping;
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    const bool names_a_class =
        std::any_of(each[i].subjects.begin(), each[i].subjects.end(),
                    [&classes](const std::string& subject) { return classes.count(subject) != 0; });
    if (!readable[i] || names_a_class) shaping.push_back(bundles[i]);
  }
  return shaping;
}
