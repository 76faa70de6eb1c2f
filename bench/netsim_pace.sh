#!/usr/bin/env bash
# netsim_pace.sh BUILD_DIR: the NetSim pacing figures. Two programs replay
# tests/recordings/two-simultaneous.esrf paced at 80 ms frames (12.5 frames a second), each pair
# in its own network namespace (root): on a clean loopback, with 10 % of the frame datagrams
# dropped each way, and through a relay with 20 ms delay and 10 % loss. Prints frames, wall time
# and frames a second of player 1's program per case, and the wall time under loss relative to
# the clean game. Takes about two minutes (the three run side by side).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for s in pace-clean pace-loss10 pace-relay; do
  "$root/tests/netsim_game/e2e_replay.sh" "$build/src/app/sapper" "$root/tests/recordings/two-simultaneous.esrf" \
    "$build/tools/udprelay" "$s" >"$out/$s.txt" 2>&1 &
done
wait
status=0
for s in pace-clean pace-loss10 pace-relay; do
  line=$(grep '^pace:' "$out/$s.txt")
  if [ -z "$line" ] || ! grep -q "^ok: $s" "$out/$s.txt"; then
    echo "$s: FAILED"; tail -n 5 "$out/$s.txt"; status=1; continue
  fi
  echo "$line"
done
# A game has frames that run without a wait (the end of a death), so its frames a second are a
# little above 12.5 even on a clean link: the wall times are compared with the clean game's.
wall() { sed -n 's/.*wall_ms=\([0-9]*\).*/\1/p' "$out/$1.txt"; }
clean=$(wall pace-clean)
for s in pace-loss10 pace-relay; do
  w=$(wall $s)
  [ -n "$clean" ] && [ -n "$w" ] &&
    awk -v c="$clean" -v l="$w" -v s="$s" 'BEGIN { printf "%s: wall time %+.2f %% of the clean game\n", s, (l - c) * 100 / c }'
done
exit $status
