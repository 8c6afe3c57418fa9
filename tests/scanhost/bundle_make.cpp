#include "bundle_make.h"

#include <sys/stat.h>

#include <fstream>

void make_bundle(const std::string& path) {
  ::mkdir(path.c_str(), 0755);
  std::ofstream(path + "/manifest.ttl") << "";
}
