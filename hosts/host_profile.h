#pragma once
// A host's profile: what an LV2 host passes a plug-in and what it refuses,
// read from the host's own sources and kept as data, so that a host's
// developers can write theirs.

#include <optional>
#include <string>
#include <vector>

struct HostProfile {
  std::string name;     // the program, as people type it ("jalv.gtk3")
  std::string version;  // of the sources it was read from
  std::string read_from;

  // How its program is recognised and found (all empty when the profile does
  // not say): the names people type for it; glob patterns of the program's
  // absolute path, the first installed match being the one; the launchers,
  // scripts that start it; the library folders they put first on
  // LD_LIBRARY_PATH.
  std::vector<std::string> program_names;
  std::vector<std::string> program_paths;
  std::vector<std::string> program_launchers;
  std::vector<std::string> program_library_path;

  // Instantiation. Features it passes; features it accepts without passing
  // them; features it refuses even when a plug-in only asks for them.
  std::vector<std::string> features_passed;
  std::vector<std::string> features_accepted;
  std::vector<std::string> features_refused;
  std::vector<std::string> options_passed;
  bool checks_required_options = false;
  // Port classes it connects; a port of none of them is refused unless it is
  // lv2:connectionOptional.
  std::vector<std::string> port_classes;
  // Whether a port it does not connect passes when lv2:connectionOptional.
  bool excuses_optional_ports = true;
  // Whether it refuses a plug-in for a required feature or for a port at all
  // (a host may pass what it has and leave unknown ports unconnected).
  bool checks_required_features = true;
  bool checks_ports = true;

  // User interfaces: the widget type it embeds (empty: none), the UI types it
  // shows as they are, whether it wraps others through suil, the features it
  // passes a UI and whether it refuses a UI that requires others.
  std::string widget;
  std::vector<std::string> ui_native;
  // UI types it looks for first among all of a plug-in's UIs, before any
  // other it can embed.
  std::vector<std::string> ui_preferred;
  // UI types it shows in windows of their own, in its order, when it can
  // embed none of a plug-in's UIs.
  std::vector<std::string> ui_external;
  bool ui_through_suil = false;
  std::vector<std::string> ui_features_passed;
  bool checks_ui_required_features = false;

  // Its words, "{uri}" standing for the feature, option or port's URI.
  std::string words_feature;
  std::string words_optional_feature;
  std::string words_option;
  std::string words_port_flow;  // a port neither input nor output
  std::string words_port_type;  // a port of a class it does not connect;
                                // also "{index}" and "{name}", the port's
  std::string words_refused_feature;  // a refused feature, asked for either way
  std::string words_ui_feature;

  // "jalv.gtk3 1.6.6"
  std::string title() const { return name + " " + version; }
};

// The profile of the JSON text `text`; none, with `error` saying which member
// and why, when it is not a profile.
std::optional<HostProfile> host_profile_parse(const std::string& text, std::string& error);

// The profile in the file at `path`, read bounded; none, with `error`
// ("PATH: why"), when it cannot be read or is not a profile.
std::optional<HostProfile> host_profile_read(const std::string& path, std::string& error);

// `words` with "{uri}" replaced by `uri`.
std::string host_words(const std::string& words, const std::string& uri);
