#include "hosts/host_profile.h"

#include <nlohmann/json.hpp>

#include "common/fd_io.h"

namespace {

using Json = nlohmann::json;

// Profiles are a few kilobytes; anything larger is not one.
constexpr std::size_t kMaxProfileBytes = 1u << 20;

struct Reader {
  const Json& object;
  std::string& error;
  std::string where;

  // Members a profile may leave out keep their defaults.
  bool present(const char* key) const { return error.empty() && object.contains(key); }
  const Json* member(const char* key) {
    if (!error.empty()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end()) {
      error = where + key + " is missing";
      return nullptr;
    }
    return &*found;
  }
  void text(const char* key, std::string& out, bool may_be_empty = false) {
    const Json* value = member(key);
    if (!value) return;
    if (!value->is_string() || (!may_be_empty && value->get_ref<const std::string&>().empty())) {
      error = where + key + " is not " + (may_be_empty ? "a string" : "a non-empty string");
      return;
    }
    out = value->get<std::string>();
  }
  void flag(const char* key, bool& out) {
    const Json* value = member(key);
    if (!value) return;
    if (!value->is_boolean()) {
      error = where + key + " is not true or false";
      return;
    }
    out = value->get<bool>();
  }
  // An array of strings each of which `fits`; `what` names such a string.
  template <typename Fits>
  void list(const char* key, std::vector<std::string>& out, const char* what, Fits fits) {
    const Json* value = member(key);
    if (!value) return;
    if (!value->is_array()) {
      error = where + key + " is not an array";
      return;
    }
    for (const Json& item : *value) {
      if (!item.is_string() || !fits(item.get_ref<const std::string&>())) {
        error = where + key + " holds something that is not " + what;
        return;
      }
      out.push_back(item.get<std::string>());
    }
  }
  // Absolute paths (or their patterns); `plain` texts may be any non-empty one.
  void texts(const char* key, std::vector<std::string>& out, bool plain = false) {
    list(key, out, plain ? "a non-empty string" : "an absolute path", [plain](const std::string& t) {
      return !t.empty() && (plain || t[0] == '/');
    });
  }
  void uris(const char* key, std::vector<std::string>& out) {
    list(key, out, "a URI", [](const std::string& t) { return t.find(':') != std::string::npos; });
  }
  Reader part(const char* key) {
    const Json* value = member(key);
    static const Json empty = Json::object();
    if (value && !value->is_object()) error = where + key + " is not an object";
    return Reader{value && value->is_object() ? *value : empty, error, where + key + "."};
  }
};

}  // namespace

std::optional<HostProfile> host_profile_parse(const std::string& text, std::string& error) {
  error.clear();
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  HostProfile p;
  Reader top{json, error, ""};
  top.text("name", p.name);
  top.text("version", p.version);
  top.text("read_from", p.read_from);
  if (top.present("program")) {
    Reader program = top.part("program");
    program.texts("names", p.program_names, true);
    program.texts("paths", p.program_paths);
    program.texts("launchers", p.program_launchers);
    program.texts("library_path", p.program_library_path);
  }
  Reader inst = top.part("instantiate");
  inst.uris("features_passed", p.features_passed);
  inst.uris("features_accepted", p.features_accepted);
  inst.uris("features_refused", p.features_refused);
  inst.uris("options_passed", p.options_passed);
  inst.flag("checks_required_options", p.checks_required_options);
  inst.uris("port_classes", p.port_classes);
  if (inst.present("excuses_optional_ports"))
    inst.flag("excuses_optional_ports", p.excuses_optional_ports);
  if (inst.present("checks_required_features"))
    inst.flag("checks_required_features", p.checks_required_features);
  if (inst.present("checks_ports")) inst.flag("checks_ports", p.checks_ports);
  Reader ui = top.part("ui");
  ui.text("widget", p.widget, true);
  ui.uris("native", p.ui_native);
  ui.flag("through_suil", p.ui_through_suil);
  if (ui.present("preferred")) ui.uris("preferred", p.ui_preferred);
  if (ui.present("external")) ui.uris("external", p.ui_external);
  ui.uris("features_passed", p.ui_features_passed);
  ui.flag("checks_required_features", p.checks_ui_required_features);
  Reader words = top.part("words");
  // Empty where the host makes no such refusal.
  words.text("feature", p.words_feature, !p.checks_required_features);
  words.text("optional_feature", p.words_optional_feature, true);
  words.text("option", p.words_option, true);
  words.text("port_flow", p.words_port_flow, true);
  words.text("port_type", p.words_port_type, !p.checks_ports);
  words.text("ui_feature", p.words_ui_feature, true);
  if (words.present("refused_feature")) words.text("refused_feature", p.words_refused_feature);
  if (!error.empty()) return std::nullopt;
  return p;
}

std::optional<HostProfile> host_profile_read(const std::string& path, std::string& error) {
  std::string text, reason;
  // One byte more than a profile may have, to tell a larger file.
  if (!regular_file_read(path, kMaxProfileBytes + 1, text, reason)) {
    error = path + reason;
    return std::nullopt;
  }
  if (text.size() > kMaxProfileBytes) {
    error = path + ": larger than a host profile can be (1 MiB)";
    return std::nullopt;
  }
  std::optional<HostProfile> profile = host_profile_parse(text, error);
  if (!profile) error = path + ": " + error;
  return profile;
}

std::string host_words(const std::string& words, const std::string& uri) {
  std::string out = words;
  const std::string mark = "{uri}";
  for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + uri.size()))
    out.replace(at, mark.size(), uri);
  return out;
}
