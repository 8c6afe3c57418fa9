#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# the whole suite, then the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets for a bounded time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh

scripts/build.sh "$top/build"
ctest --test-dir "$top/build" --output-on-failure --parallel "$(nproc)"

scripts/build.sh "$top/build-asan" -DVELMOR_SANITIZE=ON -DVELMOR_BENCH=OFF
ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure --parallel "$(nproc)"

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
