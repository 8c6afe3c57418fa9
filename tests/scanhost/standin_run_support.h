#pragma once
// What the tests of scanhost runs with the stand-in scanner share.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

std::map<std::string, nlohmann::json> by_bundle_name(const std::vector<nlohmann::json>& lines);

// Runs scanhost with the stand-in scanner, no cache and these arguments.
ProcessResult scanhost(std::vector<std::string> args, EnvChanges env = {});
