#!/usr/bin/env bash
# Builds the default preset and runs the benchmarks inside a private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default -DZZ_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target join_bench voice_bench nav_bench Zevozid zz-guide
export G_SLICE=always-malloc GST_REGISTRY_FORK=no ZZ_AUDIO_SINK=${ZZ_AUDIO_SINK:-null}
# Pictures are written under HOME: on a memory file system, a busy disk is not what is measured.
home=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
# A real country extract for the navigation benchmark, fetched before the network goes away.
extract=$(tools/real-extract.sh)
# Not exec'd below, so that the pictures go with the folder.
trap 'rm -rf "$home"' EXIT
unshare --net -- sh -c 'ip link set lo up && HOME="$1" build/default/bench/join_bench && HOME="$1" build/default/bench/voice_bench && build/default/bench/nav_bench && build/default/bench/nav_bench copies && if [ -n "$2" ]; then build/default/bench/nav_bench extract "$2"; fi' bench "$home" "$extract"
# The shipped application holding a tour picture, in a namespace of its own.
bench/app_picture_memory.sh build/default
