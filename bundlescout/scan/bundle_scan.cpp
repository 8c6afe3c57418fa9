#include "bundlescout/scan/bundle_scan.h"

#include <lv2/presets/presets.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bundlescout/scan/host_verdict.h"
#include "bundlescout/scan/json_report.h"
#include "bundlescout/scan/lilv_handles.h"
#include "bundlescout/scan/plugin_binaries.h"
#include "common/paths.h"
#include "elf/loader_host.h"
#include "scanner_contract/scanner_contract.h"

namespace {

const char rdfs_see_also[] = "http://www.w3.org/2000/01/rdf-schema#seeAlso";

void error_line_write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string error_form(const std::string& bundle_path, int32_t request_id, const std::string& token,
                       const std::string& message) {
  return error_report(bundle_path, request_id, token, message.data(), message.size());
}

// A world evaluates dynamic manifests by default, which loads and runs the
// bundle's library; the scan reads RDF data only.
void dynamic_manifests_disable(LilvWorld* world) {
  NodeHandle off(lilv_new_bool(world, false));
  lilv_world_set_option(world, LILV_OPTION_DYN_MANIFEST, off.get());
}

// Loads each bundle of the ":"-separated list in BUNDLESCOUT_SPECS, in order,
// skipping empty entries.
void specification_bundles_load(LilvWorld* world) {
  const char* value = std::getenv(kSpecsVariable);
  if (!value || !*value) return;
  for (const std::string& path : path_list_split(value)) {
    if (path.empty()) continue;
    const std::string uri = bundle_file_uri(path_absolute(path));
    NodeHandle node(lilv_new_uri(world, uri.c_str()));
    if (node) lilv_world_load_bundle(world, node.get());
  }
}

// The host asks for the check of the plug-ins' libraries with
// BUNDLESCOUT_CHECK_BINARIES=1; the resolver sees the LD_LIBRARY_PATH the
// scanner was given, as the host's loader would.
// BUNDLESCOUT_HOST names the program whose process the libraries are judged in.
struct BinaryCheckSession {
  BinaryCheckSession(const LoaderHost& machine, std::optional<std::string> library_path,
                     std::optional<std::string> host)
      : resolver(machine, std::move(library_path)), checker(resolver, machine, host) {}
  LibraryResolver resolver;
  BinaryChecker checker;
  LibraryUriCache library_uris;
};

std::unique_ptr<BinaryCheckSession> binary_checker() {
  const char* check = std::getenv(kCheckBinariesVariable);
  if (!check || std::string(check) != "1") return nullptr;
  // The host's process has the LD_LIBRARY_PATH its launcher set.
  const char* host_library_path = std::getenv(kHostLibraryPathVariable);
  const char* library_path = host_library_path ? host_library_path : std::getenv("LD_LIBRARY_PATH");
  const char* host = std::getenv(kHostVariable);
  return std::make_unique<BinaryCheckSession>(
      loader_host_detect(), library_path ? std::optional<std::string>(library_path) : std::nullopt,
      host && *host ? std::optional<std::string>(host) : std::nullopt);
}

// The check made ready by binary_check_prepare, for the next scan to take.
std::unique_ptr<BinaryCheckSession>& prepared_binaries() {
  static std::unique_ptr<BinaryCheckSession> session;
  return session;
}

// The host's profile that BUNDLESCOUT_HOST_PROFILE names, read once per
// scan; a profile that cannot be read is the scan's error.
std::optional<HostProfile> host_profile_given() {
  const char* path = std::getenv(kHostProfileVariable);
  if (!path || !*path) return std::nullopt;
  std::string error;
  std::optional<HostProfile> profile = host_profile_read(path, error);
  if (!profile) throw std::runtime_error("host profile " + error);
  return profile;
}

std::string scan_unguarded(LilvWorld* prepared, const std::string& bundle_path,
                           int32_t request_id, const std::string& token,
                           const PluginDescriber& describe) {
  WorldHandle given(prepared);  // freed also when the bundle is not found
  // Follows symbolic links; a missing entry or a non-directory leading
  // component is "not found", any other failure throws.
  if (std::filesystem::status(bundle_path).type() == std::filesystem::file_type::not_found) {
    error_line_write("Invalid bundle path: " + bundle_path);
    return error_form(bundle_path, request_id, token, "Bundle not found");
  }

  std::vector<std::string> plugin_objects;
  {
    WorldHandle world(given.release());
    if (!world) {
      world.reset(lilv_world_new());
      if (!world) return error_form(bundle_path, request_id, token, "lilv_world_new failed");
      dynamic_manifests_disable(world.get());
      prepared = nullptr;
    }

    // A relative path is taken from the working folder, as the existence
    // check above took it; a file URI has no room for a relative path.
    const std::string bundle_uri = bundle_file_uri(path_absolute(bundle_path));
    NodeHandle bundle_node(lilv_new_uri(world.get(), bundle_uri.c_str()));
    if (!bundle_node) return error_form(bundle_path, request_id, token, "Invalid bundle URI");

    if (!prepared) specification_bundles_load(world.get());
    lilv_world_load_bundle(world.get(), bundle_node.get());
    lilv_world_load_specifications(world.get());
    lilv_world_load_plugin_classes(world.get());

    const LilvPlugins* plugins = lilv_world_get_all_plugins(world.get());
    NodeHandle preset_class(lilv_new_uri(world.get(), LV2_PRESETS__Preset));
    NodeHandle see_also(lilv_new_uri(world.get(), rdfs_see_also));

    const std::unique_ptr<BinaryCheckSession> binaries =
        prepared_binaries() ? std::move(prepared_binaries()) : binary_checker();
    const std::optional<HostProfile> profile = host_profile_given();
    SuilWrappers wrappers(suil_module_dir());
    // A host program no profile describes is judged by its bytes alone.
    const std::vector<std::string> host_files =
        binaries && !profile ? binaries->checker.host_files() : std::vector<std::string>();
    for (LilvIter* i = lilv_plugins_begin(plugins); !lilv_plugins_is_end(plugins, i);
         i = lilv_plugins_next(plugins, i)) {
      const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
      if (!plugin) continue;
      const LilvNode* plugin_bundle = lilv_plugin_get_bundle_uri(plugin);
      const char* plugin_bundle_uri = plugin_bundle ? lilv_node_as_string(plugin_bundle) : nullptr;
      if (!plugin_bundle_uri || bundle_uri != plugin_bundle_uri) continue;
      PluginDescription description =
          describe(world.get(), plugin, preset_class.get(), see_also.get());
      if (binaries) plugin_binaries_check(plugin, binaries->checker, binaries->library_uris, description);
      if (profile)
        description.in_host = host_verdict_judge(world.get(), plugin, *profile, description, wrappers,
                                                 binaries ? &binaries->checker : nullptr);
      else if (!host_files.empty())
        description.in_host = host_bytes_verdict(plugin, host_files, binaries->library_uris);
      plugin_objects.push_back(plugin_object(description));
    }
    // The handles free see_also, preset_class, bundle_node and then the world.
  }
  return success_report(bundle_path, request_id, token, plugin_objects);
}

}  // namespace

