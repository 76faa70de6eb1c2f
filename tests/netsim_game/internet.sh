#!/usr/bin/env bash
# internet.sh SAPPER RECORDING SERVER_KIT SCENARIO
# Two players on the internet, in network namespaces made for this run: alice at home A
# (192.168.1.10) behind router A, bob at home B (192.168.1.20, the same private network) behind
# router B; each router masquerades its home (source NAT, the public port drawn at random) and
# drops every flow from outside that the home did not open. On the public network (203.0.113.0/24)
# the routers (.10, .20) and the server (.5), which runs the server kit as an operator would:
# Kamailio with server/kamailio.cfg (users made with server/sapper-users, passwords generated per
# run) and rtpengine in user space. Both players register with the server, alice calls bob, and
# the two programs replay the recording over the relayed path (SAPPER_NETSIM_REPLAY), each
# checking the other's controls and every state hash; their traces must agree.
#   call      the call right after both registered
#   idle      bob idles on the title screen (SAPPER_E2E_IDLE seconds, default 120) while the
#             routers forget idle UDP mappings after SAPPER_E2E_NAT_TIMEOUT seconds (default 30;
#             the kit's server pings players behind NAT every 60 s), then alice calls: passes only
#             when the game keeps its mapping toward the server alive
#   loss      as call, with 10 % of the frame datagrams dropped on the public side (on their way
#             into the relay, each direction)
#   norelay   as call, with the server passing the SDP through untouched (NO_MEDIA_RELAY): the
#             call is set up, but frames cannot cross the two NATs: both programs end with 3
#   stranger  as call, with the game paced at 10 ms frames: during it, once the relay has
#             confirmed both players, a stranger on the public network sends a datagram to every port of the
#             relay; none reaches either home, and the game plays on
#   relaydown as call, with the relay not running: the server refuses the call at once (503),
#             alice's program ends with 3 well before its own 5 s limit, bob's hears of no call
# and, for bench/netsim_internet.sh (paced at 80 ms frames, figures printed, nothing timed):
#   pace-relay   as call
#   pace-direct  the same game between two namespaces on one veth pair, registrar mode
#   delay        one-way delay of 44-byte datagrams through the relay (a call set up with the
#                relay's own control protocol) and on a direct veth pair, in one process
# Exit 0 pass, 1 fail, 77 skipped (no root, or a tool missing).
set -u
. "$(dirname "$0")/netns_common.sh"
sapper=$(abs "$1")
recording=$(abs "$2")
kit=$(abs "$3")
here=$(cd "$(dirname "$0")" && pwd)
scenario=$4
for tool in ip nft sysctl timeout python3 md5sum kamailio rtpengine; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "SKIP: network namespaces need root"; exit 77; }
p=sapper-inet-$$
netns_begin "$p-s"
fail() {
  echo "FAIL ($scenario): $*" >&2
  local f
  for f in "$work"/a/err.txt "$work"/b/err.txt "$work"/kamailio.log "$work"/rtpengine.log; do
    [ -f "$f" ] && { echo "--- ${f#"$work"/} (last lines):" >&2; grep -v netsim-trace "$f" | tail -n 15 >&2; }
  done
  exit 1
}
ip netns add "$ns" || { echo "SKIP: cannot create a network namespace"; exit 77; }
nsx ip link set lo up

server=203.0.113.5
speed=0 limit=60 idle=0 nat_timeout=0 relay=1
case $scenario in
  call | loss) ;;
  idle)
    idle=${SAPPER_E2E_IDLE:-120} nat_timeout=${SAPPER_E2E_NAT_TIMEOUT:-30}
    limit=$((idle + 60))
    ;;
  norelay) relay=0 ;;
  relaydown) relay=2 ;;
  stranger) speed=5 ;;
  pace-relay | pace-direct) speed=40 limit=240 ;;
  delay) ;;
  *) fail "unknown scenario" ;;
esac

