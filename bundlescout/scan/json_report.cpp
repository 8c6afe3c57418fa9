#include "bundlescout/scan/json_report.h"

#include <fmt/format.h>

#include <optional>

namespace {

std::string escaped(const std::string& text) {
  return json_escape(text.data(), text.size());
}

// A missing text becomes a bare null, while a present but empty one becomes a pair of quotes.
std::string quoted_or_null(const std::optional<std::string>& text) {
  return text ? '"' + escaped(*text) + '"' : "null";
}

// Here an empty text means "none" and is written as null.
std::string optional_text(const std::string& text) {
  return quoted_or_null(text.empty() ? std::nullopt : std::optional<std::string>(text));
}

// Returns the members without braces, so that a caller can put others in front, as the UI binaries
// do with their uri. A missing library without a known version gives an object whose version is
// null.
std::string binary_members(const BinaryFacts& facts) {
  const std::string missing =
      facts.missing_library ? "{\"library\":" + quoted_or_null(facts.missing_library) +
                                  ",\"version\":" + quoted_or_null(facts.missing_version) + "}"
                            : "null";
  return fmt::format(
      "\"path\":{},\"loads\":{},\"problem\":{},\"detail\":{},\"warnings\":{},\"missing\":{}",
      quoted_or_null(facts.path), facts.loads ? "true" : "false", optional_text(facts.problem),
      optional_text(facts.detail), string_list(facts.warnings), missing);
}

// The members the check of binaries adds after the plug-in's others.
std::string binary_object_members(const PluginDescription& d) {
  // Reads `binary` unchecked, so the caller must make sure it is set. The leading comma continues
  // the plug-in's existing members.
  std::string out = ",\"binary\":{" + binary_members(*d.binary) + "},\"ui_binaries\":[";
  for (std::size_t i = 0; i < d.ui_binaries.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"uri\":\"" + escaped(d.ui_binaries[i].ui_uri) + "\"," +
           binary_members(d.ui_binaries[i]) + "}";
  }
  return out + "]";
}

// The host verdict, after the plug-in's other members.
std::string in_host_member(const HostVerdict& v) {
  return fmt::format(
      ",\"in_host\":{{\"host\":\"{}\",\"instantiates\":{},\"refusals\":{},\"ui\":{},"
      "\"ui_refusals\":{}}}",
      escaped(v.host), v.refusals.empty() ? "true" : "false", string_list(v.refusals),
      quoted_or_null(v.ui), string_list(v.ui_refusals));
}

}  // namespace

std::string json_escape(const char* bytes, std::size_t length) {
  static const char hex_digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length + 8);
  for (std::size_t i = 0; i < length; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters below; the cast keeps UTF-8 bytes out of it.
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    switch (byte) {
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case 0x22:
        out += "\\\"";
        break;
      case 0x5C:
        out += "\\\\";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex_digits[byte >> 4];
          out += hex_digits[byte & 0x0F];
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out;
}

std::string string_list(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += escaped(entries[i]);
    out += '"';
  }
  out += ']';
  return out;
}

std::string plugin_object(const PluginDescription& d) {
  std::string object = fmt::format(
      "{{\"uri\":\"{}\",\"name\":\"{}\",\"class\":\"{}\",\"author\":\"{}\","
      "\"documentationLink\":\"{}\",\"audio_in\":{},\"audio_out\":{},\"midi_in\":{},"
      "\"midi_out\":{},\"control_in\":{},\"control_out\":{},\"atom_in\":{},\"atom_out\":{},"
      "\"cv_in\":{},\"has_ui\":{},\"ui_uris\":{},\"preset_uris\":{},\"preset_bundles\":{}}}",
      escaped(d.uri), escaped(d.name), escaped(d.class_label), escaped(d.author),
      escaped(d.documentation_link), d.audio_in, d.audio_out, d.midi_in, d.midi_out, d.control_in,
      d.control_out, d.atom_in, d.atom_out, d.cv_in, d.has_ui ? "true" : "false",
      string_list(d.ui_uris), string_list(d.preset_uris), string_list(d.preset_bundles));
  if (d.binary) object.insert(object.size() - 1, binary_object_members(d));
  if (d.in_host) object.insert(object.size() - 1, in_host_member(*d.in_host));
  return object;
}

std::string success_report(const std::string& bundle_path, int32_t request_id,
                           const std::string& token,
                           const std::vector<std::string>& plugin_objects) {
  // The raw newline puts each plug-in on its own line, and escaped texts never contain one, so
  // readers can count plug-ins by newlines.
  static const char separator[] = ",\n";
  std::size_t size = 0;
  // sizeof includes the terminating null, so this reserves 3 bytes per separator of 2, slightly
  // more than needed.
  for (const std::string& object : plugin_objects) size += object.size() + sizeof separator;
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < plugin_objects.size(); ++i) {
    if (i > 0) joined += separator;
    joined += plugin_objects[i];
  }
  return fmt::format("{{\"Bundle\":\"{}\",\"Request\":{},\"Token\":\"{}\",\"Plugins\":[{}]}}",
                     escaped(bundle_path), request_id, escaped(token), joined);
}

std::string error_report(const std::string& bundle_path, int32_t request_id,
                         const std::string& token, const char* message, std::size_t length) {
  return fmt::format(
      "{{\"Bundle\":\"{}\",\"Request\":{},\"Token\":\"{}\",\"Error\":\"{}\",\"Plugins\":[]}}",
      escaped(bundle_path), request_id, escaped(token), json_escape(message, length));
}
