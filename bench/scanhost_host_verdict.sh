#!/usr/bin/env bash
# The cost of the host verdicts: scanhost --no-cache over every installed LV2
# bundle with the check of binaries and a host profile (jalv.gtk3: every UI
# judged, suil's wrappers checked) against the check of binaries alone,
# alternating, ROUNDS times each; the ratio of the medians of the wall times.
# Goal: ratio <= 1.10.
#   bash bench/scanhost_host_verdict.sh [BUILD_DIR [ROUNDS]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
rounds=${2:-5}
. "$top/bench/scanhost_setup.sh"


: > "$work/with.txt"
: > "$work/without.txt"
for _ in $(seq "$rounds"); do
  run_timed >> "$work/without.txt"
  run_timed --host-profile "$top/hosts/profiles/jalv.gtk3.json" >> "$work/with.txt"
done
with=$(median < "$work/with.txt")
without=$(median < "$work/without.txt")
plugins=$(jq -s 'map((.report.Plugins // []) | length) | add' "$work/out.jsonl")
refused=$(jq -s '[.[].report.Plugins // [] | .[] | .in_host | select(.instantiates == false)] | length' "$work/out.jsonl")
shown=$(jq -s '[.[].report.Plugins // [] | .[] | .in_host | select(.ui != null)] | length' "$work/out.jsonl")
printf 'plug-ins %d: %d refused, %d with a UI shown\n' "$plugins" "$refused" "$shown"
printf 'check of binaries %.3f s, with the host verdicts %.3f s: ratio %.3f (goal <= 1.10)\n' \
  "$without" "$with" "$(awk -v a="$with" -v b="$without" 'BEGIN { print a / b }')"
