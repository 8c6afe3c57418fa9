/*
 * Builds the smallest bundle on disk: the folder first, then its empty manifest.
 */
#include "tests/scanhost/bundle_make.h"

#include <sys/stat.h>

#include <fstream>

void bundle_make(const std::string& path) {
  ::mkdir(path.c_str(), 0755);
  std::ofstream(path + "/manifest.ttl") << "";
}
