#pragma once
// A private system for one run of hostaudit in its tests.

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

// How a stand-in dialog tool ends.
enum class Tool { kSucceeds, kFails, kFailsWith255, kKilled, kCannotStart };

// A private system for one run of the audit: its own PATH (stand-in programs
// and dialog tools that record how they were called), its own library search
// path and a host executable built for the test.
class AuditSystem {
 public:
  AuditSystem();
  std::string bin() const { return dir_.file("bin"); }
  std::string at(const std::string& name) const { return dir_.file(name); }

  // An empty shared library and a host executable that needs only the C
  // library, compiled once for all the rows of a test.
  static const TempDir& prebuilt();
  std::string lib() const { return dir_.file("lib"); }

  // Stand-ins for every required library and program, so that nothing is missing.
  void everything_provide();

  // A host executable that needs only the C library, or in addition a library
  // `soname` that exists nowhere.
  std::string host_build(const std::string& missing_soname = "");

  // A host executable with RUNPATH $ORIGIN/lib that needs libvelmor-a.so.1
  // from there, which in turn needs libvelmor-dep.so.1, deleted afterwards
  // when `dependency_deleted`.
  std::string bundled_host_build(bool dependency_deleted);

  // A dialog tool on PATH that records its call and its arguments.
  void tool_add(const std::string& name, Tool behaviour);

  // Names of the tools that ran, in order.
  std::vector<std::string> calls() const;

  std::vector<std::string> tool_arguments(const std::string& name) const;

  // The environment of the audit: nothing of the test's own session leaks in.
  EnvChanges env() const;

 private:
  TempDir dir_;
};

// `env` with `changes` made to it.
EnvChanges with(EnvChanges env, const EnvChanges& changes);
