#!/usr/bin/env bash
# e2e_replay.sh SAPPER RECORDING UDPRELAY SCENARIO
# Two headless programs replay a two-sapper recording over NetSim inside a network namespace
# made for this run, each feeding its own sapper's controls and checking the other's and every
# state hash. The session is set up over SIP: player 1 is the registrar and calls, player 2
# registers with it and answers. Where a scenario needs both frame ports known in advance (the
# relay sits between them) the session is begun with known parameters instead
# (SAPPER_NETSIM_TEST_SESSION, a switch for tests only). Each scenario states the exit statuses
# it expects; where both programs play to the end, their SAPPER_NETSIM_TRACE lines must agree.
#   clean        loopback as it is
#   repeat       the recording played twice in a row (SAPPER_NETSIM_REPLAY_REPEAT=1)
#   synthloss    the programs' own synthetic loss on both sides
#   nft10/nft30  nftables drops 10 % / 30 % of frame datagrams on the input hook
#   nat          player 2 behind a NAT (nftables): its datagrams reach player 1 from another port,
#                and nothing reaches it but answers to what it sent; its SDP names its own
#                address, so player 1's frames must go where player 2's come from
#   relay        through udprelay: 1 ms delay, 3 ms jitter (reordering), 5 % duplicates, 5 % loss
#   blackout     every datagram dropped for 0.4 s, below a sync time-out of 2 s: both play on
#   cut3         every datagram dropped for 3 s, within the link's grace (10 s): both games freeze
#                and go on where they stopped, in lockstep, and verify
#   cut15        dropped for 15 s, beyond the grace: both end with 3 and "CONNECTION LOST", within
#                a bound
#   kill         one side killed mid-game: the other ends with 3 and "CONNECTION LOST" once the
#                grace is over
#   stopcont     one side stopped for 0.3 s and continued: both play on
#   sigterm      player 2 told to stop: the quit travels, both stop at the same frame with 3
#   hostile      during the game: garbage, 5000-byte datagrams and forged frames at both sides
#                (the right nonce from a stranger's port; from the peer's own address a wrong
#                SSRC, player or nonce), strangers' INVITEs and a REGISTER flood (403 each), an
#                INVITE forged from the peer's address (busy) and a BYE of no call: both play on
#   noack        over SIP, the caller never sends its ACK and the answerer's Timer L is short:
#                the answerer keeps the live session (and says it saw no ACK); both play on
#   otherlevels  player 2 plays other level data (a levels file of its own): it refuses player 1's
#                call, player 1 ends with 3 and both say why ("... HAS OTHER LEVEL DATA")
#   negative     one side's copy has one control of the other sapper changed: that side
#                exits 2 naming the player and tick, the other 0
# and, for the pacing benchmark (bench/netsim_pace.sh), paced at 80 ms frames:
#   pace-clean   loopback as it is
#   pace-loss10  nftables drops 10 % of the frame datagrams each way
#   pace-relay   through udprelay with 20 ms delay and 10 % loss
# Exit 0 pass, 1 fail, 77 skipped (no root, or a tool missing).
set -u
. "$(dirname "$0")/netns_common.sh"
sapper=$(abs "$1")
recording=$(abs "$2")
relay=$(abs "$3")
scenario=$4
tools="ip"
case $scenario in
  nft* | nat | blackout* | cut* | pace-loss10) tools="$tools nft" ;;
  hostile) tools="$tools python3" ;;
esac
# shellcheck disable=SC2086 # the tools are words
netns_need $tools
netns_begin "sapper-e2e-$$-$scenario"

fail() {
  echo "FAIL ($scenario): $*" >&2
  for s in a b; do
    [ -f "$work/$s/err.txt" ] && { echo "--- $s stderr (last lines):" >&2; grep -v netsim-trace "$work/$s/err.txt" | tail -n 15 >&2; }
  done
  exit 1
}

ip netns add "$ns" || fail "can't make the network namespace"
nsx ip link set lo up || fail "can't bring lo up"

