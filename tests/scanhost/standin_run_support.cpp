#include "tests/scanhost/standin_run_support.h"

#include "tests/scanhost/sanitized_limit.h"

using nlohmann::json;

std::map<std::string, json> by_bundle_name(const std::vector<json>& lines) {
  std::map<std::string, json> named;
  for (const auto& line : lines) {
    const std::string bundle = line.at("bundle");
    named[bundle.substr(bundle.find_last_of('/') + 1)] = line;
  }
  return named;
}

ProcessResult scanhost(std::vector<std::string> args, EnvChanges env) {
  args.insert(args.begin(),
              {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "--no-cache"});
  // Stand-ins need no specification bundles; keep the machine's out of it.
  env["BUNDLESCOUT_SPECS"] = "";
  return process_run(args, env);
}
