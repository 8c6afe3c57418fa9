#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# the whole suite, then the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets for a bounded time; the
# Debian package is built and checked with lintian on the way.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

# Release, without debug information: WebSocket++ and Boost.Asio make every
# translation unit heavy, and debug information nearly doubles its cost. The
# folder and flags are those of scripts/main-job.sh, so what it built is kept.
bash scripts/build.sh "$top/build"
ctest --test-dir "$top/build" --output-on-failure --parallel "$(nproc)"
bash scripts/package-check.sh "$top/build"

# Unoptimised with line tables only: optimising instrumented code costs several
# times the plain build, and the reports still name file and line.
bash scripts/build.sh "$top/build-asan" -DVELMOR_SANITIZE=ON -DVELMOR_WERROR=ON -DVELMOR_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure --parallel "$(nproc)"

bash scripts/fuzz.sh