# The public network: a bridge in the server's namespace, the server's address on it.
nsx ip link add net type bridge
nsx ip addr add $server/24 dev net
nsx ip link set net up
# home N LETTER HOST_ADDR ROUTER_WAN_ADDR: a home network behind its router, joined to the bridge.
home() {
  local h=$p-$1 r=$p-r$1
  netns_more "$h" && netns_more "$r" || fail "can't make the namespaces of home $1"
  ip -n "$r" link add wan type veth peer name "r$1" netns "$ns"
  nsx ip link set "r$1" master net up
  ip -n "$r" addr add "$3/24" dev wan
  ip -n "$r" link set wan up
  ip -n "$h" link add eth0 type veth peer name lan netns "$r"
  ip -n "$r" addr add 192.168.1.1/24 dev lan
  ip -n "$r" link set lan up
  ip -n "$h" addr add "$2/24" dev eth0
  ip -n "$h" link set eth0 up
  ip -n "$h" route add default via 192.168.1.1
  ip netns exec "$r" sysctl -q -w net.ipv4.ip_forward=1
  ip netns exec "$r" nft -f - <<EOF || fail "router $1's rules"
table inet home_router {
  chain forward {
    type filter hook forward priority 0; policy drop;
    iifname "lan" oifname "wan" accept
    iifname "wan" oifname "lan" ct state established,related accept
  }
  chain input {
    type filter hook input priority 0; policy drop;
    iifname { "lo", "lan" } accept
    ct state established,related accept
  }
}
table ip home_nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" masquerade random
  }
}
EOF
  if [ "$scenario" = stranger ]; then
    # What the stranger's datagrams (100 bytes) would bring into the home.
    ip netns exec "$r" nft insert rule inet home_router forward iifname wan udp length 108 counter
  fi
  if [ "$nat_timeout" -gt 0 ]; then
    # Conntrack's UDP time-outs are the router's own (one per network namespace).
    ip netns exec "$r" sysctl -q -w net.netfilter.nf_conntrack_udp_timeout="$nat_timeout" \
      net.netfilter.nf_conntrack_udp_timeout_stream="$nat_timeout" || fail "can't set router $1's UDP time-outs"
  fi
}

# rtpengine as the kit's README runs it, with its log here.
start_relay() {
  timeout -k 2 $((limit + 30)) ip netns exec "$ns" rtpengine --foreground --table=-1 --interface=$server \
    --listen-ng=127.0.0.1:2223 --config-file=none --log-stderr --log-level=6 >"$work/rtpengine.log" 2>&1 &
  pids+=($!)
  wait_udp 2223 || fail "rtpengine did not start"
}
# wait_udp PORT: up to 10 s for a UDP server on PORT in the server's namespace.
wait_udp() {
  for _ in $(seq 1 100); do
    nsx ss -Hlun "sport = :$1" 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  return 1
}
# wait_line FILE PATTERN [SECONDS]: up to SECONDS (10) for a line matching PATTERN in FILE.
wait_line() {
  for _ in $(seq 1 $((${3:-10} * 10))); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# player NAME NAMESPACE N_ARG [ENV=VALUE...]: a headless program replaying the recording, bounded
# by the scenario's limit, its output in $work/NAME; its id in last_pid.
player() {
  local dir=$work/$1 n=$2 arg=$3
  shift 3
  mkdir -p "$dir"
  cp "$recording" "$dir/game.esrf"
  (cd "$dir" && exec timeout -k 2 $limit ip netns exec "$n" env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    SAPPER_NETSIM_REPLAY=game.esrf SAPPER_NETSIM_TRACE=1 SAPPER_NETSIM_DEBUG=1 "$@" \
    "$sapper" /Q /S:$speed "$arg" >"$dir/out.txt" 2>"$dir/err.txt") &
  last_pid=$!
  pids+=($last_pid)
}
# traces_agree: both programs' trace lines, apart from the local player, are the same.
traces_agree() {
  grep netsim-trace "$work/a/err.txt" | sed 's/lp=[0-9] //' >"$work/a.trace"
  grep netsim-trace "$work/b/err.txt" | sed 's/lp=[0-9] //' >"$work/b.trace"
  [ -s "$work/a.trace" ] || fail "no trace lines"
  cmp -s "$work/a.trace" "$work/b.trace" || fail "the trace lines differ: $(diff "$work/a.trace" "$work/b.trace" | head -n 4)"
  echo "ok: $(wc -l <"$work/a.trace") trace lines agree"
}
# pace_line: frames a second of alice's program (player 1) from the session's start to its stop,
# by its own log's clock (set-up and registration are not what is measured).
pace_line() {
  local frames t0 t1
  frames=$(grep netsim-trace "$work/a/err.txt" | tail -n 1 | sed 's/.* frame=\([0-9]*\) .*/\1/')
  t0=$(sed -n 's/^\[\([0-9.]*\)\] netsim: session started .*/\1/p' "$work/a/err.txt" | head -n 1)
  t1=$(sed -n 's/^\[\([0-9.]*\)\] netsim: stop_session .*/\1/p' "$work/a/err.txt" | head -n 1)
  [ -n "$frames" ] && [ -n "$t0" ] && [ -n "$t1" ] || fail "no session start or stop in alice's log"
  awk -v f="$frames" -v a="$t0" -v b="$t1" -v s="$scenario" \
    'BEGIN { printf "pace: %s frames=%d wall_ms=%d fps=%.2f\n", s, f, (b - a) * 1000, f / (b - a) }'
}

if [ "$scenario" = pace-direct ]; then
  # Two machines on one cable: alice takes bob's registration (registrar mode) and calls him.
  netns_more "$p-a" && netns_more "$p-b" || fail "can't make the namespaces"
  ip -n "$p-a" link add eth0 type veth peer name eth0 netns "$p-b"
  ip -n "$p-a" addr add 198.51.100.1/24 dev eth0
  ip -n "$p-b" addr add 198.51.100.2/24 dev eth0
  ip -n "$p-a" link set eth0 up
  ip -n "$p-b" link set eth0 up
  player b "$p-b" "/N:bob@198.51.100.1~alice"
  pid_b=$last_pid
  player a "$p-a" "/N:alice~bob@198.51.100.1:5060" SAPPER_NETSIM_REPLAY_START=1
  wait "$last_pid"; st_a=$?
  wait "$pid_b"; st_b=$?
  [ "$st_a" = 0 ] && [ "$st_b" = 0 ] || fail "alice exited $st_a, bob $st_b, 0 expected"
  pace_line
  traces_agree
  echo "ok: $scenario"
  exit 0
fi

home a 192.168.1.10 203.0.113.10
home b 192.168.1.20 203.0.113.20

if [ "$scenario" = delay ]; then
  start_relay
  netns_more "$p-da" && netns_more "$p-db" || fail "can't make the namespaces"
  ip -n "$p-da" link add eth0 type veth peer name eth0 netns "$p-db"
  ip -n "$p-da" addr add 198.51.100.1/24 dev eth0
  ip -n "$p-db" addr add 198.51.100.2/24 dev eth0
  ip -n "$p-da" link set eth0 up
  ip -n "$p-db" link set eth0 up
  timeout -k 2 60 python3 "$here/relay_ng.py" delay "$p" || fail "the delay probe failed"
  echo "ok: $scenario"
  exit 0
fi

# The users and their passwords, made for this run; the server reads only their hashes.
pw_a=$(head -c 12 /dev/urandom | md5sum | cut -c1-16)
pw_b=$(head -c 12 /dev/urandom | md5sum | cut -c1-16)
echo "$pw_a" | "$kit/sapper-users" "$work/users" $server add alice 2>/dev/null || fail "sapper-users could not add alice"
echo "$pw_b" | "$kit/sapper-users" "$work/users" $server add bob 2>/dev/null || fail "sapper-users could not add bob"
grep -q -e "$pw_a" -e "$pw_b" "$work/users/subscriber" && fail "the user table holds a password"

kdefs=(-A "SIP_DOMAIN=\"$server\"" -A "LISTEN_IP=$server" -A "USERS_DB=\"text://$work/users\"")
case $relay in
  0) kdefs+=(-A NO_MEDIA_RELAY) ;;
  1) start_relay ;;
