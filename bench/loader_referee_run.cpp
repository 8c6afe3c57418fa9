// The long run of the differential test of the check of binaries: seeded
// copies of small compiled libraries with a few bytes changed, each judged
// by the check and opened by dlopen in a bounded child, the disagreements
// printed one per line and the figures last.
//   loader_referee_run FOLDER COPIES [FIRST]
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "elf/binary_check.h"
#include "tests/elf/library_mutations.h"
#include "tests/elf/loader_referee.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: loader_referee_run FOLDER COPIES [FIRST]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::uint64_t copies = std::stoull(argv[2]);
  const std::uint64_t first = argc > 3 ? std::stoull(argv[3]) : 0;
  const std::vector<std::string> seeds = mutation_seeds_build(folder);
  const std::string referee = referee_build(folder);
  std::vector<std::string> images;
  for (const std::string& seed : seeds) images.push_back(file_read(seed));
  std::map<std::string, int> classes, disagreements;
  int compared = 0, initialisers = 0, over_budget = 0, unsteady = 0;
  for (std::uint64_t n = first; n < first + copies; ++n) {
    const std::size_t which = n % images.size();
    const std::optional<CopyCheck> copy = mutated_copy_check(images, n, folder);
    if (!copy) {
      ++initialisers;
      continue;
    }
    const std::string& path = copy->path;
    const LoaderOutcome said = copy->said;
    const RefereeOpen real = referee_open(referee, path);
    if (said == LoaderOutcome::kExcluded) {
      ++over_budget;
    } else if (real.outcome != referee_open(referee, path).outcome) {
      ++unsteady;
    } else {
      ++compared;
      ++classes[loader_outcome_text(real.outcome)];
      if (!outcomes_agree(said, real.outcome)) {
        const std::string pair =
            std::string(loader_outcome_text(said)) + " -> " + loader_outcome_text(real.outcome);
        ++disagreements[pair];
        std::printf("%llu %s %s: check %s (%s), loader %s (%s)\n",
                    static_cast<unsigned long long>(n),
                    std::filesystem::path(seeds[which]).filename().c_str(), copy->what.c_str(),
                    loader_outcome_text(said), copy->detail.c_str(),
                    loader_outcome_text(real.outcome), real.words.c_str());
      }
    }
    std::filesystem::remove(path);
  }
  std::printf("copies %llu: compared %d, gained initialisers %d, over budget %d, unsteady %d\n",
              static_cast<unsigned long long>(copies), compared, initialisers, over_budget,
              unsteady);
  for (const auto& [name, count] : classes) std::printf("loader %s: %d\n", name.c_str(), count);
  int total = 0;
  for (const auto& [pair, count] : disagreements) {
    std::printf("disagreement check %s: %d\n", pair.c_str(), count);
    total += count;
  }
  std::printf("disagreements: %d\n", total);
  return 0;
}
