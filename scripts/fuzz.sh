#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time from
# its seeds (tests/fuzz/seeds, and ELF files the build makes):
# scripts/fuzz.sh [SECONDS_PER_TARGET]
# Any crash, sanitizer report or timeout makes the script fail.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
dir=$top/build-fuzz
targets=(fuzz_elf_reader fuzz_symbol_table fuzz_ld_cache fuzz_os_release fuzz_wayland_inbox fuzz_report_read
  fuzz_utf8_repair fuzz_cache_store fuzz_cache_row fuzz_serve_message)

CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$dir" \
  -DVELMOR_FUZZ=ON -DVELMOR_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}" fuzz_seeds_elf

run() {
  local target=$1
  shift
  local seed_dirs=("$@")
  local corpus=$dir/corpus/$target
  mkdir -p "$corpus" "$dir/artifacts"
  local log=$dir/$target.log
  echo "fuzz: $target for ${seconds}s"
  # The fuzzer's progress goes to a log; only a failure shows it.
  if ! "$dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "$corpus" "${seed_dirs[@]}" \
    >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz: $target failed; full log in $log"
    return 1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | sed "s/^/fuzz: $target /"
}
run fuzz_elf_reader "$dir/tests/fuzz/seeds/elf_reader" "$dir/tests/fuzz/seeds/elf_mutated"
run fuzz_symbol_table "$dir/tests/fuzz/seeds/elf_reader" "$dir/tests/fuzz/seeds/elf_mutated"
run fuzz_ld_cache "$dir/tests/fuzz/seeds/ld_cache"
for target in fuzz_os_release fuzz_wayland_inbox fuzz_report_read fuzz_utf8_repair \
  fuzz_cache_store fuzz_cache_row fuzz_serve_message; do
  run "$target" "$top/tests/fuzz/seeds/${target#fuzz_}"
done
echo "fuzz: no crash"
