#include "bundlescout/scan/host_verdict.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bundlescout/scan/lilv_handles.h"
#include "bundlescout/scan/plugin_uis.h"

namespace {

constexpr char kCore[] = "http://lv2plug.in/ns/lv2core#";
constexpr char kUi[] = "http://lv2plug.in/ns/extensions/ui#";
constexpr char kRequiredOption[] = "http://lv2plug.in/ns/ext/options#requiredOption";

bool among(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void refusal_add(std::vector<std::string>& refusals, std::string text) {
  if (!text.empty() && !among(refusals, text)) refusals.push_back(std::move(text));
}

std::vector<std::string> node_uris(const LilvNodes* nodes) {
  std::vector<std::string> uris;
  if (!nodes) return uris;
  LILV_FOREACH (nodes, i, nodes) {
    const LilvNode* node = lilv_nodes_get(nodes, i);
    if (node && lilv_node_is_uri(node)) uris.push_back(lilv_node_as_uri(node));
  }
  return uris;
}

bool some_file_holds(const std::vector<std::string>& files, const std::string& uri,
                     LibraryUriCache& uris) {
  for (const std::string& path : files) {
    const LibraryUris* texts = uris.at(path, uri);
    if (!texts || texts->holds(uri)) return true;
  }
  return false;
}

std::string file_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

NodeHandle uri_node(LilvWorld* world, const std::string& uri) {
  return NodeHandle(lilv_new_uri(world, uri.c_str()));
}

void mark_replace(std::string& text, const std::string& mark, const std::string& value) {
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
}

// A port's refusal: "{uri}" its class, "{index}" and "{name}" its own.
std::string port_words(const std::string& words, const std::string& uri, uint32_t index,
                       const LilvPlugin* plugin, const LilvPort* port) {
  std::string text = host_words(words, uri);
  if (text.find("{name}") != std::string::npos) {
    const NodeHandle name(lilv_port_get_name(plugin, port));
    mark_replace(text, "{name}", node_text(name.get()));
  }
  mark_replace(text, "{index}", std::to_string(index));
  return text;
}

// The ports in index order, as hosts create them: a port neither input nor
// output, or of no class the host connects, unless it may stay unconnected
// and the host lets it.
void ports_judge(LilvWorld* world, const LilvPlugin* plugin, const HostProfile& profile,
                 std::vector<std::string>& refusals) {
  const NodeHandle input = uri_node(world, std::string(kCore) + "InputPort");
  const NodeHandle output = uri_node(world, std::string(kCore) + "OutputPort");
  const NodeHandle optional = uri_node(world, std::string(kCore) + "connectionOptional");
  if (!profile.checks_ports) return;
  const uint32_t count = lilv_plugin_get_num_ports(plugin);
  for (uint32_t i = 0; i < count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    if (!port) continue;
    if (profile.excuses_optional_ports && lilv_port_has_property(plugin, port, optional.get()))
      continue;
    if (!lilv_port_is_a(plugin, port, input.get()) && !lilv_port_is_a(plugin, port, output.get()))
      refusal_add(refusals, host_words(profile.words_port_flow, ""));
    const std::vector<std::string> classes = node_uris(lilv_port_get_classes(plugin, port));
    std::string unknown;
    bool connected = false;
    for (const std::string& c : classes) {
      if (among(profile.port_classes, c)) connected = true;
      if (unknown.empty() && c != std::string(kCore) + "InputPort" &&
          c != std::string(kCore) + "OutputPort")
        unknown = c;
    }
    if (!connected)
      refusal_add(refusals, port_words(profile.words_port_type, unknown, i, plugin, port));
  }
}

// A feature's or option's refusal: "{uri}" its URI, "{plugin}" the plug-in's.
std::string plugin_words(const std::string& words, const std::string& uri,
                         const LilvPlugin* plugin) {
  std::string text = host_words(words, uri);
  mark_replace(text, "{plugin}", lilv_node_as_uri(lilv_plugin_get_uri(plugin)));
  return text;
}

void features_judge(LilvWorld* world, const LilvPlugin* plugin, const HostProfile& profile,
                    std::vector<std::string>& refusals) {
  const NodesHandle required(lilv_plugin_get_required_features(plugin));
  const std::string& refused = profile.words_refused_feature;
  for (const std::string& uri : node_uris(required.get())) {
    if (!profile.checks_required_features && !among(profile.features_refused, uri)) continue;
    if (among(profile.features_refused, uri) && !refused.empty())
      refusal_add(refusals, plugin_words(refused, uri, plugin));
    else if (among(profile.features_refused, uri) ||
             (!among(profile.features_passed, uri) && !among(profile.features_accepted, uri)))
      refusal_add(refusals, plugin_words(profile.words_feature, uri, plugin));
  }
  const NodesHandle optional(lilv_plugin_get_optional_features(plugin));
  for (const std::string& uri : node_uris(optional.get()))
    if (among(profile.features_refused, uri))
      refusal_add(refusals, plugin_words(refused.empty() ? profile.words_optional_feature : refused,
                                         uri, plugin));
  if (!profile.checks_required_options) return;
  const NodeHandle predicate = uri_node(world, kRequiredOption);
  const NodesHandle options(lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin),
                                                  predicate.get(), nullptr));
  for (const std::string& uri : node_uris(options.get()))
    if (!among(profile.options_passed, uri))
      refusal_add(refusals, plugin_words(profile.words_option, uri, plugin));
}

