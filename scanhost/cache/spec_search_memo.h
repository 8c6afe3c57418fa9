#pragma once
// A search for the specification bundles of an LV2 path, remembered so
// that a run whose search would read the same files finds the same without
// reading them (see spec_search_cached).

#include <string>

struct SpecSearchMemo {
  std::string folders;  // the LV2 path's folders, each ended by a NUL
  std::string inputs;   // what the search read (spec_search_fingerprint)
  std::string found;    // the specification bundles it found, joined with ":"
  std::string specs;    // those handed to the scanners, joined with ":"
};
