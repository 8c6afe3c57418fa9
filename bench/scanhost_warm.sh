#!/usr/bin/env bash
# scanhost's warm runs (every bundle answered by the cache) against a stat
# walk of the same files in the same run (find -L DIRS -printf '%T@ %s %i\n'):
#   - over the installed bundles (goal: <= 1.5x the walk);
#   - over N (10000) small bundles with four sets of settings in the cache,
#     for the most recently used set and for the least (goal: <= 2x each);
#   - one changed bundle among the N: bytes written to the cache's files
#     (from strace, pwrite64 and write to cache.sqlite*) against the file's
#     size (goal: its own rows only, a few pages);
#   - peak memory of a warm run over the N (goal: <= 32 MB).
# Medians by wall time (of 21 runs taken in turns over the installed
# bundles, of 5 over the N); processor time (user + system) beside it.
#   bash bench/scanhost_warm.sh [BUILD_DIR] [N]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
count=${2:-10000}
bench_packages=no
. "$top/bench/scanhost_setup.sh"

TIMEFORMAT='%R %U %S'
# timed COMMAND...: prints "wall cpu" in seconds.
timed() {
  local times
  times=$({ time "$@" > /dev/null 2>&1 || true; } 2>&1)
  awk '{ print $1, $2 + $3 }' <<< "$times"
}
median() { sort -g | sed -n 3p; } # of five "wall cpu" lines, by wall time
wall() { cut -d' ' -f1 <<< "$1"; }
cpu() { cut -d' ' -f2 <<< "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# in_turns N -- A... -- B...: runs the commands A and B in turns, N times
# each, output discarded, timed with the clock's full resolution (bash's
# time gives milliseconds, too coarse for runs of a few tens of them);
# prints "wall cpu" of each, medians by wall time, A's line first.
in_turns() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
count, rest = int(sys.argv[1]), sys.argv[3:]
split = rest.index("--")
commands = [rest[:split], rest[split + 1:]]
times = [[], []]
for _ in range(count):
    for which, command in enumerate(commands):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
        times[which].append((wall, cpu))
for runs in times:
    wall, cpu = sorted(runs)[len(runs) // 2]
    print(f"{wall:.4f} {cpu:.4f}")
PY
}
walk() { find -L "$@" -printf '%T@ %s %i\n'; }

# The installed bundles: the folders of the default LV2 path that exist.
folders=()
for folder in "$HOME/.lv2" /usr/local/lib/lv2 /usr/lib/lv2 /usr/lib/x86_64-linux-gnu/lv2; do
  [ -d "$folder" ] && folders+=("$folder")
done
unset LV2_PATH BUNDLESCOUT_SPECS
export XDG_CACHE_HOME="$work/installed-cache"
"$scanhost" -q --scanner "$scanner" > "$work/installed.jsonl" 2>/dev/null || true
sleep 1.1  # entries taken within a second of a change are not kept
"$scanhost" -q --scanner "$scanner" > /dev/null 2>&1 || true
{
  read -r installed_warm_wall installed_warm_cpu
  read -r installed_walk_wall installed_walk_cpu
} < <(in_turns 21 -- "$scanhost" -q --scanner "$scanner" -- \
  find -L "${folders[@]}" -printf '%T@ %s %i\n')
installed_warm="$installed_warm_wall $installed_warm_cpu"
installed_walk="$installed_walk_wall $installed_walk_cpu"
installed_cached=$({ "$scanhost" -q --scanner "$scanner" 2>/dev/null || true; } |
  jq -s 'map(select(.cached)) | length')

# N small bundles, cached under four sets of settings (four languages); the
# last one written is the most recently used.
# The same bundles as small_bundles_make makes, written by one process.
python3 - "$work/many" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.mkdir(folder)
for i in range(1, count + 1):
    b = f"{folder}/small-{i}.lv2"
    os.mkdir(b)
    with open(f"{b}/manifest.ttl", "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                f"<urn:velmor:bench:small-{i}> a lv2:Plugin ; lv2:binary <small.so> ;"
                " rdfs:seeAlso <small.ttl> .\n")
    with open(f"{b}/small.ttl", "w") as f:
        f.write("@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                f"<urn:velmor:bench:small-{i}> a lv2:Plugin , lv2:ReverbPlugin ;\n"
                f'  doap:name "Small {i}" ;\n'
                '  lv2:port [ a lv2:InputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol "in" ;'
                ' lv2:name "In" ] ,\n'
                '           [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 1 ; lv2:symbol "out" ;'
                ' lv2:name "Out" ] .\n')
PY
sleep 1.1
export XDG_CACHE_HOME="$work/many-cache"
langs=(C de_DE.UTF-8 fr_FR.UTF-8 it_IT.UTF-8)
for lang in "${langs[@]}"; do
  LANG=$lang "$scanhost" -q --scanner "$scanner" --scanner-mode=server "$work/many" > /dev/null 2>&1 || true
done
db=$XDG_CACHE_HOME/scanhost/cache.sqlite
many_walk=$(for i in 1 2 3 4 5; do timed walk "$work/many"; done | median)
# The most recently used set stays so through its own warm runs.
first=$(for i in 1 2 3 4 5; do LANG=it_IT.UTF-8 timed "$scanhost" -q --scanner "$scanner" "$work/many"; done | median)
# The least recently used set becomes the most recent by its run: each run
# takes the set that is the least recent at its turn.
last_runs=()
for i in 1 2 3 4 5; do
  lang=${langs[$(((i - 1) % 4))]}
  last_runs+=("$(LANG=$lang timed "$scanhost" -q --scanner "$scanner" "$work/many")")
done
last=$(printf '%s\n' "${last_runs[@]}" | median)
many_cached=$({ LANG=C "$scanhost" -q --scanner "$scanner" "$work/many" 2>/dev/null || true; } |
  jq -s 'map(select(.cached)) | length')
peak_kb=$({ LANG=C /usr/bin/time -f '%M' "$scanhost" -q --scanner "$scanner" "$work/many" > /dev/null || true; } 2>&1 | tail -1)

# One changed bundle: what the run writes into the cache's files.
touch "$work/many/small-17.lv2/small.ttl"
sleep 1.1
LANG=C strace -f -qq -e trace=openat,pwrite64,write -e signal=none -o "$work/strace.log" \
  "$scanhost" -q --scanner "$scanner" "$work/many" > "$work/changed.jsonl" 2>/dev/null || true
# The descriptors opened on the cache's files, per process, and the bytes
# written through them.
written=$(awk '
  /openat\(.*cache\.sqlite[^.]/ && $NF ~ /^[0-9]+$/ { fd[$1 " " $NF] = 1 }
  /^[0-9]+ +(pwrite64|write)\(/ {
    split($2, call, "("); n = call[2]; sub(",.*", "", n)
    if (($1 " " n) in fd && $NF ~ /^[0-9]+$/) bytes += $NF
  }
  END { print bytes + 0 }' "$work/strace.log")
changed_scanned=$(jq -r 'select(.cached == false) | .bundle' "$work/changed.jsonl")
db_bytes=$(stat -c %s "$db")

printf 'installed bundles: %d (%d from the cache)\n' "$(wc -l < "$work/installed.jsonl")" "$installed_cached"
printf '                                           wall       processor\n'
printf '%-38s %8.4f s %8.4f s\n' 'stat walk of the installed bundles' $installed_walk
printf '%-38s %8.4f s %8.4f s\n' 'warm run' $installed_warm
printf '%-38s %8s   %8s     (goal: wall <= 1.5)\n' 'ratio warm / walk' \
  "$(ratio "$(wall "$installed_warm")" "$(wall "$installed_walk")")" \
  "$(ratio "$(cpu "$installed_warm")" "$(cpu "$installed_walk")")"
printf '\n%d small bundles, four sets of settings (%d from the cache)\n' "$count" "$many_cached"
printf '%-38s %8.3f s %8.3f s\n' 'stat walk' $many_walk
printf '%-38s %8.3f s %8.3f s\n' 'warm run, most recently used set' $first
printf '%-38s %8.3f s %8.3f s\n' 'warm run, least recently used set' $last
printf '%-38s %8s   %8s     (goal: wall <= 2)\n' 'ratio most recent / walk' \
  "$(ratio "$(wall "$first")" "$(wall "$many_walk")")" "$(ratio "$(cpu "$first")" "$(cpu "$many_walk")")"
printf '%-38s %8s   %8s     (goal: wall <= 2)\n' 'ratio least recent / walk' \
  "$(ratio "$(wall "$last")" "$(wall "$many_walk")")" "$(ratio "$(cpu "$last")" "$(cpu "$many_walk")")"
printf '%-38s %8d KB             (goal: <= 32768)\n' 'peak memory of a warm run' "$peak_kb"
printf 'one changed bundle: %d bytes written to the cache files, which hold %d bytes; scanned: %s\n' \
  "$written" "$db_bytes" "${changed_scanned:-none}"
[ "$changed_scanned" = "$work/many/small-17.lv2" ] && [ "$many_cached" -eq "$count" ]