LilvWorld* specification_world_new() {
  LilvWorld* world = lilv_world_new();
  if (!world) return nullptr;
  dynamic_manifests_disable(world);
  specification_bundles_load(world);
  return world;
}

void binary_check_prepare() {
  // Anything that fails here is left to each scan, which then says it.
  try {
    prepared_binaries() = binary_checker();
  } catch (...) {
    prepared_binaries().reset();
  }
}

std::string bundle_scan(const std::string& bundle_path, int32_t request_id,
                        const std::string& token, const PluginDescriber& describe) {
  return bundle_scan_in(nullptr, bundle_path, request_id, token, describe);
}

std::string bundle_scan_in(LilvWorld* prepared, const std::string& bundle_path,
                           int32_t request_id, const std::string& token,
                           const PluginDescriber& describe) {
  try {
    try {
      return scan_unguarded(prepared, bundle_path, request_id, token, describe);
    } catch (const std::exception& e) {
      const std::string message = std::string(kExceptionPrefix) + e.what();
      error_line_write(message);
      return error_form(bundle_path, request_id, token, message);
    } catch (...) {
      error_line_write("Unknown exception");
      return error_form(bundle_path, request_id, token, "Unknown exception");
    }
  } catch (...) {
    // Not even the error form could be built (out of memory): the empty text
    // tells the host link that there is no report.
    return std::string();
  }
}

std::string bundle_file_uri(const std::string& path) {
  std::string text = path;
  while (!text.empty() && text.back() == '/') text.pop_back();
  std::string uri = (text.empty() || text.front() == '/') ? "file://" : "file:///";
  // Only the bytes that would change the URI's meaning are encoded: "%"
  // starts an escape, "#" a fragment, "?" a query, and a backslash would be
  // read as "/". Every other byte stays, since the URI text is also the key
  // that selects the bundle's plug-ins and names its preset bundles.
  for (const char c : text) {
    switch (c) {
      case '%':
        uri += "%25";
        break;
      case '#':
        uri += "%23";
        break;
      case '?':
        uri += "%3F";
        break;
      case '\\':
        uri += "%5C";
        break;
      default:
        uri += c;
    }
  }
  uri += '/';
  return uri;
}
