#include "hostaudit/open_libraries.h"

#include <gtest/gtest.h>

namespace {

// The real library probe: the dynamic loader.
TEST(LibraryLoads, UsesTheDynamicLoader) {
  OpenLibraries libraries;
  EXPECT_TRUE(libraries.load("libc.so.6"));
  EXPECT_FALSE(libraries.load("libvelmor-nowhere.so.7"));
  EXPECT_FALSE(libraries.load("/nonexistent/libc.so.6"));
}

}  // namespace
