#include "bundlescout/scan/plugin_binaries.h"

#include <exception>

#include "bundlescout/scan/lilv_handles.h"
#include "bundlescout/scan/plugin_uis.h"

BinaryVerdicts::BinaryVerdicts(LibraryResolver& resolver)
    : check_([&resolver](const std::string& path, const std::string& entry_point) {
        return binary_check(resolver, path, entry_point);
      }) {}

BinaryCheck BinaryVerdicts::check(const std::string& path, const std::string& entry_point) {
  const auto key = std::make_pair(path, entry_point);
  const auto known = known_.find(key);
  if (known != known_.end()) return known->second;
  BinaryCheck verdict;
  try {
    verdict = check_(path, entry_point);
  } catch (const std::exception& e) {
    verdict = {LoadProblem::kUnreadable, path + ": the check failed: " + e.what()};
  } catch (...) {
    verdict = {LoadProblem::kUnreadable, path + ": the check failed"};
  }
  return known_.emplace(key, verdict).first->second;
}

namespace {

// The check of the library `binary_uri` names (lilv only reads the bundle's
// data for it; it opens no library).
BinaryFacts binary_facts(const LilvNode* binary_uri, BinaryVerdicts& verdicts,
                         const char* entry_point) {
  BinaryFacts facts;
  const char* uri = binary_uri ? lilv_node_as_uri(binary_uri) : nullptr;
  if (!uri) {
    facts.problem = "missing";
    facts.detail = "no lv2:binary";
    return facts;
  }
  char* path = lilv_file_uri_parse(uri, nullptr);
  if (!path) {
    facts.problem = "missing";
    facts.detail = std::string("lv2:binary <") + uri + "> is not a local file";
    return facts;
  }
  facts.path = path;
  lilv_free(path);
  const BinaryCheck check = verdicts.check(*facts.path, entry_point);
  facts.loads = check.problem == LoadProblem::kNone;
  facts.problem = load_problem_text(check.problem);
  facts.detail = check.detail;
  return facts;
}

}  // namespace

void plugin_binaries_check(const LilvPlugin* plugin, BinaryVerdicts& verdicts,
                           PluginDescription& description) {
  description.binary =
      binary_facts(lilv_plugin_get_library_uri(plugin), verdicts, "lv2_descriptor");
  plugin_uis_visit(plugin, [&](const LilvUI* ui) {
    BinaryFacts facts = binary_facts(lilv_ui_get_binary_uri(ui), verdicts, "lv2ui_descriptor");
    facts.ui_uri = node_text(lilv_ui_get_uri(ui));
    description.ui_binaries.push_back(std::move(facts));
  });
}
