#!/usr/bin/env bash
# The cost of the check of binaries: scanhost --no-cache over every installed
# LV2 bundle with the check (the default) and without it (--no-binary-check),
# alternating, ROUNDS times each; the ratio of the medians of the wall times.
# Also says how many plug-ins and UIs the check found unloadable.
# Goal: ratio <= 1.10.
#   bash bench/scanhost_binary_check.sh [BUILD_DIR [ROUNDS]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
rounds=${2:-5}
. "$top/bench/scanhost_setup.sh"


: > "$work/with.txt"
: > "$work/without.txt"
for _ in $(seq "$rounds"); do
  run_timed --no-binary-check >> "$work/without.txt"
  run_timed >> "$work/with.txt"
done
with=$(median < "$work/with.txt")
without=$(median < "$work/without.txt")

bundles=$(wc -l < "$work/out.jsonl")
plugins=$(jq -s 'map((.report.Plugins // []) | length) | add' "$work/out.jsonl")
binaries=$(jq -s '[.[].report.Plugins // [] | .[] | .binary | select(. != null)] | length' "$work/out.jsonl")
unloadable=$(jq -s '[.[].report.Plugins // [] | .[] | .binary | select(. != null and .loads == false)] | length' "$work/out.jsonl")
uis=$(jq -s '[.[].report.Plugins // [] | .[] | .ui_binaries // [] | .[]] | length' "$work/out.jsonl")
ui_unloadable=$(jq -s '[.[].report.Plugins // [] | .[] | .ui_binaries // [] | .[] | select(.loads == false)] | length' "$work/out.jsonl")

ratio=$(awk -v a="$with" -v b="$without" 'BEGIN { print a / b }')
printf 'bundles %d, plug-ins %d (%d checked, %d cannot load), UIs %d (%d cannot load)\n' \
  "$bundles" "$plugins" "$binaries" "$unloadable" "$uis" "$ui_unloadable"
printf 'rounds %d, jobs default (%d processors)\n' "$rounds" "$(nproc)"
printf 'without the check (median) %8.2f s\n' "$without"
printf 'with the check (median)    %8.2f s\n' "$with"
printf 'ratio                      %8.3f (goal <= 1.10)\n' "$ratio"