nonce=5eed$(printf '%08x' $$)
port_a=47101
port_b=47102
peer_of_a=127.0.0.1:$port_b
peer_of_b=127.0.0.1:$port_a
speed=0 # unpaced
limit=60
extra_env=()
sip=1 # the session over SIP; 0: the test-only session with known parameters
env_a=() env_b=() # one side's own environment
args_b=()         # player 2's own options
mkdir -p "$work/a" "$work/b"
cp "$recording" "$work/a/game.esrf"
cp "$recording" "$work/b/game.esrf"

case $scenario in
  repeat)
    extra_env=(SAPPER_NETSIM_REPLAY_REPEAT=1) ;;
  synthloss)
    extra_env=(SAPPER_NETSIM_TX_DROP_EVERY=7 SAPPER_NETSIM_RX_DROP_EVERY=5 SAPPER_NETSIM_LOSS_SEED=12345) ;;
  nft10 | nft30 | pace-loss10)
    pct=${scenario#nft}
    [ "$scenario" = pace-loss10 ] && { pct=10; speed=40; limit=240; }
    # Frame datagrams only (44 bytes of payload): the call set-up is not what is measured.
    # Player 2's port is the system's choice over SIP: rules on player 1's port, as source or
    # destination, see every datagram of the link once.
    nsx nft -f - <<EOF || fail "nftables rules"
table inet sapper_e2e {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport $port_a udp length 52 numgen random mod 100 < $pct drop
    udp sport $port_a udp length 52 numgen random mod 100 < $pct drop
  }
}
EOF
    ;;
  pace-clean) speed=40 limit=240 ;;
  nat)
    # Player 2's datagrams to player 1 leave from 127.0.0.1:40000; what comes back to that port
    # is mapped back to it. Anything else player 1 sends towards player 2 starts a flow of its
    # own, as if aimed at a private address from outside, and is dropped.
    nsx nft -f - <<EOF || fail "nftables rules"
table ip sapper_nat {
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    udp dport $port_a udp sport != $port_a snat to 127.0.0.1:40000
  }
}
table inet sapper_e2e {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport != $port_a ct direction original drop
  }
}
EOF
    ;;
  relay | pace-relay)
    delay=1 jitter=3 loss=5 dup=5 limit=120 sip=0
    [ "$scenario" = pace-relay ] && { delay=20 jitter=0 loss=10 dup=0 speed=40 limit=240; }
    ip netns exec "$ns" "$relay" --listen 127.0.0.1:47200 --a 127.0.0.1:$port_a --b 127.0.0.1:$port_b --delay $delay --jitter $jitter \
      --dup $dup --loss $loss --seed 7 --time-limit $limit 2>"$work/relay.txt" &
    pids+=($!)
    peer_of_a=127.0.0.1:47200
    peer_of_b=127.0.0.1:47200
    ;;
  blackout | cut3 | cut15 | kill | stopcont | sigterm | hostile)
    speed=5 # 10 ms frames: the game lasts long enough for something to happen in it
    # The short blackout stays well below the sync time-out even on a loaded machine (the
    # back-off may add a quarter of the time-out before the first send after it).
    [ "$scenario" = blackout ] && extra_env=(SAPPER_NETSIM_SYNC_TIMEOUT=2000)
    ;;
  negative)
    # The first input line with both sappers' controls: in b's copy only, the first sapper's
    # first run (the peer's controls, for b) gets another control letter.
    awk 'done != 1 && /^I01 / { c = (substr($2, 1, 1) == "A") ? "B" : "A"; $2 = c substr($2, 2); done = 1 } { print }' \
      "$recording" > "$work/b/game.esrf"
    cmp -s "$recording" "$work/b/game.esrf" && fail "the copy could not be changed"
    ;;
  otherlevels)
    # Two bytes of bonus score and 1200 map bytes that are no map of the game's: all earth.
    head -c 1202 /dev/zero | tr '\0' 'Q' >"$work/b/OTHER.SLF"
    args_b=(/L:OTHER.SLF)
    ;;
  noack)
    env_a=(SAPPER_NETSIM_SIP_NO_ACK=1)
    env_b=(SAPPER_NETSIM_SIP_TIMER_L=300)
    speed=2 # 4 ms frames: the game outlasts Timer L
    ;;
  clean) ;;
  *) fail "unknown scenario" ;;
