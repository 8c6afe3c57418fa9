#include "tests/scanhost/cache_run_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/text_lines.h"

using nlohmann::json;
namespace fs = std::filesystem;

void let_files_age() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

std::string base_name(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

std::vector<std::string> db_query(const std::string& file, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  int code;
  while (statement && (code = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
    rows.emplace_back(bytes ? bytes : "",
                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

CacheBed::CacheBed() {
  ::mkdir(bundles().c_str(), 0755);
}

ProcessResult CacheBed::run(std::vector<std::string> args, const std::vector<std::string>& paths) {
  args.insert(args.begin(), {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH});
  if (paths.empty()) {
    args.push_back(bundles());
  } else {
    args.insert(args.end(), paths.begin(), paths.end());
  }
  return process_run(args, env());
}

EnvChanges CacheBed::env() const {
  return {{"BUNDLESCOUT_SPECS", ""},
          {"STANDIN_LOG", dir_.file("calls.log")},
          {"XDG_CACHE_HOME", dir_.file("xdg")}};
}

std::set<std::string> CacheBed::calls() {
  std::set<std::string> names;
  std::istringstream in(file_exists(dir_.file("calls.log")) ? file_read(dir_.file("calls.log"))
                                                            : "");
  std::string line;
  while (std::getline(in, line)) names.insert(base_name(line));
  ::unlink(dir_.file("calls.log").c_str());
  return names;
}

std::set<std::string> CacheBed::cached_bundles() const {
  std::set<std::string> names;
  for (const auto& bundle : db_query(cache_file(),
                                     "SELECT bundle FROM entries WHERE set_id ="
                                     " (SELECT id FROM sets ORDER BY used DESC LIMIT 1)")) {
    names.insert(base_name(bundle));
  }
  return names;
}

std::map<std::string, std::string> lines_by_name(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    try {
      lines[base_name(json::parse(line).at("bundle"))] = line;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a line: " << line << " (" << e.what() << ")";
    }
  }
  return lines;
}

std::size_t count_cached(const std::map<std::string, std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(),
                       [](const auto& line) { return json::parse(line.second).at("cached"); });
}

std::string with_cached_true(std::string line) {
  const std::string fresh = "\"cached\":false", cached = "\"cached\":true";
  const auto at = line.find(fresh);
  if (at != std::string::npos) line.replace(at, fresh.size(), cached);
  return line;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}
