#!/usr/bin/env bash
# crossing.sh SAPPER RECORDING [TRIES]
# Both players press start at the same moment: two headless programs in a network namespace of
# this run, player alice the registrar, bob registering with it, each starting the replayed game
# at once (SAPPER_NETSIM_REPLAY_START on both sides), so that each one's INVITE is on its way when
# the other's arrives. Every try must give one game: both programs play it to the end, verify it
# (exit 0) and agree trace line for trace line. Bob starts a little later in each try (alice
# listening by then), so that the calls cross in several ways (the log counts the tries where they
# did).
# Exit 0 pass, 1 fail, 77 skipped (no root, or a tool missing).
set -u
. "$(dirname "$0")/netns_common.sh"
sapper=$(abs "$1")
recording=$(abs "$2")
tries=${3:-10}
netns_need ip
netns_begin "sapper-cross-$$"

fail() {
  echo "FAIL (crossing, try $try): $*" >&2
  for s in a b; do
    [ -f "$work/$s/err.txt" ] && { echo "--- $s stderr (last lines):" >&2; grep -v netsim-trace "$work/$s/err.txt" | tail -n 15 >&2; }
  done
  exit 1
}

try=0
ip netns add "$ns" || fail "can't make the network namespace"
nsx ip link set lo up || fail "can't bring lo up"
port_a=47301
limit=30

# side NAME ARG: starts one program in the namespace, bounded by the time-out.
side() {
  (cd "$work/$1" && exec timeout -s KILL $limit ip netns exec "$ns" env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    SAPPER_NETSIM_REPLAY=game.esrf SAPPER_NETSIM_REPLAY_START=1 SAPPER_NETSIM_TRACE=1 \
    "$sapper" /Q /S:0 "/N:$2" >"$work/$1/out.txt" 2>"$work/$1/err.txt") &
  pids+=($!)
}

crossed=0
for try in $(seq 1 "$tries"); do
  rm -rf "$work/a" "$work/b"
  mkdir -p "$work/a" "$work/b"
  cp "$recording" "$work/a/game.esrf"
  cp "$recording" "$work/b/game.esrf"
  side a "alice~bob@127.0.0.1:$port_a"
  pid_a=${pids[-1]}
  # Alice listens before bob registers (a REGISTER into a closed port waits 5 s for its retry);
  # her call goes out as his REGISTER arrives, his right after it: they cross.
  sleep "0.1$((try % 5))"
  side b "bob@127.0.0.1:$port_a~alice"
  pid_b=${pids[-1]}
  wait "$pid_a"
  st_a=$?
  wait "$pid_b"
  st_b=$?
  [ "$st_a" = 0 ] || fail "alice exited $st_a, 0 expected"
  [ "$st_b" = 0 ] || fail "bob exited $st_b, 0 expected"
  grep netsim-trace "$work/a/err.txt" | sed 's/lp=[0-9] //' >"$work/a.trace"
  grep netsim-trace "$work/b/err.txt" | sed 's/lp=[0-9] //' >"$work/b.trace"
  [ -s "$work/a.trace" ] || fail "no trace lines"
  cmp -s "$work/a.trace" "$work/b.trace" || fail "the trace lines differ"
  cat "$work/a/err.txt" "$work/b/err.txt" | grep -q "crossing calls with" && crossed=$((crossed + 1))
done
echo "ok: $tries of $tries tries gave one game ($crossed with the calls crossing)"
[ "$crossed" -gt 0 ] || { echo "FAIL (crossing): the calls never crossed" >&2; exit 1; }
