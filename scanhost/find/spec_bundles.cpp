#include "scanhost/find/spec_bundles.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "common/fd_io.h"
#include "scanhost/find/bundle_discovery.h"
#include "scanhost/find/turtle_reading.h"

namespace {

// A manifest of a few hundred kilobytes parses in milliseconds.
constexpr auto kParseLimit = std::chrono::seconds(5);

const char kRdfType[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
const char kSpecification[] = "http://lv2plug.in/ns/lv2core#Specification";
const char kPlugin[] = "http://lv2plug.in/ns/lv2core#Plugin";

struct ManifestTypes {
  SerdEnv* env = nullptr;
  std::string spec_uri;
  bool has_plugin = false;
};

SerdStatus on_statement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                        const SerdNode* predicate, const SerdNode* object, const SerdNode*,
                        const SerdNode*) {
  auto* types = static_cast<ManifestTypes*>(handle);
  if (turtle_uri(types->env, predicate) != kRdfType) return SERD_SUCCESS;
  const std::string type = turtle_uri(types->env, object);
  if (type == kPlugin) {
    types->has_plugin = true;
  } else if (type == kSpecification && types->spec_uri.empty()) {
    types->spec_uri = turtle_uri(types->env, subject);
  }
  return SERD_SUCCESS;
}

// Reads at most kManifestMax + 1 bytes, so that a larger file shows itself
// without being read whole. Its buffer is the file's size, not the limit:
// most manifests are small, and a buffer of the limit's size for each would
// cost more than reading them.
bool manifest_read_prefix(const std::string& path, std::string& text, std::string& error) {
  std::string reason;
  const bool ok = regular_file_read(path, kManifestMax + 1, text, reason);
  if (!ok) error = "manifest.ttl" + reason;
  return ok;
}

}  // namespace

bool manifest_is_specification(const std::string& manifest_text, std::string& spec_uri) {
  // Most manifests describe plug-ins; they need no parse.
  if (manifest_text.find("Specification") == std::string::npos) return false;
  ManifestTypes types;
  types.env = serd_env_new(nullptr);
  turtle_parse(types, manifest_text, on_statement);
  serd_env_free(types.env);
  if (types.has_plugin || types.spec_uri.empty()) return false;
  spec_uri = types.spec_uri;
  return true;
}

namespace {

// A manifest that mentions a specification, to be parsed, or why it is not.
struct Candidate {
  std::string bundle;
  std::string text;
  std::string error;  // set: not parsed
  std::string uri;    // after the parse: the LV2 specification it declares, if any
};

std::string specification_of(const std::string& text) {
  std::string uri;
  return manifest_is_specification(text, uri) ? uri : std::string();
}

// Parses every candidate in one child; a URI has no line feed, so the
// answers are lines. When that child fails (a hostile manifest), each is
// parsed in a child of its own, so that the failure is told per bundle.
void candidates_parse(std::vector<Candidate>& candidates) {
  std::vector<Candidate*> pending;
  for (auto& c : candidates) {
    if (c.error.empty()) pending.push_back(&c);
  }
  if (pending.empty()) return;
  const ChildAnswer all = child_call(
      [&pending] {
        std::string answers;
        for (const Candidate* c : pending) answers += specification_of(c->text) + "\n";
        return answers;
      },
      kParseLimit);
  if (all.ok && static_cast<std::size_t>(std::count(all.answer.begin(), all.answer.end(), '\n')) ==
                    pending.size()) {
    std::size_t at = 0;
    for (Candidate* c : pending) {
      const std::size_t end = all.answer.find('\n', at);
      c->uri = all.answer.substr(at, end - at);
      at = end + 1;
    }
    return;
  }
  for (Candidate* c : pending) {
    const ChildAnswer parsed = child_call([c] { return specification_of(c->text); }, kParseLimit);
    if (parsed.ok) {
      c->uri = parsed.answer;
    } else {
      c->error = "parsing manifest.ttl " + parsed.failure;
    }
  }
}

}  // namespace

SpecSearch spec_bundles_find(const std::vector<std::string>& bundles) {
  std::vector<Candidate> candidates;
  for (const auto& bundle : bundles) {
    if (bundle.find(':') != std::string::npos) continue;
    Candidate c;
    c.bundle = bundle;
    if (!manifest_read_prefix(bundle + "/manifest.ttl", c.text, c.error)) {
      candidates.push_back(std::move(c));
      continue;
    }
    // Most manifests describe plug-ins; they need no parse.
    if (c.text.find("Specification") == std::string::npos) continue;
    if (c.text.size() > kManifestMax) {
      c.error = "manifest.ttl is larger than " + std::to_string(kManifestMax >> 20) + " MiB";
    }
    candidates.push_back(std::move(c));
  }
  candidates_parse(candidates);

  SpecSearch found;
  std::set<std::string> uris;
  for (const auto& c : candidates) {
    if (!c.error.empty()) {
      found.errors.push_back("scanhost: " + c.bundle +
                             ": not used as a specification bundle: " + c.error);
    } else if (!c.uri.empty() && uris.insert(c.uri).second) {
      found.bundles.push_back(c.bundle);
    }
  }
  return found;
}

std::string spec_bundles_join(const std::vector<std::string>& bundles) {
  std::string joined;
  for (const auto& bundle : bundles) {
    if (!joined.empty()) joined += ':';
    joined += bundle;
  }
  return joined;
}