esac
case $scenario in
  hostile) extra_env=(SAPPER_NETSIM_DEBUG=1) ;; # the session's nonce and streams, for the forger
  nat) extra_env=(SAPPER_NETSIM_DEBUG=1) ;;     # where player 1 latched player 2's frames
esac

# side NAME PLAYER LOCAL_PORT PEER: starts one program in the namespace.
side() {
  local name=$1 player=$2 port=$3 peer=$4 user other
  local how=(SAPPER_NETSIM_REPLAY_START=1 SAPPER_NETSIM_TEST_SESSION="$player,$nonce,$peer") n own=("${env_a[@]}")
  local opts=("${rec_args[@]}")
  [ "$player" = 1 ] && { own=("${env_b[@]}"); opts=("${args_b[@]}"); }
  if [ "$player" = 0 ]; then user=alice other=bob; else user=bob other=alice; fi
  n="$user~$other@127.0.0.1:$port"
  if [ "$sip" = 1 ]; then
    # Player 1: registrar on its port, calls at once (the call waits for the REGISTER);
    # player 2: registers with player 1 and answers.
    how=(SAPPER_NETSIM_REPLAY_START=1)
    [ "$player" = 1 ] && { how=(); n="$user@127.0.0.1:$port_a~$other"; }
  fi
  (cd "$work/$name" && exec ip netns exec "$ns" env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    SAPPER_NETSIM_REPLAY=game.esrf SAPPER_NETSIM_TRACE=1 "${how[@]}" "${extra_env[@]}" "${own[@]}" \
    "$sapper" /Q /S:$speed "/N:$n" "${opts[@]}" >"$work/$name/out.txt" \
    2>"$work/$name/err.txt") &
  pids+=($!)
}

# Player 1 records the game (its recorder hooks name the player who quit).
rec_args=()

# The answerer first: it waits for the caller's first frame, the caller does not wait long.
side b 1 $port_b "$peer_of_b"
pid_b=${pids[-1]}
sleep 0.2
rec_args=(/R:rec.esrf)
side a 0 $port_a "$peer_of_a"
pid_a=${pids[-1]}
start=$(date +%s)
start_ns=$(date +%s%N)

# Something happens to the link or to a program two seconds into the game.
disturb() {
  [ "$scenario" = hostile ] || sleep 2
  case $scenario in
    blackout | cut3 | cut15)
      nsx nft -f - <<EOF
table inet sapper_e2e {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport $port_a drop
    udp sport $port_a drop
  }
}
EOF
      case $scenario in blackout) sleep 0.4 ;; cut3) sleep 3 ;; cut15) sleep 15 ;; esac
      nsx nft delete table inet sapper_e2e
      ;;
    kill) kill -KILL "$pid_a" ;;
    stopcont) kill -STOP "$pid_a"; sleep 0.3; kill -CONT "$pid_a" ;;
    sigterm) kill -TERM "$pid_b" ;;
    hostile)
      # The session as player 1 logs it: its nonce, both streams and player 2's frame address.
      local line="" sess ssrc_a ssrc_b media
      for _ in $(seq 1 100); do
        line=$(grep -m 1 "session streams" "$work/a/err.txt") && break
        sleep 0.1
      done
      [ -n "$line" ] || { echo "hostile: no session to attack" >"$work/hostile.txt"; return; }
      sleep 1 # well into the game
      sess=$(grep -m 1 -o "session connected local_player=1 session=0x[0-9a-f]*" "$work/a/err.txt" | sed 's/.*=0x//')
      ssrc_a=$(echo "$line" | sed 's/.*local_ssrc=0x\([0-9a-f]*\).*/\1/')
      ssrc_b=$(echo "$line" | sed 's/.*peer_ssrc=0x\([0-9a-f]*\).*/\1/')
      media=$(echo "$line" | sed 's/.*media=127.0.0.1:\([0-9]*\).*/\1/')
      nsx python3 - "$port_a" "$media" "$sess" "$ssrc_a" "$ssrc_b" >"$work/hostile.txt" 2>&1 <<'EOF'
