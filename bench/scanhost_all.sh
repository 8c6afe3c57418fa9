#!/usr/bin/env bash
# scanhost over every installed LV2 bundle: its wall time against the serial
# cost, the sum of the scanner's run times when each bundle is scanned alone.
# Checks that the parallel run lost no report. Goal: ratio <= 0.15.
#   bash bench/scanhost_all.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/scanhost_setup.sh"

# Parallel: one scanhost over the whole LV2 path, default -j.
start=$(now)
"$scanhost" -q --no-cache --scanner "$scanner" > "$work/parallel.jsonl" || true
wall=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')

jq -r '.bundle' "$work/parallel.jsonl" | sort > "$work/bundles.txt"
bundles=$(wc -l < "$work/bundles.txt")

# Serial: each bundle alone, one scanner at a time; its cost is the
# scanner's own run time as scanhost measured it.
: > "$work/serial.jsonl"
while IFS= read -r bundle; do
  "$scanhost" -q --no-cache -j 1 --scanner "$scanner" "$bundle" >> "$work/serial.jsonl" || true
done < "$work/bundles.txt"
serial=$(jq -s 'map(.seconds) | add' "$work/serial.jsonl")

# No report lost: every bundle reported in the parallel run, with the same
# plug-ins as when scanned alone.
per_bundle() { jq -r '[.bundle, .ending, ((.report.Plugins // []) | map(.uri) | join(" "))] | @tsv' "$1" | sort; }
per_bundle "$work/parallel.jsonl" > "$work/parallel.tsv"
per_bundle "$work/serial.jsonl" > "$work/serial.tsv"
lost=$(jq -r 'select(.report == null) | .bundle' "$work/parallel.jsonl" | wc -l)
plugins=$(jq -s 'map((.report.Plugins // []) | length) | add' "$work/parallel.jsonl")
same=yes
cmp -s "$work/parallel.tsv" "$work/serial.tsv" || same=no

ratio=$(awk -v w="$wall" -v s="$serial" 'BEGIN { print w / s }')
printf 'bundles %d, plug-ins %d, jobs default (%d processors)\n' "$bundles" "$plugins" "$(nproc)"
printf 'scanhost wall time      %8.2f s\n' "$wall"
printf 'serial cost (sum alone) %8.2f s\n' "$serial"
printf 'ratio                   %8.3f (goal <= 0.15)\n' "$ratio"
printf 'reports lost: %d; same reports as alone: %s\n' "$lost" "$same"
if [ "$lost" -ne 0 ] || [ "$same" != yes ]; then
  diff "$work/serial.tsv" "$work/parallel.tsv" | cut -c 1-200 | head -20
  exit 1
fi
