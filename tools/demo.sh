#!/usr/bin/env bash
# The main job: a simulated guide holds a tour and the Zevozid application joins it, both on
# loopback inside a private network namespace (no ICE check or mDNS packet reaches a real
# network). The guide sends the tour, its picture, a slide with its picture, then stops the tour;
# the application's example bundle prints every event it receives and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target Zevozid zz-guide

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Small pictures for the tour and the slide, as base64 text the way a guide sends them.
head -c 48000 /dev/urandom | base64 -w0 >"$work/tour.b64"
head -c 24000 /dev/urandom | base64 -w0 >"$work/slide.b64"
cp tools/demo/tour.json tools/demo/slide.json "$work/"

unshare --net -- bash -c '
  set -euo pipefail
  ip link set lo up
  work=$1
  root=$PWD
  export HOME=$work/home G_SLICE=always-malloc ZZ_AUDIO_SINK=${ZZ_AUDIO_SINK:-null}
  mkdir -p "$HOME"
  guide_host=127.0.0.5
  # The guide runs its own timeline (tools/demo/guide-commands.txt): it sends the tour the moment
  # the data channel of the application opens, as a guide device does, and counts its pauses from
  # there.
  (cd "$work" && exec "$root/build/default/tools/guide/zz-guide" --host "$guide_host") \
    <tools/demo/guide-commands.txt | sed "s/^/[guide] /" &
  guide=$!
  sleep 1
  build/default/Zevozid.app/Zevozid -initialProperties \
    "{\"guideIp\":\"$guide_host\",\"packages\":\"tourData,tourImage\",\"timeoutSeconds\":30}" 2>&1 \
    | sed "s/^/[app] /"
  wait "$guide"
' demo "$work"
