#pragma once
// Turtle as scanhost reads what anyone may have written: serd's reader with
// prefixes and the base kept as it meets them and nodes turned into full
// URIs, run in a forked copy of scanhost, so that whatever the parse meets
// (deep recursion, a crash, an exhausted heap, an endless loop) ends that
// copy and never scanhost.

#include <chrono>
#include <functional>
#include <string>

#include <serd/serd.h>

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

// An error sink that keeps serd's messages off standard error.
SerdStatus turtle_on_error(void* handle, const SerdError* error);

// Reads `text` as Turtle, handing each statement to `on_statement` with
// `reading` as its handle; its environment keeps the prefixes and the base.
// Broken Turtle gives the statements read before the break, silently.
template <class Reading>
void turtle_parse(Reading& reading, const std::string& text, SerdStatementSink on_statement) {
  SerdReader* reader = serd_reader_new(SERD_TURTLE, &reading, nullptr, turtle_on_base<Reading>,
                                       turtle_on_prefix<Reading>, on_statement, nullptr);
  serd_reader_set_error_sink(reader, turtle_on_error, nullptr);
  serd_reader_read_string(reader, reinterpret_cast<const uint8_t*>(text.c_str()));
  serd_reader_free(reader);
}

struct ChildAnswer {
  bool ok = false;      // the work ran to its end
  std::string answer;   // what it returned
  std::string failure;  // otherwise why not, e.g. "ended by SIGSEGV"
};

// Runs work in a child process and returns what it returned. The child's
// stack is held to 8 MiB and its standard error goes to /dev/null; it is
// killed when `limit` passes first, or when scanhost dies. Call it only while
// scanhost runs a single thread: the child goes on with a copy of this one.
ChildAnswer child_call(const std::function<std::string()>& work, std::chrono::milliseconds limit);