// How well the host shows a UI of `type`: 0 not at all, 1 as it is, 2
// wrapped by suil (suil_ui_supported's qualities).
int ui_quality(const HostProfile& profile, const std::string& type) {
  if (type == profile.widget || among(profile.ui_native, type)) return 1;
  if (profile.ui_through_suil && !profile.widget.empty() &&
      !SuilWrappers::module_name(profile.widget, type).empty())
    return 2;
  return 0;
}

// UI types by the names people know them by.
std::string ui_type_label(const std::string& type) {
  static const std::map<std::string, std::string> labels = {
      {"GtkUI", "Gtk 2"}, {"Gtk3UI", "Gtk 3"},     {"Qt4UI", "Qt 4"},       {"Qt5UI", "Qt 5"},
      {"X11UI", "X11"},   {"CocoaUI", "Cocoa"},   {"WindowsUI", "Windows"}};
  const std::string prefix = kUi;
  if (type.compare(0, prefix.size(), prefix) == 0) {
    const auto found = labels.find(type.substr(prefix.size()));
    if (found != labels.end()) return found->second;
  }
  return type;
}

const BinaryFacts* ui_binary(const PluginDescription& d, const std::string& ui_uri) {
  for (const BinaryFacts& facts : d.ui_binaries)
    if (facts.ui_uri == ui_uri) return &facts;
  return nullptr;
}

struct UiChoice {
  std::string uri;
  std::string type;
  int quality = 0;
  std::vector<std::string> types;
};

// The first of `uis` with a type among `types`, as the first of them it is:
// the first it can embed, or the first of a type it shows in a window.
std::optional<UiChoice> ui_first_of(const std::vector<UiChoice>& uis,
                                    const std::vector<std::string>& types, bool embedded) {
  for (const std::string& type : types)
    for (const UiChoice& ui : uis) {
      if (!among(ui.types, type) || (embedded && ui.quality == 0)) continue;
      if (embedded) return ui;
      return UiChoice{ui.uri, type, 1, ui.types};
    }
  return std::nullopt;
}

// The UI the host picks: one of the types it prefers, else the first in
// lilv's order it can embed, as the first of that UI's types it can embed
// (lilv_ui_is_supported), else one it shows in a window of its own. A host
// that checks a UI's required features passes over one that needs a feature
// it lacks.
std::optional<UiChoice> ui_pick(LilvWorld* world, const LilvPlugin* plugin,
                                const HostProfile& profile, std::vector<std::string>& refusals) {
  std::vector<UiChoice> uis;
  const NodeHandle required = uri_node(world, std::string(kCore) + "requiredFeature");
  plugin_uis_visit(plugin, [&](const LilvUI* ui) {
    const std::string uri = node_text(lilv_ui_get_uri(ui));
    UiChoice best{uri, "", 0, node_uris(lilv_ui_get_classes(ui))};
    std::string labels;
    bool external = false;
    for (const std::string& type : best.types) {
      labels += (labels.empty() ? "" : ", ") + ui_type_label(type);
      external = external || among(profile.ui_external, type);
      const int quality = ui_quality(profile, type);
      if (quality > 0 && best.quality == 0) {
        best.type = type;
        best.quality = quality;
      }
    }
    if (best.quality == 0 && !external) {
      refusals.push_back("UI " + uri + " is a " + (labels.empty() ? "UI of no type" : labels) +
                         " UI, which " + profile.title() + " cannot show");
      return;
    }
    if (profile.checks_ui_required_features) {
      const NodesHandle needs(
          lilv_world_find_nodes(world, lilv_ui_get_uri(ui), required.get(), nullptr));
      bool lacking = false;
      for (const std::string& feature : node_uris(needs.get())) {
        if (among(profile.ui_features_passed, feature)) continue;
        refusals.push_back("UI " + uri + ": " +
                           plugin_words(profile.words_ui_feature, feature, plugin));
        lacking = true;
      }
      if (lacking) return;
    }
    uis.push_back(best);
  });
  if (auto preferred = ui_first_of(uis, profile.ui_preferred, true)) return preferred;
  for (const UiChoice& ui : uis)
    if (ui.quality > 0) return ui;
  return ui_first_of(uis, profile.ui_external, false);
}

}  // namespace

