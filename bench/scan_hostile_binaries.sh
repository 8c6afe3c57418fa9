#!/usr/bin/env bash
# What one hostile library costs the check of binaries: for each shape (a
# flood of needs, a chain of version records, a 256 GiB sparse file, 10 000
# RPATH folders, 200 plug-ins sharing one library, 100 sharing one with 3 000
# folders, a bloom of 1 << 24 words, 20 000 weak or strong references naming
# suffixes of one 64 KiB text, a loader cache of 2.8 million entries) the scan's wall time and
# peak memory with the check, and the ratio to the same scan without it.
# Goal: every scan <= 1 s and <= 64 MB.
#   bash bench/scan_hostile_binaries.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cd "$top"
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" --target scan_bench hostile_binaries_make --parallel 2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/hostile_binaries_make" "$work"

# measure COMMAND...: "SECONDS MEGABYTES" of one run (peak resident memory).
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/out" 2>/dev/null || true
  awk '{ printf "%s %.1f", $1, $2 / 1024 }' "$work/time"
}

printf '%-9s %9s %9s %9s %7s  %s\n' shape 'check s' 'MB' 'plain s' ratio verdict
worst_s=0
worst_mb=0
for shape in good flood verneed sparse rpath shared wide bloom weak_names names; do
  bundle=$work/$shape.lv2
  read -r plain _ < <(measure env -u BUNDLESCOUT_CHECK_BINARIES "$build/bench/scan_bench" --report "$bundle"; echo)
  read -r seconds megabytes < <(measure env BUNDLESCOUT_CHECK_BINARIES=1 "$build/bench/scan_bench" --report "$bundle"; echo)
  verdict=$(jq -r '[.Plugins[]?.binary | (.problem // "loads")] | group_by(.) | map("\(length) \(.[0])") | join(", ")' "$work/out" 2>/dev/null || echo "no report")
  ratio=$(awk -v a="$seconds" -v b="$plain" 'BEGIN { print (b > 0 ? a / b : 0) }')
  printf '%-9s %9s %9s %9s %7.2f  %s\n' "$shape" "$seconds" "$megabytes" "$plain" "$ratio" "$verdict"
  worst_s=$(awk -v a="$worst_s" -v b="$seconds" 'BEGIN { print (b > a ? b : a) }')
  worst_mb=$(awk -v a="$worst_mb" -v b="$megabytes" 'BEGIN { print (b > a ? b : a) }')
done
read -r seconds megabytes < <(measure "$build/bench/hostile_binaries_make" --resolve "$work/ld.so.cache" "$work/needs-libm.so"; echo)
printf '%-9s %9s %9s %9s %7s  %s\n' cache "$seconds" "$megabytes" - - "$(cat "$work/out")"
worst_s=$(awk -v a="$worst_s" -v b="$seconds" 'BEGIN { print (b > a ? b : a) }')
worst_mb=$(awk -v a="$worst_mb" -v b="$megabytes" 'BEGIN { print (b > a ? b : a) }')
printf 'worst: %s s, %s MB (goal <= 1 s, <= 64 MB)\n' "$worst_s" "$worst_mb"
