#pragma once
// Running a piece of work in a forked copy of scanhost, so that whatever
// the work meets (deep recursion, a crash, an exhausted heap, an endless
// loop) ends that copy and never scanhost.

#include <chrono>
#include <functional>
#include <string>

struct ChildAnswer {
  bool ok = false;      // the work ran to its end
  std::string answer;   // what it returned
  std::string failure;  // otherwise why not, e.g. "ended by SIGSEGV"
};

// Runs work in a child process and returns what it returned. The child's
// stack is held to 8 MiB and its standard error goes to /dev/null; it is
// killed when `limit` passes first, or when scanhost dies. Call it only while
// scanhost runs a single thread: the child goes on with a copy of this one.
ChildAnswer child_call(const std::function<std::string()>& work, std::chrono::milliseconds limit);
