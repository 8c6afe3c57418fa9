#pragma once
// What the report says of one plug-in, and of each library checked.

#include <lilv/lilv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Whether a host could load one library of a plug-in (its lv2:binary or a
// UI's), when the host asks for the check.
struct BinaryFacts {
  std::string ui_uri;               // the UI's URI; empty for the plug-in's own library
  std::optional<std::string> path;  // the file lv2:binary names; none when it names none
  bool loads = false;
  std::string problem;  // "missing", "not-elf", ...; empty when it loads
  std::string detail;   // the loader's words; empty when it loads
  std::vector<std::string> warnings;  // risks that do not stop the load here
  // What is missing, for "missing-library" and "missing-version".
  std::optional<std::string> missing_library;
  std::optional<std::string> missing_version;
};

// How one host would take the plug-in, when the scan is given its profile.
struct HostVerdict {
  std::string host;                   // the host's name and version
  std::vector<std::string> refusals;  // in its words; it instantiates when none
  std::optional<std::string> ui;      // the UI it would show
  std::vector<std::string> ui_refusals;  // why it shows none of the plug-in's UIs
};

// The facts the host receives about one plug-in, in the order of the report's
// keys. Texts are raw bytes as lilv delivers them.
struct PluginDescription {
  std::string uri;
  std::string name;
  std::string class_label;
  std::string author;
  std::string documentation_link;
  int32_t audio_in = 0;
  int32_t audio_out = 0;
  int32_t midi_in = 0;
  int32_t midi_out = 0;
  int32_t control_in = 0;
  int32_t control_out = 0;
  int32_t atom_in = 0;
  int32_t atom_out = 0;
  int32_t cv_in = 0;
  bool has_ui = false;
  std::vector<std::string> ui_uris;
  std::vector<std::string> preset_uris;
  std::vector<std::string> preset_bundles;  // same length as preset_uris
  // Only when the host asks for the check of binaries.
  std::optional<BinaryFacts> binary;
  std::vector<BinaryFacts> ui_binaries;
  // Only when the scan is given a host's profile.
  std::optional<HostVerdict> in_host;
};

// Gathers the description of `plugin` from `world`. `preset_class` is the
// pset:Preset node and `see_also` the rdfs:seeAlso node. Missing data gives
// empty texts, zero counts, false and empty lists.
PluginDescription plugin_describe(LilvWorld* world, const LilvPlugin* plugin,
                                  const LilvNode* preset_class, const LilvNode* see_also);

// The URI of a URI node, else the string form of the node, else "".
std::string node_text(const LilvNode* node);

// The prefix of `text` up to and including its last "/"; "" without a "/".
std::string uri_directory(const std::string& text);