import os, select, socket, struct, sys, time
pa, pb, nonce = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3], 16)
ssrcs = (int(sys.argv[4], 16), int(sys.argv[5], 16))  # player 1's stream, player 2's
def ssrc(player):
    return ssrcs[player]
def frame(seq, fr, player, rtp_ssrc, stream_ssrc, n, bits=0x1F):
    return (struct.pack("!BBHII", 0x80, 0x60, seq & 0xFFFF, fr, rtp_ssrc) +
            struct.pack("!BBHIQIHBBII", 0, player, seq >> 16, bits, n, stream_ssrc, 0, 1, 0, 0, 0))
assert len(frame(1, 1, 0, 1, 1, 1)) == 44
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 0))
me = udp.getsockname()[1]
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
def from_port(sport, dport, payload):
    # A datagram with the peer's own source address and port.
    ulen = 8 + len(payload)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + ulen, 0, 0, 64, 17, 0, socket.inet_aton("127.0.0.1"),
                     socket.inet_aton("127.0.0.1"))
    raw.sendto(ip + struct.pack("!HHHH", sport, dport, ulen, 0) + payload, ("127.0.0.1", dport))
def sip(method, user, i, port, body=b""):
    callee = "alice" if port == pa else "bob"
    ruser = "" if method == "REGISTER" else callee + "@"
    text = ("%s sip:%s127.0.0.1:%d SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-h%s%d\r\n"
            "Max-Forwards: 70\r\n"
            "From: <sip:%s@127.0.0.1>;tag=h%d\r\n"
            "To: <sip:%s@127.0.0.1>\r\n"
            "Call-ID: hostile-%d@127.0.0.1\r\n"
            "CSeq: 1 %s\r\n"
            "Contact: <sip:%s@127.0.0.1:%d>%s\r\n" %
            (method, ruser, port, me, method, i, user, i, user if method == "REGISTER" else callee, i, method,
             user, me, ";expires=60" if method == "REGISTER" else ""))
    if body:
        text += "Content-Type: application/sdp\r\n"
    return (text + "Content-Length: %d\r\n\r\n" % len(body)).encode() + body
offer = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=sapper-netsim\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         b"m=application 7777 RTP/AVP 96\r\na=x-sapper-session:4242\r\na=ssrc:777 cname:sapper-netsim\r\n"
         b"a=x-sapper-player:0\r\n")
end = time.time() + 1.0
i = 0
while time.time() < end:
    for dst, src, peer in ((pa, pb, 1), (pb, pa, 0)):
        udp.sendto(os.urandom(1 + i % 60), ("127.0.0.1", dst))
        udp.sendto(os.urandom(5000), ("127.0.0.1", dst))
        udp.sendto(b"INVITE sip:x@127.0.0.1 SIP/2.0\r\n\r\n", ("127.0.0.1", dst))
        # A stranger calls, and registers as one user after another: 403 each.
        udp.sendto(sip("INVITE", "mallory", i, dst, offer), ("127.0.0.1", dst))
        udp.sendto(sip("REGISTER", "mallory%d" % i, 1000 + i, dst), ("127.0.0.1", dst))
        # From the peer's own address: a new call (busy) and the end of a call that is not this one.
        from_port(src, dst, sip("INVITE", "bob" if peer else "alice", 2000 + i, dst, offer))
        from_port(src, dst, sip("BYE", "bob" if peer else "alice", 3000 + i, dst))
        for seq in (i + 1, i + 100, 0xFFFF):
            # Right nonce, SSRC and player, but from a stranger's port.
            udp.sendto(frame(seq, 50 + i, peer, ssrc(peer), ssrc(peer), nonce), ("127.0.0.1", dst))
            # From the peer's port, one thing wrong each: SSRC, the two copies, player, nonce.
            from_port(src, dst, frame(seq, 50 + i, peer, 0x12345678, 0x12345678, nonce))
            from_port(src, dst, frame(seq, 50 + i, peer, ssrc(peer), ssrc(peer) ^ 1, nonce))
            from_port(src, dst, frame(seq, 50 + i, 1 - peer, ssrc(peer), ssrc(peer), nonce))
            from_port(src, dst, frame(seq, 50 + i, peer, ssrc(peer), ssrc(peer), nonce ^ 1))
    i += 1
    time.sleep(0.01)
