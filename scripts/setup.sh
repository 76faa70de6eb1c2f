#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when it is missing.
# setup.sh play: only what building and playing the game needs (play.sh), so that a first game
# does not wait for the test tools.
set -euo pipefail
# The game: a C++ compiler, CMake and Ninja, SDL2 and zlib (GoogleTest: the configuration
# includes the tests, though play.sh builds none of them).
pkgs=(build-essential g++ cmake ninja-build pkg-config libsdl2-dev zlib1g-dev libgtest-dev libgmock-dev)
play=0
[ "${1:-}" = play ] && play=1
if [ $play = 0 ]; then
  # The window tests run a private Xvfb, bare and with twm (X11 headers come with libsdl2-dev).
  # The network tests run real SIP software (sip-tester, kamailio, and the relay below) and build
  # their own network namespaces (iproute2) with packet loss and NAT (nftables); libosip2-dev is
  # the reference parser the SIP benchmark and the differential check compare against.
  pkgs+=(clang python3 libbenchmark-dev xvfb xauth twm
         sip-tester kamailio iproute2 nftables libosip2-dev desktop-file-utils)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The media relay of the internet tests (rtpengine-daemon) comes without its recommends; the tests
# start their own relay in a namespace, so the Debian service is neither started by the install
# nor left enabled.
relay=rtpengine-daemon
relay_missing=0
[ $play = 0 ] && { dpkg-query -W -f='${Status}' "$relay" 2>/dev/null | grep -q 'install ok installed' || relay_missing=1; }
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ] || [ $relay_missing = 1 ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
if [ $relay_missing = 1 ]; then
  echo "Installing: $relay (without recommends)"
  # A policy that forbids starting services while the package installs, unless the machine has
  # one of its own already.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# scripts/setup.sh: no service starts while the relay installs\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    own_policy=1
    trap '$sudo rm -f "$policy"' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$relay"
  if [ $own_policy = 1 ]; then
    $sudo rm -f "$policy"
    trap - EXIT
  fi
fi
# Not started at boot, and stopped if it runs (with systemd or without).
if [ $play = 0 ] && dpkg-query -W -f='${Status}' "$relay" 2>/dev/null | grep -q 'install ok installed'; then
  if [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now "$relay.service" >/dev/null 2>&1 || true
  else
    $sudo update-rc.d "$relay" disable >/dev/null 2>&1 || true
    # Only the service's own process, known by its pid file: the init script's status asks by
    # program name and would take a test's relay for the service.
    pidfile=$(sed -n 's/^PIDFILE=//p' "/etc/default/$relay" 2>/dev/null)
    pidfile=${pidfile:-/run/rtpengine/$relay.pid}
    if [ -x "/etc/init.d/$relay" ] && [ -f "$pidfile" ] && $sudo kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      $sudo "/etc/init.d/$relay" stop >/dev/null 2>&1 || true
    fi
  fi
fi
