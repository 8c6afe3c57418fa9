#!/usr/bin/env bash
# Configures and builds the project:
#   scripts/build.sh [--programs] [BUILD_DIR [CMAKE_ARGS...]]
# The main job and the test command configure their build folder alike
# (Release, warnings as errors), so that whichever runs second rebuilds only
# what the first did not build; CMAKE_ARGS come after those flags and win.
# --programs builds bundlescout, hostaudit and scanhost only (with their
# manual pages and completion), not the tests and benchmarks.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
targets=()
if [ "${1:-}" = --programs ]; then
  targets=(--target bundlescout hostaudit scanhost scanhost_completions man_pages)
  shift
fi
dir=${1:-$top/build}
shift || true
# Where ccache is installed, rebuilds in another clone reuse what it kept.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVELMOR_WERROR=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
