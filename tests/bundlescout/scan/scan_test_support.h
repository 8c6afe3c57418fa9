#pragma once
// Fixture bundles and report checks for the scan's tests.

#include <nlohmann/json.hpp>

#include <string>

// Absolute path of a fixture bundle under tests/bundlescout/scan/bundles.
std::string fixture_bundle(const std::string& name);

// Parses a report strictly; the test fails on any syntax error.
nlohmann::json report_parse(const std::string& report);

// The plug-in object with this "uri"; fails the test and returns null if absent.
nlohmann::json plugin_with_uri(const nlohmann::json& report, const std::string& uri);
