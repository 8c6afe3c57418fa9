#!/usr/bin/env bash
# Times a whole audit run against asking the dynamic loader itself:
#   bench/audit_vs_ldd.sh [EXE [HOSTAUDIT]]
# EXE defaults to /usr/bin/weston (two needed libraries, 23 objects); HOSTAUDIT to
# build/bin/hostaudit, built on demand. Whatever the audit finds missing
# on this machine gets a stand-in (an empty shared library on LD_LIBRARY_PATH, a
# trivial script on PATH), so the timed runs report nothing, as on a complete
# system. Libraries that the executable's own RUNPATH or RPATH finds get none:
# the audit finds them there, as ldd does. Prints both medians and their ratio;
# the goal is a ratio <= 1.0.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-/usr/bin/weston}
audit=${2:-$top/build/bin/hostaudit}

"$top/scripts/install-deps.sh" "$top/bench/audit-packages.txt"
if [ $# -lt 2 ] && [ ! -x "$audit" ]; then
  cmake -S "$top" -B "$top/build" >/dev/null
  cmake --build "$top/build" --target hostaudit --parallel "$(nproc)" >/dev/null
fi
[ -x "$exe" ] || { echo "audit_vs_ldd: $exe is not an executable" >&2; exit 1; }

work=$(mktemp -d /tmp/audit-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib" "$work/bin"
echo 'int audit_bench_stand_in;' > "$work/stub.c"
cc -shared -fPIC -o "$work/stub.so" "$work/stub.c"

plain_library_path=${LD_LIBRARY_PATH-}
export LD_LIBRARY_PATH="$work/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export PATH="$work/bin:$PATH"
unset TESSEL_SKIP_HOSTAUDIT
# A missing library (first alternative of an entry) gets an empty stand-in, a
# missing program a script.
"$audit" "$exe" --no-gui 2>&1 >/dev/null | while IFS= read -r line; do
  case "$line" in
    *': MISSING LIBRARY!') name=${line%: MISSING LIBRARY!}; name=${name%%|*}
                           cp "$work/stub.so" "$work/lib/$name" ;;
    *': MISSING PROGRAM!') name=${line%: MISSING PROGRAM!}; printf '#!/bin/sh\nexit 0\n' > "$work/bin/${name%%|*}"
                           chmod +x "$work/bin/${name%%|*}" ;;
  esac
done
# The loader itself, without the stand-ins: nothing it finds may have needed one.
for name in $(ls "$work/lib"); do
  if LD_LIBRARY_PATH=$plain_library_path ldd "$exe" |
    awk -v n="$name" '$1 == n && $3 ~ /^\// { found = 1 } END { exit !found }'; then
    echo "audit_vs_ldd: the audit reports $name missing, but the loader finds it" >&2
    exit 1
  fi
done
leftover=$("$audit" "$exe" --no-gui 2>&1) || true
if [ -n "$leftover" ]; then
  echo "audit_vs_ldd: the audit still reports something:" >&2
  echo "$leftover" >&2
  exit 1
fi
echo "stand-ins: $(ls "$work/lib" | tr '\n' ' ')$(ls "$work/bin" | tr '\n' ' ')"
echo "$exe: $(readelf -d "$exe" | grep -c NEEDED) needed libraries, $(ldd "$exe" | wc -l) objects loaded"

hyperfine --shell=none --warmup 5 --runs 60 --style basic --export-csv "$work/times.csv" \
  "$audit $exe --no-gui" "ldd $exe"
# Rows: command,mean,stddev,median,...; first the audit, then ldd.
awk -F, 'NR == 2 { audit = $4 } NR == 3 { ldd = $4 }
  END { printf "median audit %.2f ms, median ldd %.2f ms, ratio %.2f (goal <= 1.0)\n",
        audit * 1000, ldd * 1000, audit / ldd }' "$work/times.csv"
