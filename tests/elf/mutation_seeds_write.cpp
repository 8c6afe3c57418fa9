// Writes the first COPIES seeded copies of the mutation generator's seed
// libraries (and the seeds) into FOLDER: the seeds of the ELF fuzz targets.
//   mutation_seeds_write FOLDER COPIES
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/elf/library_mutations.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mutation_seeds_write FOLDER COPIES\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::uint64_t copies = std::stoull(argv[2]);
  TempDir build;
  const std::vector<std::string> seeds = mutation_seeds_build(build.path().string());
  std::filesystem::create_directories(folder);
  std::vector<std::string> images;
  for (const std::string& seed : seeds) {
    images.push_back(file_read(seed));
    std::filesystem::copy_file(seed, folder + "/" + std::filesystem::path(seed).filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  for (std::uint64_t n = 0; n < copies; ++n)
    file_write(folder + "/copy-" + std::to_string(n) + ".so",
               library_mutate(images[n % images.size()], n).image);
  return 0;
}
