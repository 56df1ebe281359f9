#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run (as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
# The daemons installed here (avahi-daemon, dbus) must not start on the real network: the tests
# start their own copies inside a private namespace. Keep package scripts from starting services
# during the install, unless the machine already has such a policy.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build clang libclang-rt-14-dev pkg-config \
  libasio-dev nlohmann-json3-dev zlib1g-dev libicu-dev libplist-dev libplist++-dev uuid-dev \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice gstreamer1.0-tools \
  gstreamer1.0-libav libnice-dev libopus-dev libmozjs-102-dev \
  libavahi-client-dev avahi-daemon avahi-utils dbus \
  libassimp-dev libosmium2-dev libexpat1-dev libbz2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev iproute2 util-linux mount procps \
  libboost-dev routino \
  python3-aiortc