esac
if [ "$scenario" = loss ]; then
  # 10 % of the frame datagrams (44 bytes) into the relay's ports, whichever player sent them
  # (rtpengine's default range).
  nsx nft -f - <<EOF || fail "nftables rules"
table inet public_loss {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport 30000-40000 udp length 52 numgen random mod 100 < 10 counter drop
  }
}
EOF
fi
mkdir -p "$work/k"
timeout -k 2 $((limit + 30)) ip netns exec "$ns" kamailio -f "$kit/kamailio.cfg" "${kdefs[@]}" -DD -E -Y "$work/k" -w "$work/k" \
  >"$work/kamailio.log" 2>&1 &
pids+=($!)
wait_udp 5060 || fail "Kamailio did not start"

player b "$p-b" "/N:bob:$pw_b@$server~alice"
pid_b=$last_pid
wait_line "$work/b/err.txt" "REGISTER established" || fail "bob did not register"
if [ "$idle" -gt 0 ]; then
  echo "bob registered; idle for $idle s on the title screen (routers forget idle UDP mappings after $nat_timeout s)"
  sleep "$idle"
  kill -0 "$pid_b" 2>/dev/null || fail "bob's program ended while idle"
fi
t0=$(date +%s%N)
player a "$p-a" "/N:alice:$pw_a@$server~bob" SAPPER_NETSIM_REPLAY_START=1
pid_a=$last_pid
if [ "$scenario" = stranger ]; then
  # A stranger on the public network, 6 s into the game (the relay confirms what it learnt 3 s
  # after a stream's first datagram), sends to every port of the relay's range.
  netns_more "$p-x" || fail "can't make the stranger's namespace"
  ip -n "$p-x" link add eth0 type veth peer name rx netns "$ns"
  nsx ip link set rx master net up
  ip -n "$p-x" addr add 203.0.113.66/24 dev eth0
  ip -n "$p-x" link set eth0 up
  wait_line "$work/a/err.txt" "session started" || fail "no session started"
  sleep 6
  timeout -k 2 20 ip netns exec "$p-x" python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
