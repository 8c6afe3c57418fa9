#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time from
# a small seed corpus made here: scripts/fuzz.sh [SECONDS_PER_TARGET]
# Any crash, sanitizer report or timeout makes the script fail.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir=$top/build-fuzz
targets=(fuzz_elf_reader fuzz_os_release)

CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$dir" \
  -DVELMOR_FUZZ=ON -DVELMOR_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"

# Seeds: ELF files built now, and a few os-release texts.
seeds=$dir/seeds
rm -rf "$seeds"
mkdir -p "$seeds/elf" "$seeds/os-release"
cd "$seeds/elf"
printf 'int one(void) { return 1; }\n' >one.c
printf 'int one(void);\nint main(void) { return one(); }\n' >main.c
cc -shared -fPIC -Os -s -o libone.so one.c -Wl,-soname,libone.so.1
cc -Os -s -o host main.c -Wl,--no-as-needed -L. -lone -lm
cc -shared -fPIC -Os -s -nostdlib -o libtwo.so one.c -Wl,--no-as-needed -L. -lone
head -c 64 host >header-only
rm -f one.c main.c
cd "$seeds/os-release"
printf 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nVERSION_ID="12"\nID=debian\n' >debian
printf 'NAME="Ubuntu"\nVERSION_ID="24.04"\nID=ubuntu\nID_LIKE=debian\r\n' >ubuntu
printf 'NAME=elementary\nID=elementary\nID_LIKE="ubuntu debian"\nVERSION_ID=7.1\n' >elementary
printf "ID='fedora'\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=trixie\n" >like
printf ' ID=arch\nID=opensuse-tumbleweed\nVERSION_ID=1e999' >suse

run() {
  local target=$1 seed_dir=$2
  local corpus=$dir/corpus/$target
  mkdir -p "$corpus" "$dir/artifacts"
  local log=$dir/$target.log
  echo "fuzz: $target for ${seconds}s"
  # The fuzzer's progress goes to a log; only a failure shows it.
  if ! "$dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "$corpus" "$seed_dir" \
    >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz: $target failed; full log in $log"
    return 1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | sed "s/^/fuzz: $target /"
}
run fuzz_elf_reader "$seeds/elf"
run fuzz_os_release "$seeds/os-release"
echo "fuzz: no crash"
