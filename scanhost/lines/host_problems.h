#pragma once
// The refusals of the host that the scan was judged for (--host-profile), as
// problems of the bundle's line.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// For every plug-in object of `report` with a host verdict, in report order:
// "plug-in URI will not instantiate in HOST: REFUSAL" for each refusal, and,
// when the host shows none of its UIs, "plug-in URI shows no UI in HOST:
// REASON" for each reason. Members of other types are passed over.
std::vector<std::string> report_host_problems(const nlohmann::ordered_json& report);
