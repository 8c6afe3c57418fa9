#pragma once
// What every Turtle reading of scanhost needs: prefixes and the base kept as
// the reader meets them, and nodes turned into full URIs.

#include <serd/serd.h>

#include <string>

// The full URI a node names (prefixes and the base applied); empty for a
// literal, a blank node or a prefix that was never declared.
std::string turtle_uri(const SerdEnv* env, const SerdNode* node);

// Reader callbacks that keep the environment of a handle of type Reading,
// which has a member `SerdEnv* env`.
template <class Reading>
SerdStatus turtle_on_base(void* handle, const SerdNode* uri) {
  return serd_env_set_base_uri(static_cast<Reading*>(handle)->env, uri);
}

template <class Reading>
SerdStatus turtle_on_prefix(void* handle, const SerdNode* name, const SerdNode* uri) {
  return serd_env_set_prefix(static_cast<Reading*>(handle)->env, name, uri);
}
