#include "bundlescout/scan/host_bytes_verdict.h"

#include "bundlescout/scan/lilv_handles.h"

namespace {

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

}  // namespace

HostVerdict host_bytes_verdict(const LilvPlugin* plugin, const std::vector<std::string>& files,
                               LibraryUriCache& uris) {
  HostVerdict verdict;
  if (files.empty()) return verdict;
  verdict.host = files.front();
  const NodesHandle required(lilv_plugin_get_required_features(plugin));
  if (!required) return verdict;
  LILV_FOREACH (nodes, i, required.get()) {
    const LilvNode* node = lilv_nodes_get(required.get(), i);
    if (!node || !lilv_node_is_uri(node)) continue;
    const std::string uri = lilv_node_as_uri(node);
    if (!some_file_holds(files, uri, uris))
      verdict.refusals.push_back(file_name(files.front()) + " cannot pass the feature " + uri +
                                 ": neither it nor any library it loads names it");
  }
  return verdict;
}
