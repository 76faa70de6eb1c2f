#!/usr/bin/env bash
# lan.sh SAPPER RECORDING DATA_DIR SCENARIO
# Two machines on one LAN (netns_lan: two network namespaces joined by a veth pair), alice at
# 192.168.77.1, bob at 192.168.77.2, each program on its own address. Bob calls alice; the two
# programs replay the recording over NetSim (SAPPER_NETSIM_REPLAY), each checking the other's
# controls and every state hash; their traces must agree. Both logs share one clock
# (SAPPER_LOG_T0=0), so the time from bob's hang-up to alice being back at her title screen is
# read from them.
#   registrar  alice takes bob's registration herself on every address (/N:alice~bob, the
#              README's set-up): her answer names the address bob reached her at, so his ACK
#              and BYE come to her machine; no "no ACK" warning, and she is back at her title
#              within 0.5 s of his hang-up
#   kamailio   both register with Kamailio on alice's machine (192.168.77.1:5070, digest) and bob
#              calls through it; the proxy does not stay in the call, so ACK and BYE go straight
#              to alice's address; the same checks
#   hostile    as registrar, with a password, the recording played twice (a second call follows
#              the first): during the first game strangers on the LAN (192.168.77.3 to .6) flood
#              alice with oversized REGISTERs, and bob's address (spoofed, from his own port)
#              storms the call with OPTIONS and re-INVITEs that are never acknowledged; every
#              request of the call is answered, both games verify, the hang-up goes out, the
#              second call starts; the most transactions alice held at once is printed
# Exit 0 pass, 1 fail, 77 skipped (no root, or a tool missing).
set -u
. "$(dirname "$0")/netns_common.sh"
sapper=$(abs "$1")
recording=$(abs "$2")
data=$(abs "$3")
scenario=$4
here=$(cd "$(dirname "$0")" && pwd)
tools="ip timeout python3"
[ "$scenario" = kamailio ] && tools="$tools kamailio"
# shellcheck disable=SC2086 # the tools are words
netns_need $tools
p=sapper-lan-$$
netns_begin "$p"
fail() {
  echo "FAIL ($scenario): $*" >&2
  local f
  for f in "$work"/a/err.txt "$work"/b/err.txt "$work"/kamailio.log "$work"/hostile.txt; do
    [ -f "$f" ] && { echo "--- ${f#"$work"/} (last lines):" >&2; grep -v netsim-trace "$f" | tail -n 20 >&2; }
  done
  exit 1
}
A=$p-a B=$p-b
alice=192.168.77.1 bob=192.168.77.2
netns_lan "$A" "$B" $alice $bob || { echo "SKIP: cannot make the two machines"; exit 77; }

speed=0 limit=60
replay_env=()
case $scenario in
  registrar | kamailio) ;;
  hostile) speed=3 replay_env=(SAPPER_NETSIM_REPLAY_REPEAT=1) ;; # 6 ms frames: time for the floods
  *) fail "unknown scenario" ;;
esac

# player NAME NAMESPACE N_ARG [ENV=VALUE...]: a headless program replaying the recording, bounded,
# its output in $work/NAME; its id in last_pid.
player() {
  local dir=$work/$1 n=$2 arg=$3
  shift 3
  mkdir -p "$dir"
  cp "$recording" "$dir/game.esrf"
  (cd "$dir" && exec timeout -k 2 $limit ip netns exec "$n" env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    SAPPER_NETSIM_REPLAY=game.esrf SAPPER_NETSIM_TRACE=1 SAPPER_NETSIM_DEBUG=1 SAPPER_LOG_T0=0 "${replay_env[@]}" "$@" \
    "$sapper" /Q /S:$speed "$arg" >"$dir/out.txt" 2>"$dir/err.txt") &
  last_pid=$!
  pids+=($last_pid)
}
# wait_line FILE PATTERN: up to 10 s for a line matching PATTERN in FILE.
wait_line() {
  for _ in $(seq 1 100); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# wait_udp NAMESPACE PORT: up to 10 s for a UDP server on PORT there.
wait_udp() {
  for _ in $(seq 1 100); do
    ip netns exec "$1" ss -Hlun "sport = :$2" 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  return 1
}
# stamp FILE PATTERN: the log time (s) of the first line matching PATTERN.
stamp() { grep -m 1 -- "$2" "$1" | sed -n 's/^\[\([0-9.]*\)\].*/\1/p'; }

pw=pw-$$-$RANDOM
case $scenario in
  registrar)
    player a "$A" "/N:alice~bob"
    wait_udp "$A" 5060 || fail "alice's registrar did not start"
    player b "$B" "/N:bob@$alice~alice" SAPPER_NETSIM_REPLAY_START=1
    ;;
  hostile)
    player a "$A" "/N:alice~bob" SAPPER_NETSIM_PASSWORD="$pw"
    wait_udp "$A" 5060 || fail "alice's registrar did not start"
    player b "$B" "/N:bob@$alice~alice" SAPPER_NETSIM_PASSWORD="$pw" SAPPER_NETSIM_REPLAY_START=1
    ;;
  kamailio)
    sed -e "s/@PASSWORD@/$pw/g" -e "s/@RR@/0/" -e "s/@WWWFLAGS@/1/" -e "s/@LISTEN@/$alice:5070/g" \
      "$data/kamailio.cfg.in" >"$work/kamailio.cfg"
    mkdir -p "$work/k"
    timeout -k 2 $((limit + 10)) ip netns exec "$A" kamailio -f "$work/kamailio.cfg" -DD -E -Y "$work/k" -w "$work/k" \
      >"$work/kamailio.log" 2>&1 &
    pids+=($!)
    wait_udp "$A" 5070 || fail "Kamailio did not start"
    player a "$A" "/N:alice@$alice:5070~bob" SAPPER_NETSIM_PASSWORD="$pw"
    wait_line "$work/a/err.txt" "REGISTER established" || fail "alice did not register"
    player b "$B" "/N:bob@$alice:5070~alice" SAPPER_NETSIM_PASSWORD="$pw" SAPPER_NETSIM_REPLAY_START=1
    ;;
