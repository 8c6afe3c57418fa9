/*
 * Generates a bundle as two Turtle files: a manifest that names each plug-in and points to the
 * shared data file, and the data file with names and ports.
 */
#include "tests/bundlescout/test_bundle.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

std::string test_bundle_write(const std::string& folder, const std::string& name, int plugins,
                              int ports_per_plugin) {
  const std::string bundle = folder + "/" + name + ".lv2";
  std::filesystem::create_directories(bundle);
  std::ofstream manifest(bundle + "/manifest.ttl");
  std::ofstream data(bundle + "/plugins.ttl");
  const char* prefixes =
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
      "@prefix doap: <http://usefulinc.com/ns/doap#> .\n\n";
  // Turtle prefixes hold per document, so both files need them.
  manifest << prefixes;
  data << prefixes;
  for (int i = 0; i < plugins; ++i) {
    const std::string uri = "<urn:test:" + name + ":" + std::to_string(i) + ">";
    manifest << uri << " a lv2:Plugin ; rdfs:seeAlso <plugins.ttl> .\n";
    data << uri << " a lv2:Plugin ;\n  doap:name \"Plugin " << i << "\"";
    // Each port opens with " ;" to continue the plug-in's statement, so with zero ports the
    // closing " ." still ends it correctly.
    for (int p = 0; p < ports_per_plugin; ++p) {
      data << " ;\n  lv2:port [ a lv2:InputPort , lv2:ControlPort ; lv2:index " << p
           << " ; lv2:symbol \"p" << p << "\" ; lv2:name \"Port " << p << "\" ]";
    }
    data << " .\n";
  }
  // A stream that failed to open stays failed, so this late test catches it.
  if (!manifest || !data) throw std::runtime_error("cannot write bundle " + bundle);
  return bundle;
}
