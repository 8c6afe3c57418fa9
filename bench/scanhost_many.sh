#!/usr/bin/env bash
# scanhost over many small bundles without the cache: the scanners handed
# every specification bundle of the LV2 path (the baseline) against the list
# scanhost chooses itself. Checks that both runs give the same reports.
#   bash bench/scanhost_many.sh [BUILD_DIR] [BUNDLES]   (default 3000 bundles)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
count=${2:-3000}
bench_packages=no
. "$top/bench/scanhost_setup.sh"

small_bundles_make "$work/many" "$count"

# Every specification bundle of the default LV2 path, as scanhost found them
# before it chose only those that shape a report.
all_specs=$(
  for folder in "$HOME/.lv2" /usr/local/lib/lv2 /usr/lib/lv2 /usr/lib/x86_64-linux-gnu/lv2; do
    [ -d "$folder" ] || continue
    grep -l 'Specification' "$folder"/*.lv2/manifest.ttl 2>/dev/null | xargs -r grep -L 'lv2:Plugin' |
      xargs -r -n1 dirname
  done | paste -sd:
)
unset LV2_PATH

TIMEFORMAT='%R %U %S'
timed() { # OUTPUT: runs scanhost over the small bundles, prints "wall cpu"
  local out=$1 times
  times=$({ time "$scanhost" -q --no-cache --scanner "$scanner" "$work/many" > "$out" 2>/dev/null ||
    true; } 2>&1)
  awk '{ print $1, $2 + $3 }' <<< "$times"
}

all=$(BUNDLESCOUT_SPECS=$all_specs timed "$work/all.jsonl")
chosen=$(unset BUNDLESCOUT_SPECS; timed "$work/chosen.jsonl")

# The same reports: per bundle its ending and plug-ins, presets as sets.
reports() {
  jq -c '{bundle, ending, plugins: ((.report.Plugins // []) | map(.preset_uris |= sort |
    .preset_bundles |= sort))}' "$1" | sort
}
same=yes
cmp -s <(reports "$work/all.jsonl") <(reports "$work/chosen.jsonl") || same=no
failed=$(jq -r 'select(.report == null) | .bundle' "$work/chosen.jsonl" | wc -l)

printf 'bundles %d, jobs default (%d processors), %d specification bundles in the LV2 path\n' \
  "$(wc -l < "$work/chosen.jsonl")" "$(nproc)" "$(tr ':' '\n' <<< "$all_specs" | grep -c .)"
printf '                                    wall       processor\n'
printf 'every specification bundle     %8.2f s %8.2f s\n' ${all}
printf 'those scanhost chooses         %8.2f s %8.2f s\n' ${chosen}
printf 'ratio chosen / every           %8.3f   %8.3f\n' \
  "$(awk -v a="${chosen% *}" -v b="${all% *}" 'BEGIN { print a / b }')" \
  "$(awk -v a="${chosen#* }" -v b="${all#* }" 'BEGIN { print a / b }')"
printf 'same reports: %s; bundles without a report: %d\n' "$same" "$failed"
[ "$same" = yes ] && [ "$failed" -eq 0 ]