SuilWrappers::SuilWrappers(std::string module_dir) : module_dir_(std::move(module_dir)) {}

std::string SuilWrappers::module_name(const std::string& widget, const std::string& ui_type) {
  // suil 0.10's wrappers, by widget and UI type.
  static const std::map<std::pair<std::string, std::string>, std::string> modules = {
      {{"Qt5UI", "GtkUI"}, "suil_gtk2_in_qt5"},   {{"GtkUI", "Qt5UI"}, "suil_qt5_in_gtk2"},
      {{"GtkUI", "X11UI"}, "suil_x11_in_gtk2"},   {{"Gtk3UI", "X11UI"}, "suil_x11_in_gtk3"},
      {{"Gtk3UI", "Qt5UI"}, "suil_qt5_in_gtk3"},  {{"GtkUI", "WindowsUI"}, "suil_win_in_gtk2"},
      {{"GtkUI", "CocoaUI"}, "suil_cocoa_in_gtk2"}, {{"Qt5UI", "X11UI"}, "suil_x11_in_qt5"},
      {{"Qt5UI", "CocoaUI"}, "suil_cocoa_in_qt5"}};
  const std::string prefix = kUi;
  if (widget.compare(0, prefix.size(), prefix) != 0 ||
      ui_type.compare(0, prefix.size(), prefix) != 0)
    return "";
  const auto found =
      modules.find({widget.substr(prefix.size()), ui_type.substr(prefix.size())});
  return found == modules.end() ? "" : found->second;
}

std::optional<std::string> SuilWrappers::refusal(const std::string& module,
                                                 BinaryChecker* checker) {
  const auto known = judged_.find(module);
  if (known != judged_.end()) return known->second;
  const std::string path = module_dir_ + "/lib" + module + ".so";
  std::optional<std::string> why;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = "suil's wrapper " + path + ", which is not installed";
  } else if (checker) {
    const BinaryCheck check = checker->check(path, {"suil_wrapper_new"});
    if (check.problem != LoadProblem::kNone)
      why = "suil's wrapper " + path + ", which cannot load: " + check.detail;
  }
  judged_.emplace(module, why);
  return why;
}

std::string suil_module_dir() {
  const char* dir = std::getenv("SUIL_MODULE_DIR");
  return dir && *dir ? dir : "/usr/lib/x86_64-linux-gnu/suil-0";
}

HostVerdict host_verdict_judge(LilvWorld* world, const LilvPlugin* plugin,
                               const HostProfile& profile, const PluginDescription& description,
                               SuilWrappers& wrappers, BinaryChecker* checker) {
  HostVerdict verdict;
  verdict.host = profile.title();
  ports_judge(world, plugin, profile, verdict.refusals);
  features_judge(world, plugin, profile, verdict.refusals);
  std::vector<std::string> passed_over;
  const std::optional<UiChoice> choice = ui_pick(world, plugin, profile, passed_over);
  if (!choice) {
    verdict.ui_refusals = passed_over;
    return verdict;
  }
  // The host opens the UI it picked and no other: when that fails it shows none.
  if (const BinaryFacts* facts = ui_binary(description, choice->uri); facts && !facts->loads) {
    verdict.ui_refusals.push_back("UI " + choice->uri + " cannot load: " + facts->detail);
    return verdict;
  }
  if (choice->quality == 2) {
    const std::string module = SuilWrappers::module_name(profile.widget, choice->type);
    if (const auto why = wrappers.refusal(module, checker)) {
      verdict.ui_refusals.push_back("UI " + choice->uri + " needs " + *why);
      return verdict;
    }
  }
  verdict.ui = choice->uri;
  return verdict;
}

HostVerdict host_bytes_verdict(const LilvPlugin* plugin, const std::vector<std::string>& files,
                               LibraryUriCache& uris) {
  HostVerdict verdict;
  if (files.empty()) return verdict;
  verdict.host = files.front();
  const NodesHandle required(lilv_plugin_get_required_features(plugin));
  for (const std::string& uri : node_uris(required.get())) {
    if (!some_file_holds(files, uri, uris))
      verdict.refusals.push_back(file_name(files.front()) + " cannot pass the feature " + uri +
                                 ": neither it nor any library it loads names it");
  }
  return verdict;
}
