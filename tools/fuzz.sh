#!/usr/bin/env bash
# Builds the "fuzz" preset (every library instrumented for coverage) and runs each fuzz target
# for a while, several at once, each single-threaded, inside a private network namespace. What a
# run finds that adds coverage is merged into fuzz/corpus/<target> (-merge=1 keeps only inputs
# that add coverage, so the corpus stays small). Crashes are left as build/fuzz/fuzz/<target>-*.
#   tools/fuzz.sh [seconds per target, default 180] [targets at once, default 2] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
jobs=${2:-2}
shift $(( $# > 2 ? 2 : $# ))
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export G_SLICE=always-malloc ASAN_OPTIONS=detect_leaks=0
run_one() {
  local name=$1 bin=build/fuzz/fuzz/$1
  mkdir -p "$work/$name/new"
  cp fuzz/corpus/"$name"/* "$work/$name/new/"
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/fuzz/$name-" "$work/$name/new" >"$work/$name/log" 2>&1 || true
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|.*ERROR)' "$work/$name/log" | sed "s|^|$name: |" || true
  # Edges only (no hit counts): an input joins the corpus only when it reaches new code.
  "$bin" -merge=1 -use_counters=0 fuzz/corpus/"$name" "$work/$name/new" >"$work/$name/merge" 2>&1
  grep -E 'MERGE-OUTER: [0-9]+ new files' "$work/$name/merge" | sed "s|^|$name: |" || true
}
export -f run_one
export seconds work
# The targets parse datagrams, TXT records and files; none needs a network, none gets one.
printf '%s\n' "${targets[@]}" |
  unshare --net -- xargs -P "$jobs" -I{} bash -c 'run_one {}'
