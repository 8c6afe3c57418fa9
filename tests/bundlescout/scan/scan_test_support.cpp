/*
 * Finds fixture bundles and unpacks scan reports for tests. A failed lookup or parse is recorded
 * as a non-fatal gtest failure and yields a null JSON value, so the calling test carries on.
 */
#include "tests/bundlescout/scan/scan_test_support.h"

#include <gtest/gtest.h>

std::string fixture_bundle(const std::string& name) {
  return std::string(TEST_SOURCE_DIR) + "/bundles/" + name;
}

nlohmann::json report_parse(const std::string& report) {
  try {
    return nlohmann::json::parse(report);
  } catch (const nlohmann::json::parse_error& e) {
    ADD_FAILURE() << "report is not strict JSON: " << e.what() << "\n" << report;
    return nlohmann::json();
  }
}

nlohmann::json plugin_with_uri(const nlohmann::json& report, const std::string& uri) {
  if (report.contains("Plugins")) {
    for (const nlohmann::json& plugin : report["Plugins"]) {
      // A plug-in without a "uri" compares as the empty string.
      if (plugin.value("uri", "") == uri) return plugin;
    }
  }
  ADD_FAILURE() << "no plug-in " << uri << " in " << report.dump();
  return nlohmann::json();
}