# What the stranger heard back: refusals only.
codes = {}
end = time.time() + 0.5
while time.time() < end:
    if select.select([udp], [], [], 0.1)[0]:
        data, _ = udp.recvfrom(65536)
        line = data.split(b"\r\n", 1)[0].decode(errors="replace")
        if line.startswith("SIP/2.0 "):
            codes[line[8:11]] = codes.get(line[8:11], 0) + 1
print("stranger's answers:", codes)
EOF
      ;;
  esac
}
case $scenario in
  blackout | cut3 | cut15 | kill | stopcont | sigterm | hostile) disturb & pids+=($!) ;;
esac

# Both programs, bounded: whatever still runs at the limit is killed and the test fails.
wait_for() { # PID: sets st
  local pid=$1
  while kill -0 "$pid" 2>/dev/null; do
    if [ $(($(date +%s) - start)) -ge $limit ]; then
      kill -KILL "$pid"
      wait "$pid"
      st=124
      return
    fi
    sleep 0.1
  done
  wait "$pid"
  st=$?
}
wait_for "$pid_a"
st_a=$st
end_a=$(date +%s)
end_a_ns=$(date +%s%N)
if [ "$scenario" = otherlevels ]; then
  # Player 2 waits on its title screen for a call that may come: it is told, then stopped.
  sleep 1
  kill -TERM "$pid_b" 2>/dev/null
fi
wait_for "$pid_b"
st_b=$st
end_b=$(date +%s)
echo "a (player 1) exited $st_a, b (player 2) exited $st_b, after $((end_b - start)) s"

want_a=0 want_b=0 compare=1
case $scenario in
  cut15) want_a=3 want_b=3 compare=0 ;;
  kill) want_a=137 want_b=3 compare=0 ;;
  sigterm) want_a=3 want_b=3 ;;
  negative) want_a=0 want_b=2 compare=0 ;;
  otherlevels) want_a=3 want_b=0 compare=0 ;;
