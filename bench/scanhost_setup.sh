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

# run_timed ARGS...: the wall time of one scanhost --no-cache run with ARGS,
# its lines in $work/out.jsonl.
run_timed() {
  local start
  start=$(now)
  "$scanhost" -q --no-cache --scanner "$scanner" "$@" > "$work/out.jsonl" || true
  awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }'
}
# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# small_bundles_make FOLDER COUNT: COUNT small bundles in FOLDER, one plug-in
# each, with a class from the core specification and two audio ports.
small_bundles_make() {
  local folder=$1 count=$2 i b
  mkdir "$folder"
  for i in $(seq 1 "$count"); do
    b="$folder/small-$i.lv2"
    mkdir "$b"
    cat > "$b/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<urn:velmor:bench:small-$i> a lv2:Plugin ; lv2:binary <small.so> ; rdfs:seeAlso <small.ttl> .
EOF
    cat > "$b/small.ttl" <<EOF
@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
<urn:velmor:bench:small-$i> a lv2:Plugin , lv2:ReverbPlugin ;
  doap:name "Small $i" ;
  lv2:port [ a lv2:InputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol "in" ; lv2:name "In" ] ,
           [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 1 ; lv2:symbol "out" ; lv2:name "Out" ] .
EOF
  done
}