esac
pid_b=$last_pid
pid_a=${pids[-2]}

if [ "$scenario" = hostile ]; then
  # The strangers' addresses, on bob's side of the cable.
  for i in 3 4 5 6; do ip -n "$B" addr add 192.168.77.$i/24 dev eth0 || fail "can't add a stranger's address"; done
  timeout -k 2 40 ip netns exec "$B" python3 "$here/lan_hostile.py" $alice $bob >"$work/hostile.txt" 2>&1 &
  hostile_pid=$!
  pids+=($hostile_pid)
fi

wait "$pid_b"; st_b=$?
# Alice's program ends once bob's has hung up; one his call never reached would wait on.
for _ in $(seq 1 50); do kill -0 "$pid_a" 2>/dev/null || break; sleep 0.1; done
kill -TERM "$pid_a" 2>/dev/null
wait "$pid_a"; st_a=$?
echo "alice exited $st_a, bob $st_b"
[ "$st_a" = 0 ] && [ "$st_b" = 0 ] || fail "alice exited $st_a, bob $st_b, 0 expected"
grep -l -F -e "$pw" "$work"/a/*.txt "$work"/b/*.txt && fail "the password appears in an output"

# ACK and BYE went to alice's machine, at the address bob reached her at; she never missed an ACK.
grep -Eq "sent [0-9]+ bytes \(ACK sip:([a-z]+@)?$alice:[0-9]+ SIP/2.0\) to $alice:" "$work/b/err.txt" ||
  fail "bob's ACK did not go to alice's address"
grep -Eq "sent [0-9]+ bytes \(BYE sip:([a-z]+@)?$alice:[0-9]+ SIP/2.0\) to $alice:" "$work/b/err.txt" ||
  fail "bob's BYE did not go to alice's address"
grep -q "0\.0\.0\.0" "$work/b/err.txt" && fail "bob was sent to 0.0.0.0"
grep -q "no ACK to the" "$work/a/err.txt" && fail "alice missed an ACK"
grep -q "UA disconnected role=1: BYE from the peer" "$work/a/err.txt" || fail "bob's BYE did not reach alice"
# From bob's hang-up to alice back at her title screen (the peer hung up, or had hung up already).
t_bye=$(stamp "$work/b/err.txt" "hangup (stop requested)")
t_title=$(stamp "$work/a/err.txt" "netsim: the peer hung up")
[ -n "$t_bye" ] && [ -n "$t_title" ] || fail "no hang-up in bob's log or none heard in alice's"
ms=$(awk -v a="$t_bye" -v b="$t_title" 'BEGIN { printf "%d", (b - a) * 1000 }')
echo "alice back at her title screen $ms ms after bob hung up"
[ "$ms" -le 500 ] || fail "alice took $ms ms to be back at her title screen"

if [ "$scenario" = hostile ]; then
  wait "$hostile_pid"
  cat "$work/hostile.txt"
  grep -q "^peer: " "$work/hostile.txt" || fail "the storm did not run"
  grep -q "^peer: .* unanswered 0$" "$work/hostile.txt" || fail "a request of the call went unanswered"
  grep -q "^strangers: .* unanswered 0$" "$work/hostile.txt" || fail "a stranger's REGISTER went unanswered"
  grep -Eq "^strangers: .*'2[0-9][0-9]'" "$work/hostile.txt" && fail "a stranger's REGISTER was accepted"
  [ "$(grep -c 'netsim-trace.*phase=pre ' "$work/b/err.txt")" -gt 2000 ] || fail "not two games"
  [ "$(grep -c "UA connected role=1" "$work/a/err.txt")" = 2 ] || fail "the second call did not start"
  grep -o "SIP transactions: at most [0-9]* of 32 in use at once" "$work/a/err.txt" || fail "no count of transactions"
fi

grep netsim-trace "$work/a/err.txt" | sed 's/lp=[0-9] //' >"$work/a.trace"
grep netsim-trace "$work/b/err.txt" | sed 's/lp=[0-9] //' >"$work/b.trace"
[ -s "$work/a.trace" ] || fail "no trace lines"
cmp -s "$work/a.trace" "$work/b.trace" || fail "the trace lines differ: $(diff "$work/a.trace" "$work/b.trace" | head -n 4)"
echo "ok: $(wc -l <"$work/a.trace") trace lines agree"
echo "ok: $scenario"