n, t = 0, time.monotonic()
for port in range(30000, 40001):
    try:
        s.sendto(b"\x80\x60" + bytes(98), ("203.0.113.5", port)); n += 1
    except OSError:
        pass
print("stranger: %d datagrams sent to the relay in %.1f s" % (n, time.monotonic() - t))' || fail "the stranger could not send"
  kill -0 "$pid_a" 2>/dev/null || fail "the game was over before the stranger was done: it proves nothing"
fi
wait "$pid_a"; st_a=$?
t1=$(date +%s%N)
# Bob's program ends within a few seconds of alice's, by the game's end or by her hang-up; one
# that alice's call never reached would wait on: it is stopped.
grace=150
[ "$st_a" = 0 ] || [ "$scenario" = norelay ] || grace=30
for _ in $(seq 1 $grace); do kill -0 "$pid_b" 2>/dev/null || break; sleep 0.1; done
kill -TERM "$pid_b" 2>/dev/null
wait "$pid_b"; st_b=$?
echo "alice exited $st_a, bob $st_b, alice after $(((t1 - t0) / 1000000)) ms"
grep -l -F -e "$pw_a" -e "$pw_b" "$work"/a/*.txt "$work"/b/*.txt "$work"/kamailio.log && fail "a password appears in an output"

case $scenario in
  relaydown)
    [ "$st_a" = 3 ] || fail "alice exited $st_a, 3 expected (no session)"
    grep -q "INVITE response 503" "$work/a/err.txt" || fail "the server did not refuse the call with 503"
    [ $(((t1 - t0) / 1000000)) -lt 4500 ] || fail "alice's call took $(((t1 - t0) / 1000000)) ms to fail"
    grep -q "UA incoming INVITE" "$work/b/err.txt" && fail "the call reached bob"
    grep -q "media relay unavailable" "$work/kamailio.log" || fail "the server did not log the relay's absence"
    echo "ok: $scenario"
    exit 0
    ;;
  norelay)
    [ "$st_a" = 3 ] && [ "$st_b" = 3 ] || fail "alice exited $st_a, bob $st_b: 3 expected of both (frames cannot cross the NATs)"
    grep -q "UA connected" "$work/a/err.txt" || fail "alice's call was not set up"
    grep -q "UA connected" "$work/b/err.txt" || fail "bob did not take the call"
    grep -q "session streams .* media=192\.168\.1\.20:" "$work/a/err.txt" || fail "the server did not pass bob's SDP through"
    grep -q "media source latched" "$work/a/err.txt" "$work/b/err.txt" && fail "frames crossed the NATs"
    grep -q "session failed: retransmit timeout: frame 1 not acked" "$work/a/err.txt" || fail "alice's game did not fail for want of frames"
    echo "ok: $scenario"
    exit 0
    ;;
esac
if [ "$st_a" != 0 ] || [ "$st_b" != 0 ]; then
  if [ "$scenario" = idle ] && ! grep -q "UA incoming INVITE" "$work/b/err.txt"; then
    fail "alice exited $st_a, bob $st_b: alice's call never reached bob (router B forgot bob's mapping toward the server after $nat_timeout s)"
  fi
  fail "alice exited $st_a, bob $st_b, 0 expected"
fi
# The frames went through the relay: each program sent them to the server's address, and the
# relay, asked before it forgets the call, learnt both routers' public addresses and forwarded
# frames from each.
grep -q "session streams .* media=$server:" "$work/a/err.txt" || fail "alice's frames did not go to the relay"
grep -q "session streams .* media=$server:" "$work/b/err.txt" || fail "bob's frames did not go to the relay"
timeout -k 2 10 ip netns exec "$ns" python3 "$here/relay_ng.py" query >"$work/relay.txt" 2>&1 || fail "the relay did not answer a query: $(cat "$work/relay.txt")"
cat "$work/relay.txt"
for router in 203.0.113.10 203.0.113.20; do
  grep -Eq "endpoint=$router:[0-9]+ .* packets=[1-9]" "$work/relay.txt" || fail "the relay forwarded no frames from $router"
done
case $scenario in
  stranger)
    for r in a b; do
      ip netns exec "$p-r$r" nft list chain inet home_router forward | grep -q "udp length 108 counter packets 0 " ||
        fail "the stranger's datagrams reached home $r: $(ip netns exec "$p-r$r" nft list chain inet home_router forward | grep 'length 108')"
    done
    ;;
  loss)
    nsx nft list table inet public_loss | grep -Eq "counter packets [1-9][0-9]+ " || fail "no frames were dropped"
    ;;
  pace-*) pace_line ;;
esac
traces_agree
echo "ok: $scenario"
