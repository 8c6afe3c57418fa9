#include "bundlescout/scan/plugin_binaries.h"

#include <string>
#include <vector>

#include "bundlescout/scan/lilv_handles.h"
#include "bundlescout/scan/plugin_uis.h"

namespace {

// The check of the library `binary_uri` names (lilv only reads the bundle's
// data for it; it opens no library).
BinaryFacts binary_facts(const LilvNode* binary_uri, BinaryChecker& checker,
                         const std::vector<std::string>& entry_points) {
  BinaryFacts facts;
  const char* uri = binary_uri ? lilv_node_as_uri(binary_uri) : nullptr;
  if (!uri) {
    facts.problem = "missing";
    facts.detail = "no lv2:binary";
    return facts;
  }
  // lilv allocates this string, so it is copied into facts.path and then released with lilv_free;
  // uri still belongs to its node.
  char* path = lilv_file_uri_parse(uri, nullptr);
  if (!path) {
    facts.problem = "missing";
    facts.detail = std::string("lv2:binary <") + uri + "> is not a local file";
    return facts;
  }
  facts.path = path;
  lilv_free(path);
  const BinaryCheck check = checker.check(*facts.path, entry_points);
  facts.loads = check.problem == LoadProblem::kNone;
  facts.problem = load_problem_text(check.problem);
  facts.detail = check.detail;
  facts.warnings = check.warnings;
  facts.missing_library = check.missing_library;
  facts.missing_version = check.missing_version;
  return facts;
}

}  // namespace

void plugin_binaries_check(const LilvPlugin* plugin, BinaryChecker& checker,
                           LibraryUriCache& library_uris, PluginDescription& description) {
  // Hosts look up lv2_lib_descriptor when a library has no lv2_descriptor.
  static const std::vector<std::string> plugin_entries{"lv2_descriptor", "lv2_lib_descriptor"};
  static const std::vector<std::string> ui_entries{"lv2ui_descriptor"};
  description.binary = binary_facts(lilv_plugin_get_library_uri(plugin), checker, plugin_entries);
  BinaryFacts& binary = *description.binary;
  if (binary.loads && binary.path) {
    const LibraryUris* uris = library_uris.at(*binary.path, description.uri);
    if (uris && !uris->names(description.uri))
      binary.warnings.push_back(kUnnamedUriWarning);
  }
  plugin_uis_visit(plugin, [&](const LilvUI* ui) {
    BinaryFacts facts = binary_facts(lilv_ui_get_binary_uri(ui), checker, ui_entries);
    facts.ui_uri = node_text(lilv_ui_get_uri(ui));
    description.ui_binaries.push_back(std::move(facts));
  });
}
