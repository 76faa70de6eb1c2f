#!/usr/bin/env bash
# netsim_internet.sh BUILD_DIR: the figures of a NetSim game across the internet (root). Two
# programs replay tests/recordings/two-simultaneous.esrf paced at 80 ms frames, side by side in
# the same run: once through the server kit (both players behind NAT routers, frames through
# rtpengine) and once on a direct link (two namespaces on one veth pair). Prints frames a second
# of player 1's program for each and the relayed game's relative to the direct one; then the
# one-way delay of a frame-sized datagram through the relay and on the direct link. Takes about
# two minutes (tests/netsim_game/internet.sh, scenarios pace-relay, pace-direct and delay).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {
  "$root/tests/netsim_game/internet.sh" "$build/src/app/sapper" "$root/tests/recordings/two-simultaneous.esrf" \
    "$root/server" "$1" >"$out/$1.txt" 2>&1
}
run pace-relay &
run pace-direct &
wait
# The delay probe alone, so that the games do not disturb it.
run delay
status=0
for s in pace-relay pace-direct delay; do
  if ! grep -q "^ok: $s" "$out/$s.txt"; then
    echo "$s: FAILED"; grep -v '^\[' "$out/$s.txt" | tail -n 8; status=1; continue
  fi
  grep -E '^(pace|delay):' "$out/$s.txt"
done
fps() { sed -n 's/^pace: .* fps=\([0-9.]*\)$/\1/p' "$out/$1.txt"; }
relay=$(fps pace-relay)
direct=$(fps pace-direct)
[ -n "$relay" ] && [ -n "$direct" ] &&
  awk -v r="$relay" -v d="$direct" 'BEGIN { printf "relayed game: %.2f frames a second, %+.2f %% of the direct link'"'"'s %.2f\n", r, (r - d) * 100 / d, d }'
exit $status
