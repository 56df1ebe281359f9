#!/usr/bin/env bash
# Builds the given preset (default: "default") and runs the whole test suite inside a private
# network namespace that has only the loopback interface, so no test traffic (ICE checks, mDNS)
# can reach a real network. Needs root (or an unprivileged user namespace) for unshare.
# Arguments after the preset go to the configure step (CI passes cache settings this way).
set -euo pipefail
preset=${1:-default}
shift $(( $# > 0 ? 1 : 0 ))
cd "$(dirname "$0")/.."
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset"
export G_SLICE=always-malloc
export TSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/tsan.supp ${TSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
# Most network tests wait more than they compute: at least four at a time, even on two cores.
# Sanitizer builds run several times slower, so half as many at once keeps negotiations timely.
jobs=$(( $(nproc) > 4 ? $(nproc) : 4 ))
case "$preset" in asan|tsan) jobs=$(( jobs / 2 )) ;; esac
exec unshare --net --mount --fork -- sh -c '
  set -e
  mount --make-rprivate /
  ip link set lo up
  ip link set lo multicast on
  ctest --test-dir "build/$1" --output-on-failure --timeout 300 -j "$2"
' run-tests "$preset" "$jobs"
