/*
 * Turns serd nodes into URI strings and keeps parse errors silent.
 */
#include "scanhost/find/turtle_env.h"

std::string turtle_uri(const SerdEnv* env, const SerdNode* node) {
  if (!node || (node->type != SERD_URI && node->type != SERD_CURIE)) return {};
  SerdNode full = serd_env_expand_node(env, node);
  std::string text =
      full.buf ? std::string(reinterpret_cast<const char*>(full.buf), full.n_bytes) : std::string();
  // The expanded node owns its buffer, so the text is copied before this.
  serd_node_free(&full);
  return text;
}

SerdStatus turtle_on_error(void*, const SerdError*) {
  return SERD_SUCCESS;
}
