#!/usr/bin/env bash
# The shipped application's peak resident memory for a tour picture: Zevozid.app with its example
# bundle (which reads the tour back with getActiveTour once it is connected) joins the guide
# simulator, which sends the tour and a picture of 1 MiB, then of 32 MiB, then stops. The figure
# is (peak for 32 MiB - peak for 1 MiB) / 31 MiB: how many times the picture the application holds
# at its peak. Medians of ZZ_RUNS runs (default 5) per size, with the spread.
# Runs inside a private network namespace of its own; expects a built default preset (or the
# build folder as the first argument).
# Usage: bench/app_picture_memory.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
runs=${ZZ_RUNS:-5}
[ -x "$build/Zevozid.app/Zevozid" ] && [ -x "$build/tools/guide/zz-guide" ] ||
  { echo "build Zevozid and zz-guide in $build first" >&2; exit 1; }

work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tools/demo/tour.json "$work/"
for mib in 1 32; do head -c $((mib * 1024 * 1024)) /dev/urandom | base64 -w0 >"$work/picture-$mib.b64"; done

unshare --net -- bash -c '
  set -euo pipefail
  ip link set lo up
  build=$1 work=$2 runs=$3
  # One plugin registry for every run: GStreamer scans the plugins once, not in every run.
  export G_SLICE=always-malloc ZZ_AUDIO_SINK=${ZZ_AUDIO_SINK:-null} GST_REGISTRY=$work/gst-registry.bin
  # One run: prints the application'"'"'s peak resident memory in KiB.
  run_once() {
    local mib=$1 host=$2 dir=$work/run-$1-$2
    mkdir -p "$dir/home"
    # "sent" means queued: the stop travels by datagram and would overtake a picture still on
    # its way, so it waits until the picture is surely in, even on a busy machine.
    printf "%s\n" "wait 60" "part tourData $work/tour.json" "part tourImage $work/picture-$mib.b64" \
      "sleep 20" "stop" "sleep 2" "quit" >"$dir/commands"
    (cd "$dir" && exec "$build/tools/guide/zz-guide" --host "$host") <"$dir/commands" >"$dir/guide.log" 2>&1 &
    local guide=$!
    sleep 1
    HOME=$dir/home "$build/Zevozid.app/Zevozid" -initialProperties \
      "{\"guideIp\":\"$host\",\"packages\":\"tourData,tourImage\",\"timeoutSeconds\":90}" >"$dir/app.log" 2>&1 &
    local app=$!
    # The application'"'"'s own peak (not that of a child such as GStreamer'"'"'s plugin scanner, which
    # the resource usage of children would report): its high-water mark, read until it ends. The
    # peak comes with the picture, seconds before the guide'"'"'s stop.
    while grep -s "^VmHWM:" "/proc/$app/status" >"$dir/peak.new"; do mv "$dir/peak.new" "$dir/peak"; sleep 0.2; done
    wait "$app" || true
    wait "$guide" || true
    # A run counts only when the bundle read the tour back and heard the stop.
    if ! grep -q "ACTIVE_TOUR" "$dir/app.log" || ! grep -q "TOUR_STOPPED" "$dir/app.log"; then
      echo "run $mib MiB at $host did not join before the stop; its log:" >&2
      tail -n 20 "$dir/app.log" >&2
      rm -rf "$dir"
      return 1
    fi
    awk "{ print \$2 }" "$dir/peak"
    rm -rf "$dir"
  }
  # On a machine so busy that the stop overtakes the picture, a run is tried again (twice at most).
  run() { run_once "$@" || run_once "$@" || run_once "$@"; }
  median() { sort -n | awk "{ v[NR] = \$1 } END { print v[int((NR + 1) / 2)] }"; }
  declare -A peaks
  for i in $(seq 1 "$runs"); do
    # Sizes alternate so that a drift of the machine does not favour one.
    for mib in 1 32; do peaks[$mib]+="$(run "$mib" "127.0.0.$((10 + i))") "; done
  done
  for mib in 1 32; do
    values=$(printf "%s\n" ${peaks[$mib]})
    echo "peak resident, $mib MiB picture (KiB): $(echo ${peaks[$mib]}) median $(echo "$values" | median)"
  done
  m1=$(printf "%s\n" ${peaks[1]} | median)
  m32=$(printf "%s\n" ${peaks[32]} | median)
  # Spread: every 32 MiB run against the median of the 1 MiB runs.
  ratios=$(for p in ${peaks[32]}; do awk -v a="$p" -v b="$m1" "BEGIN { printf \"%.2f\n\", (a - b) / (31 * 1024) }"; done | sort -n)
  awk -v a="$m32" -v b="$m1" -v lo="$(echo "$ratios" | head -n1)" -v hi="$(echo "$ratios" | tail -n1)" \
    "BEGIN { printf \"app peak resident above a 1 MiB picture: %.2f x the picture (runs %s..%s)\n\", (a - b) / (31 * 1024), lo, hi }"
  printf "{\"app_picture_peak_per_picture\":%s}\n" \
    "$(awk -v a="$m32" -v b="$m1" "BEGIN { printf \"%.3f\", (a - b) / (31 * 1024) }")"
' app_picture_memory "$build" "$work" "$runs"
