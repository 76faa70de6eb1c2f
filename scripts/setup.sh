#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when it is missing.
set -euo pipefail
# The window tests run a private Xvfb, bare and with twm (X11 headers come with libsdl2-dev).
# The network tests run real SIP software (sip-tester, kamailio) and build their own network
# namespaces (iproute2) with packet loss (nftables); libosip2-dev is the reference parser the
# SIP benchmark and the differential check compare against.
pkgs=(build-essential g++ clang cmake python3 ninja-build pkg-config libsdl2-dev zlib1g-dev
      libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth twm
      sip-tester kamailio iproute2 nftables libosip2-dev desktop-file-utils)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
