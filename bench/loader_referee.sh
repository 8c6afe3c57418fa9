#!/usr/bin/env bash
# The check of binaries against the real loader on COPIES (default 20 000)
# seeded copies of small compiled libraries with 1-3 bytes changed: the
# disagreements one per line, then the loader's classes and the count of
# each kind of disagreement. Goal: 0 disagreements.
#   bash bench/loader_referee.sh [COPIES] [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
copies=${1:-20000}
build=${2:-$top/build}
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" --target loader_referee_run --parallel 2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/time -f 'wall %e s, peak %M KB' "$build/bench/loader_referee_run" "$work" "$copies"
