/*
 * Picks out the bundles whose manifest declares a specification and joins their paths into one
 * list. Each manifest is read whole, sifted by a plain text search and only then streamed through
 * serd. The serd callbacks share one ManifestTypes as their handle: the base and prefix callbacks
 * keep its environment current, which on_statement needs to expand the names that follow.
 */
#include "scanhost/spec_bundles.h"

#include <serd/serd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "scanhost/bundle_discovery.h"

namespace {

const char kRdfType[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
const char kSpecification[] = "http://lv2plug.in/ns/lv2core#Specification";
const char kPlugin[] = "http://lv2plug.in/ns/lv2core#Plugin";

struct ManifestTypes {
  SerdEnv* env = nullptr;
  std::string spec_uri;
  bool has_plugin = false;
};

std::string expand(const SerdEnv* env, const SerdNode* node) {
  if (!node || (node->type != SERD_URI && node->type != SERD_CURIE)) return {};
  SerdNode full = serd_env_expand_node(env, node);
  // A prefix that was never declared gives a node without a buffer; the text is then empty and
  // equals none of the type URIs.
  std::string text =
      full.buf ? std::string(reinterpret_cast<const char*>(full.buf), full.n_bytes) : std::string();
  serd_node_free(&full);
  return text;
}

SerdStatus on_base(void* handle, const SerdNode* uri) {
  return serd_env_set_base_uri(static_cast<ManifestTypes*>(handle)->env, uri);
}

SerdStatus on_prefix(void* handle, const SerdNode* name, const SerdNode* uri) {
  return serd_env_set_prefix(static_cast<ManifestTypes*>(handle)->env, name, uri);
}

SerdStatus on_statement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                        const SerdNode* predicate, const SerdNode* object, const SerdNode*,
                        const SerdNode*) {
  auto* types = static_cast<ManifestTypes*>(handle);
  if (expand(types->env, predicate) != kRdfType) return SERD_SUCCESS;
  const std::string type = expand(types->env, object);
  if (type == kPlugin) {
    // Reading goes on after a plug-in is seen; the verdict falls after the parse, so the order of
    // statements does not matter.
    types->has_plugin = true;
  } else if (type == kSpecification && types->spec_uri.empty()) {
    types->spec_uri = expand(types->env, subject);
  }
  return SERD_SUCCESS;
}

// Without a sink of its own, serd prints syntax errors to standard error.
SerdStatus on_error(void*, const SerdError*) {
  return SERD_SUCCESS;
}

}  // namespace

bool manifest_is_specification(const std::string& manifest_text, std::string& spec_uri) {
  // Most manifests describe plug-ins; they need no parse.
  if (manifest_text.find("Specification") == std::string::npos) return false;
  ManifestTypes types;
  types.env = serd_env_new(nullptr);
  SerdReader* reader =
      serd_reader_new(SERD_TURTLE, &types, nullptr, on_base, on_prefix, on_statement, nullptr);
  serd_reader_set_error_sink(reader, on_error, nullptr);
  // The status is not looked at: what was read before a syntax error still decides.
  serd_reader_read_string(reader, reinterpret_cast<const uint8_t*>(manifest_text.c_str()));
  serd_reader_free(reader);
  serd_env_free(types.env);
  if (types.has_plugin || types.spec_uri.empty()) return false;
  spec_uri = types.spec_uri;
  return true;
}

std::vector<std::string> spec_bundles_find(const std::vector<std::string>& folders) {
  std::vector<std::string> specs;
  std::set<std::string> uris;
  for (const auto& bundle : bundles_find(folders, false).bundles) {
    if (bundle.find(':') != std::string::npos) continue;
    std::ifstream in(bundle + "/manifest.ttl", std::ios::binary);
    // A manifest that cannot be opened gives an empty text, which the search for "Specification"
    // already turns down.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string uri;
    // The URI is recorded only once the manifest has qualified; insert then reports false for a
    // repeated one.
    if (manifest_is_specification(text, uri) && uris.insert(uri).second) specs.push_back(bundle);
  }
  return specs;
}

std::string spec_bundles_join(const std::vector<std::string>& bundles) {
  std::string joined;
  for (const auto& bundle : bundles) {
    if (!joined.empty()) joined += ':';
    joined += bundle;
  }
  return joined;
}
