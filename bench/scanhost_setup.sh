# Sourced by the scanhost benchmarks once they have set top and build:
# installs what they need, builds scanhost, bundlescout and the targets named
# in bench_targets, and sets scanhost, scanner, work (a folder removed on exit)
# and now. bench_packages=no leaves out the list of real plug-in packages.
cd "$top"
scripts/install-deps.sh
[ "${bench_packages:-yes}" = no ] || scripts/install-deps.sh bench/scanhost-packages.txt
cmake -S "$top" -B "$build" >/dev/null
# shellcheck disable=SC2086 # bench_targets is a list of target names
cmake --build "$build" --target scanhost bundlescout ${bench_targets:-} --parallel "$(nproc)" >/dev/null

scanhost=$build/bin/scanhost
scanner=$build/bin/bundlescout
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
