#include "bundlescout/scan/plugin_description.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>

#include "bundlescout/scan/lilv_handles.h"
#include "bundlescout/scan/plugin_uis.h"

namespace {

std::string string_text(const LilvNode* node) {
  const char* text = node ? lilv_node_as_string(node) : nullptr;
  return text ? std::string(text) : std::string();
}

// Takes ownership of a node that lilv hands over and returns its string text.
std::string owned_string_text(LilvNode* node) {
  NodeHandle owned(node);
  return string_text(owned.get());
}

std::string class_label_of(const LilvPlugin* plugin) {
  const LilvPluginClass* plugin_class = lilv_plugin_get_class(plugin);
  if (!plugin_class) return {};
  return string_text(lilv_plugin_class_get_label(plugin_class));
}

// The port vocabulary, made per described plug-in.
struct PortVocabulary {
  explicit PortVocabulary(LilvWorld* world)
      : input(lilv_new_uri(world, LV2_CORE__InputPort)),
        output(lilv_new_uri(world, LV2_CORE__OutputPort)),
        audio(lilv_new_uri(world, LV2_CORE__AudioPort)),
        control(lilv_new_uri(world, LV2_CORE__ControlPort)),
        atom(lilv_new_uri(world, LV2_ATOM__AtomPort)),
        cv(lilv_new_uri(world, LV2_CORE__CVPort)),
        midi_event(lilv_new_uri(world, LV2_MIDI__MidiEvent)),
        supports(lilv_new_uri(world, LV2_ATOM__supports)) {}

  NodeHandle input;
  NodeHandle output;
  NodeHandle audio;
  NodeHandle control;
  NodeHandle atom;
  NodeHandle cv;
  NodeHandle midi_event;
  NodeHandle supports;
};

bool supports_midi(const LilvPlugin* plugin, const LilvPort* port, const PortVocabulary& v) {
  NodesHandle supported(lilv_port_get_value(plugin, port, v.supports.get()));
  return supported && lilv_nodes_contains(supported.get(), v.midi_event.get());
}

// Each port lands in at most one counter; input wins over output, and a port
// of neither direction, a CV output or a port of no known kind is not counted.
void port_count(const LilvPlugin* plugin, const LilvPort* port, const PortVocabulary& v,
                PluginDescription& d) {
  const bool in = lilv_port_is_a(plugin, port, v.input.get());
  const bool out = lilv_port_is_a(plugin, port, v.output.get());
  if (lilv_port_is_a(plugin, port, v.audio.get())) {
    if (in) {
      ++d.audio_in;
    } else if (out) {
      ++d.audio_out;
    }
  } else if (lilv_port_is_a(plugin, port, v.atom.get())) {
    const bool midi = supports_midi(plugin, port, v);
    if (in) {
      ++(midi ? d.midi_in : d.atom_in);
    } else if (out) {
      ++(midi ? d.midi_out : d.atom_out);
    }
  } else if (lilv_port_is_a(plugin, port, v.cv.get())) {
    if (in) ++d.cv_in;
  } else if (lilv_port_is_a(plugin, port, v.control.get())) {
    if (in) {
      ++d.control_in;
    } else if (out) {
      ++d.control_out;
    }
  }
}

void ports_count(LilvWorld* world, const LilvPlugin* plugin, PluginDescription& d) {
  const PortVocabulary vocabulary(world);
  const uint32_t count = lilv_plugin_get_num_ports(plugin);
  for (uint32_t index = 0; index < count; ++index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
    if (port) port_count(plugin, port, vocabulary, d);
  }
}

void uis_list(const LilvPlugin* plugin, PluginDescription& d) {
  plugin_uis_visit(plugin, [&d](const LilvUI* ui) {
    d.has_ui = true;
    const LilvNodes* classes = lilv_ui_get_classes(ui);
    if (!classes) return;
    for (LilvIter* c = lilv_nodes_begin(classes); !lilv_nodes_is_end(classes, c);
         c = lilv_nodes_next(classes, c)) {
      const LilvNode* ui_class = lilv_nodes_get(classes, c);
      if (ui_class) d.ui_uris.push_back(node_text(ui_class));
    }
  });
}

// The directory of the preset's data: that of its rdfs:seeAlso file (the
// first in the order of their URIs when there are several), else that of the
// preset's own URI.
std::string preset_bundle(LilvWorld* world, const LilvNode* preset, const LilvNode* see_also) {
  std::optional<std::string> first;
  NodesHandle files(lilv_world_find_nodes(world, preset, see_also, nullptr));
  if (files) {
    for (LilvIter* i = lilv_nodes_begin(files.get()); !lilv_nodes_is_end(files.get(), i);
         i = lilv_nodes_next(files.get(), i)) {
      const LilvNode* file = lilv_nodes_get(files.get(), i);
      const char* file_uri = file ? lilv_node_as_uri(file) : nullptr;
      if (file_uri && (!first || *first > file_uri)) first = file_uri;
    }
  }
  std::string bundle = first ? uri_directory(*first) : std::string();
  if (bundle.empty()) bundle = uri_directory(node_text(preset));
  return bundle;
}

// lilv keeps a node collection in the order of the nodes' addresses, which
// differs between a scan in a fresh process and one in a copy of a process
// that has loaded the specification bundles: the presets are sorted, so that
// a bundle's report is the same however it was scanned.
void presets_list(LilvWorld* world, const LilvPlugin* plugin, const LilvNode* preset_class,
                  const LilvNode* see_also, PluginDescription& d) {
  NodesHandle presets(lilv_plugin_get_related(plugin, preset_class));
  if (!presets) return;
  std::vector<std::pair<std::string, std::string>> found;  // URI and bundle
  for (LilvIter* i = lilv_nodes_begin(presets.get()); !lilv_nodes_is_end(presets.get(), i);
       i = lilv_nodes_next(presets.get(), i)) {
    const LilvNode* preset = lilv_nodes_get(presets.get(), i);
    if (!preset) continue;
    std::string bundle = preset_bundle(world, preset, see_also);
    found.emplace_back(node_text(preset), std::move(bundle));
  }
  std::sort(found.begin(), found.end());
  for (auto& [uri, bundle] : found) {
    d.preset_uris.push_back(std::move(uri));
    d.preset_bundles.push_back(std::move(bundle));
  }
}

}  // namespace

PluginDescription plugin_describe(LilvWorld* world, const LilvPlugin* plugin,
                                  const LilvNode* preset_class, const LilvNode* see_also) {
  PluginDescription d;
  d.uri = node_text(lilv_plugin_get_uri(plugin));
  d.name = owned_string_text(lilv_plugin_get_name(plugin));
  d.class_label = class_label_of(plugin);
  d.author = owned_string_text(lilv_plugin_get_author_name(plugin));
  d.documentation_link = owned_string_text(lilv_plugin_get_author_homepage(plugin));
  ports_count(world, plugin, d);
  uis_list(plugin, d);
  presets_list(world, plugin, preset_class, see_also, d);
  return d;
}

std::string node_text(const LilvNode* node) {
  if (!node) return {};
  if (lilv_node_is_uri(node)) {
    if (const char* uri = lilv_node_as_uri(node)) return uri;
  }
  return string_text(node);
}

std::string uri_directory(const std::string& text) {
  const std::string::size_type slash = text.rfind('/');
  if (slash == std::string::npos) return {};
  return text.substr(0, slash + 1);
}