esac
[ "$st_a" = "$want_a" ] || fail "player 1 exited $st_a, $want_a expected"
[ "$st_b" = "$want_b" ] || fail "player 2 exited $st_b, $want_b expected"
case $scenario in
  kill | cut15)
    # The survivors end once the grace is over (10 s of silence), not at the test's limit, and
    # say why.
    [ $((end_b - start)) -le 22 ] || fail "player 2 took $((end_b - start)) s to end"
    for s in a b; do
      [ "$scenario" = kill ] && [ $s = a ] && continue
      grep -q "NetSim: CONNECTION LOST" "$work/$s/err.txt" || fail "$s did not say CONNECTION LOST"
    done
    ;;
  cut3)
    # Both froze and were told whom they waited for.
    for s in a b; do
      grep -q "link silent" "$work/$s/err.txt" || fail "$s never waited for the silent link"
    done
    ;;
  repeat)
    [ "$(grep -c 'netsim-trace.*phase=pre ' "$work/a/err.txt")" -gt 2000 ] || fail "not two games"
    # Both games count on both machines, the answerer's second too (the first ended by the
    # caller's hang-up).
    grep -q "^2	[0-9]*	bob$" "$work/a/SAPPER.FRD" || fail "player 1 counted $(cat "$work/a/SAPPER.FRD")"
    grep -q "^2	[0-9]*	alice$" "$work/b/SAPPER.FRD" || fail "player 2 counted $(cat "$work/b/SAPPER.FRD")"
    ;;
  nat)
    grep -q "media source latched at 127.0.0.1:40000" "$work/a/err.txt" || fail "player 2's frames did not come through the NAT"
    ;;
  hostile)
    cat "$work/hostile.txt"
    grep -q "^stranger's answers:" "$work/hostile.txt" || fail "the hostile sender did not run"
    grep -q "^stranger's answers:.*'403'" "$work/hostile.txt" || fail "the strangers were not refused"
    grep -Eq "^stranger's answers:.*'2[0-9][0-9]'" "$work/hostile.txt" && fail "a stranger was accepted"
    # The refusals held no room the game needs: its hang-up still went across.
    cat "$work/a/err.txt" "$work/b/err.txt" | grep -q "UA disconnected role=.: BYE from the peer" ||
      fail "the hang-up did not get through after the flood"
    # The friend played with keeps its entry, with this game counted.
    grep -q "^1	[0-9]*	bob$" "$work/a/SAPPER.FRD" || fail "player 1's friends list lost bob: $(cat "$work/a/SAPPER.FRD")"
    ;;
  sigterm)
    # Player 2 quit (by the stop signal): player 1's recording says so, and is whole.
    grep -q "^Q 1$" "$work/a/rec.esrf" || fail "player 1's recording does not name player 2 as the quitter"
    grep -q "^Z " "$work/a/rec.esrf" || fail "player 1's recording has no game end"
    ;;
  noack)
    # The answerer saw its 200 go without an ACK and kept the session, which was live.
    grep -q "no ACK to the 200 to INVITE .*, but the session is live: keeping it" "$work/b/err.txt" ||
      fail "player 2 did not keep a live session whose ACK never came"
    ;;
  otherlevels)
    grep -q "NetSim: BOB HAS OTHER LEVEL DATA" "$work/a/err.txt" || fail "player 1 was not told why"
    grep -q "NetSim: ALICE HAS OTHER LEVEL DATA" "$work/b/err.txt" || fail "player 2 was not told why"
    ;;
  negative)
    grep -Eq "eSRF: player 1 controls [0-9A-F]{2} on tick [0-9]+, recorded [0-9A-F]{2}" "$work/b/err.txt" ||
      fail "no message naming player 1 and the tick"
    grep -q "eSRF: NetSim replay of game.esrf FAILED" "$work/b/err.txt" || fail "no FAILED line"
    ;;
esac
case $scenario in
  pace-*)
    frames=$(grep netsim-trace "$work/a/err.txt" | tail -n 1 | sed 's/.* frame=\([0-9]*\) .*/\1/')
    ms=$(((end_a_ns - start_ns) / 1000000))
    echo "pace: $scenario frames=$frames wall_ms=$ms fps=$(awk -v f="$frames" -v m="$ms" 'BEGIN { printf "%.2f", f * 1000 / m }')"
    ;;
esac
if [ "$compare" = 1 ]; then
  grep netsim-trace "$work/a/err.txt" | sed 's/lp=[0-9] //' >"$work/a.trace"
  grep netsim-trace "$work/b/err.txt" | sed 's/lp=[0-9] //' >"$work/b.trace"
  [ -s "$work/a.trace" ] || fail "no trace lines"
  diff -q "$work/a.trace" "$work/b.trace" >/dev/null || fail "the trace lines differ: $(diff "$work/a.trace" "$work/b.trace" | head -n 4)"
  echo "ok: $(wc -l <"$work/a.trace") trace lines agree"
fi
echo "ok: $scenario"
