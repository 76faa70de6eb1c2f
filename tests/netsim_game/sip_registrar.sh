#!/usr/bin/env bash
# sip_registrar.sh SAPPER RECORDING DATA_DIR CASE
# A headless program in registrar mode (alice, peer bob, port 5070) against sipp inside a
# network namespace made for this run; every process bounded and stopped by its id.
#   registrar   a stranger's REGISTER gets 403; bob's with a Contact without port binds, its
#               expiry capped at 3600 and echoed; expiry 0 for an unknown and a known user gets
#               200; bob's INVITE offering player 1 gets 488; an INVITE as bob from another
#               port than the registered one gets 403
#   bad-nonce   sipp as bob registers (its Contact names a third port), takes the program's call
#               and answers with another nonce: the program ACKs, hangs up, starts no session
#               (exit 3), and the third port hears nothing
#   own-player  the same, answering with the caller's own player
#   busy        sipp as bob takes the program's call and answers it properly; during the game
#               that follows, bob's new INVITE from the registered port gets 486 and a stranger's
#               INVITE from another port 403; the game ends at the sync time-out (no frames come)
#               with a BYE and exit 3
#   indialog    sipp as bob takes the program's call and answers it properly; during the game
#               it sends requests inside the call: OPTIONS gets 200 with Allow, a re-INVITE 200
#               with the program's session as it was (acknowledged), UPDATE 200, INFO 405 with
#               Allow; the game ends at the sync time-out with a BYE and exit 3
#   flood       a program in registrar mode without a peer, whose friends list holds a friend it
#               has played with: 50 users register (200 each), the 51st gets 403 and no binding,
#               and the friends list still holds the played friend when the program ends
#   password    two programs, no server: alice the registrar with a password, bob registering with
#               it (401 and retry), play the recording; the password in neither output
#   password-wrong  the same with bob's password wrong: bob's one retry is refused, alice binds
#               nobody, and neither output shows either password
#   kamailio-badpw  a program registering with Kamailio with the wrong password: one retry with
#               credentials, then the failure, no loop, and the password in no output
#   kamailio, kamailio-rr   two programs in server mode register with Kamailio (digest
#               authentication, 401 and retry), call through it (407 and retry), play the
#               recording and hang up, without and with record-routing; the password appears
#               in neither program's output
#   kamailio-stale  the same as kamailio, with every challenge saying stale=true
# Exit 0 pass, 1 fail, 77 skipped (no root or no sipp).
set -u
. "$(dirname "$0")/netns_common.sh"
sapper=$(abs "$1")
recording=$(abs "$2")
data=$(abs "$3")
case_name=$4
tools="ip sipp timeout python3"
case $case_name in kamailio*) tools="$tools kamailio" ;; esac
# shellcheck disable=SC2086 # the tools are words
netns_need $tools
netns_begin "sapper-sip-$$-$case_name"
fail() {
  echo "FAIL ($case_name): $*" >&2
  for f in "$work"/err.txt "$work"/*.log; do
    [ -f "$f" ] && { echo "--- $(basename "$f"):" >&2; grep -v netsim-trace "$f" | tail -n 25 >&2; }
  done
  exit 1
}
ip netns add "$ns" || { echo "SKIP: cannot create a network namespace"; exit 77; }
ip netns exec "$ns" ip link set lo up || fail "can't bring lo up"

# scenario NAME TEMPLATE KEY=VALUE...: the template with its @KEY@ names filled in.
scenario() {
  local out="$work/$1.xml" tmpl=$2 kv
  shift 2
  cp "$data/$tmpl" "$out"
  for kv in "$@"; do sed -i "s|@${kv%%=*}@|${kv#*=}|g" "$out"; done
  echo "$out"
}
# wait_line FILE PATTERN: up to 10 s for a line matching PATTERN in FILE; false if none came.
wait_line() {
  for _ in $(seq 1 100); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# wait_port: up to 10 s for a server on UDP port 5070 in the namespace.
wait_port() {
  for _ in $(seq 1 100); do
    ip netns exec "$ns" ss -Hlun "sport = :5070" 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  return 1
}
# sipp_run NAME PORT SCENARIO: one call, bounded; its messages in NAME.log.
sipp_run() {
  (cd "$work" && timeout -k 2 20 ip netns exec "$ns" sipp -sf "$3" -m 1 -i 127.0.0.1 -p "$2" 127.0.0.1:5070 \
    -timeout 10 -timeout_error -trace_msg -message_file "$work/$1.log" -nostdin >/dev/null 2>&1)
}

# program DIR N_ARG [ENV=VALUE...]: a headless program in the namespace, at most 50 s, working
# in DIR with its output there; its id in last_pid.
program() {
  local dir=$1 n=$2
  shift 2
  mkdir -p "$dir"
  (cd "$dir" && exec timeout -k 2 50 ip netns exec "$ns" env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$@" \
    "$sapper" /Q /S:0 "$n" >"$dir/out.txt" 2>"$dir/err.txt") &
  last_pid=$!
  pids+=($last_pid)
}

# both_played PID_ALICE PID_BOB: both programs end, each with 0 (their logs together in err.txt).
both_played() {
  wait "$1"; local st_a=$?
  wait "$2"; local st_b=$?
  cat "$work/a/err.txt" "$work/b/err.txt" >"$work/err.txt"
  [ "$st_a" = 0 ] && [ "$st_b" = 0 ] || fail "alice exited $st_a, bob $st_b, 0 expected"
}

# start_kamailio RR FLAGS PASSWORD: Kamailio on 127.0.0.1:5070 with that record-routing switch,
# those challenge flags (1 qop auth, 17 qop auth and stale=true) and every user's password.
start_kamailio() {
  sed -e "s/@PASSWORD@/$3/g" -e "s/@RR@/$1/" -e "s/@WWWFLAGS@/$2/" -e "s/@LISTEN@/127.0.0.1:5070/g" \
    "$data/kamailio.cfg.in" >"$work/kamailio.cfg"
  mkdir -p "$work/k"
  timeout -k 2 60 ip netns exec "$ns" kamailio -f "$work/kamailio.cfg" -DD -E -Y "$work/k" -w "$work/k" \
    >"$work/kamailio.log" 2>&1 &
  pids+=($!)
  wait_port || fail "Kamailio did not start"
}

# two_programs RR FLAGS: the Kamailio cases.
two_programs() {
  local pw=s3cr3t-$$ n
  start_kamailio "$1" "$2" "$pw"
  for n in a b; do mkdir -p "$work/$n"; cp "$recording" "$work/$n/game.esrf"; done
  # bob answers; alice calls once bob is registered.
  program "$work/b" "/N:bob:$pw@127.0.0.1:5070~alice" SAPPER_NETSIM_REPLAY=game.esrf
  local pb=$last_pid
  wait_line "$work/b/err.txt" "REGISTER established" || { cp "$work/b/err.txt" "$work/err.txt"; fail "bob did not register"; }
  program "$work/a" "/N:alice:$pw@127.0.0.1:5070~bob" SAPPER_NETSIM_REPLAY=game.esrf SAPPER_NETSIM_REPLAY_START=1
  both_played "$last_pid" "$pb"
  grep -q "REGISTER response 401" "$work/a/err.txt" || fail "no REGISTER challenge seen"
  grep -q "INVITE response 407" "$work/a/err.txt" || fail "no INVITE challenge seen"
  grep -q "UA connected role=1" "$work/b/err.txt" || fail "bob connected no call"
  grep -q "BYE" "$work/b/err.txt" || fail "no hang-up reached bob"
  # With record-routing the BYE goes through the proxy, else straight to the peer.
  if [ "$1" = 1 ]; then want="(BYE sip:.*) to 127.0.0.1:5070"; else want="(BYE sip:.*) to 127.0.0.1:[0-9]*$"; fi
  grep -Eq "$want" "$work/a/err.txt" || fail "the BYE took the wrong way"
  [ "$1" = 0 ] && grep -Eq "\(BYE sip:.*\) to 127.0.0.1:5070" "$work/a/err.txt" && fail "the BYE went through the proxy"
  grep -l -- "$pw" "$work"/a/*.txt "$work"/b/*.txt && fail "the password appears in a program's output"
  echo "ok: $case_name"
  exit 0
}
# wrong_password: one program, one retry with credentials, then the failure and no loop.
wrong_password() {
  local pw=s3cr3t-$$ bad=wr0ng-$$
  start_kamailio 0 1 "$pw"
  program "$work/b" "/N:bob:$bad@127.0.0.1:5070~alice"
  local pb=$last_pid
  wait_line "$work/b/err.txt" "REGISTER failed"
  sleep 1 # time enough for a loop to show
  kill -TERM "$pb"
  wait "$pb"
  cp "$work/b/err.txt" "$work/err.txt"
  grep -q "REGISTER failed status=401" "$work/b/err.txt" || fail "no failed registration reported"
  grep -q "REGISTER established" "$work/b/err.txt" && fail "registered with the wrong password"
  n=$(grep -c "(REGISTER sip:" "$work/b/err.txt")
  [ "$n" = 2 ] || fail "$n REGISTER requests sent, 2 expected (the first and one retry)"
  grep -l -- "$bad" "$work"/b/*.txt && fail "the password appears in the program's output"
  echo "ok: $case_name"
  exit 0
}

# with_password GOOD: the registrar's password cases.
with_password() {
  local pw=s3cr3t-$$ bobpw n
  if [ "$1" = 1 ]; then bobpw=$pw; else bobpw=wr0ng-$$; fi
  for n in a b; do mkdir -p "$work/$n"; cp "$recording" "$work/$n/game.esrf"; done
  program "$work/a" "/N:alice:$pw~bob@127.0.0.1:5070" SAPPER_NETSIM_REPLAY=game.esrf SAPPER_NETSIM_REPLAY_START=1
  local pa=$last_pid
  wait_port || fail "the registrar did not start"
  program "$work/b" "/N:bob:$bobpw@127.0.0.1:5070~alice" SAPPER_NETSIM_REPLAY=game.esrf
  local pb=$last_pid
  if [ "$1" = 1 ]; then
    both_played "$pa" "$pb"
    grep -q "REGISTER response 401" "$work/b/err.txt" || fail "bob was not challenged"
    grep -q "REGISTER established" "$work/b/err.txt" || fail "bob did not register"
  else
    wait_line "$work/b/err.txt" "REGISTER failed status=401" || fail "bob's wrong password was not refused"
    sleep 0.5
    kill -TERM "$pa" "$pb"
    wait "$pa"; wait "$pb"
    cat "$work/a/err.txt" "$work/b/err.txt" >"$work/err.txt"
    grep -q "REGISTER credentials refused user=bob" "$work/a/err.txt" || fail "alice did not refuse bob's credentials"
    grep -q "peer registered" "$work/a/err.txt" && fail "alice bound bob"
    [ "$(grep -c "(REGISTER sip:" "$work/b/err.txt")" = 2 ] || fail "bob did not stop after one retry"
  fi
  grep -l -e "$pw" -e "$bobpw" "$work"/a/*.txt "$work"/b/*.txt && fail "a password appears in a program's output"
  echo "ok: $case_name"
  exit 0
}

case $case_name in
  password) with_password 1 ;;
  password-wrong) with_password 0 ;;
  kamailio) two_programs 0 1 ;;
  kamailio-rr) two_programs 1 1 ;;
  kamailio-stale) two_programs 0 17 ;;
  kamailio-badpw) wrong_password ;;
esac

mkdir -p "$work/run"
cp "$recording" "$work/run/game.esrf"
replay=()
n_arg="/N:alice~bob@127.0.0.1:5070"
case $case_name in
  registrar) ;;
  flood)
    n_arg="/N:alice~@127.0.0.1:5070"
    printf 'SAPPER_FRIENDS 2\n3\t1700000000\tcarol\n' >"$work/run/SAPPER.FRD"
    ;;
  busy | indialog) replay=(SAPPER_NETSIM_REPLAY=game.esrf SAPPER_NETSIM_REPLAY_START=1 SAPPER_NETSIM_SYNC_TIMEOUT=3000) ;;
  *) replay=(SAPPER_NETSIM_REPLAY=game.esrf SAPPER_NETSIM_REPLAY_START=1) ;;
esac
(cd "$work/run" && exec timeout -k 2 40 ip netns exec "$ns" env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy SAPPER_NETSIM_DEBUG=1 \
  "${replay[@]}" "$sapper" /Q /S:0 "$n_arg" >"$work/out.txt" 2>"$work/err.txt") &
prog=$!
pids+=($prog)
wait_port || fail "the program did not start"

case $case_name in
  registrar)
    sipp_run stranger 6000 "$(scenario stranger register.xml USER=mallory CPORT=:6000 EXP=60 CODE=403)" ||
      fail "mallory's REGISTER not refused with 403"
    sipp_run unknown0 6000 "$(scenario unknown0 register.xml USER=bob CPORT= EXP=0 CODE=200)" ||
      fail "expiry 0 for an unknown user not answered 200"
    grep -q "peer registered" "$work/err.txt" && fail "expiry 0 made a binding"
    sipp_run bob 6000 "$(scenario bob register.xml USER=bob CPORT= EXP=7200 CODE=200)" || fail "bob's REGISTER failed"
    grep -q "Contact: <sip:bob@127.0.0.1>;expires=3600" "$work/bob.log" || fail "no capped expiry in the 200"
    grep -q "peer registered user=bob expires=3600" "$work/err.txt" || fail "no binding for bob"
    sipp_run player1 6000 "$(scenario player1 invite_refused.xml USER=bob PLAYER=1 CODE=488)" ||
      fail "an offer of player 1 not refused with 488"
    sipp_run otherport 6001 "$(scenario otherport invite_refused.xml USER=bob PLAYER=0 CODE=403)" ||
      fail "an INVITE from another port not refused with 403"
    sipp_run bob0 6000 "$(scenario bob0 register.xml USER=bob CPORT= EXP=0 CODE=200)" || fail "bob's unregistration failed"
    grep -q "peer unregistered user=bob" "$work/err.txt" || fail "bob's binding stayed"
    kill -0 "$prog" 2>/dev/null || fail "the program ended"
    ;;
  bad-nonce | own-player)
    ip netns exec "$ns" timeout -k 1 15 python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 7777)); s.settimeout(12)
try:
    s.recvfrom(65536); sys.exit(1)
except socket.timeout:
    sys.exit(0)' &
    third=$!
    pids+=($third)
    if [ "$case_name" = bad-nonce ]; then keys=(NONCE=42 PLAYER=1); else keys=('NONCE=[$n]' PLAYER=0); fi
    sipp_run bob 6000 "$(scenario bob register.xml USER=bob CPORT=:7777 EXP=60 CODE=200)" || fail "bob's REGISTER failed"
    sipp_run callee 6000 "$(scenario callee callee_bad_answer.xml "${keys[@]}")" ||
      fail "the program did not ACK and hang up the badly answered call"
    wait "$prog"
    st=$?
    [ "$st" = 3 ] || fail "the program exited $st, 3 expected (no session)"
    grep -q "session connected" "$work/err.txt" && fail "a session was connected"
    kill "$third" 2>/dev/null
    wait "$third"
    [ $? = 1 ] && fail "the Contact's third port was sent to"
    ;;
  busy)
    sipp_run bob 6000 "$(scenario bob register.xml USER=bob CPORT= EXP=60 CODE=200)" || fail "bob's REGISTER failed"
    sipp_run callee 6000 "$(scenario callee callee_busy.xml)" &
    callee=$!
    pids+=($callee)
    wait_line "$work/err.txt" "session connected" || fail "no session connected"
    sipp_run stranger 6001 "$(scenario stranger invite_refused.xml USER=mallory PLAYER=0 CODE=403)" ||
      fail "a stranger's INVITE during the game not refused with 403"
    wait "$callee" || fail "bob's INVITE during the game not answered 486, or no BYE at the end"
    wait "$prog"
    st=$?
    [ "$st" = 3 ] || fail "the program exited $st, 3 expected (the game ended by the sync time-out)"
    grep -q "SIP/2.0 486 Busy Here" "$work/callee.log" || fail "no 486 in bob's messages"
    ;;
  indialog)
    sipp_run bob 6000 "$(scenario bob register.xml USER=bob CPORT= EXP=60 CODE=200)" || fail "bob's REGISTER failed"
    sipp_run callee 6000 "$(scenario callee callee_indialog.xml)" ||
      fail "a request inside the call was not answered as it should be, or no BYE at the end"
    wait "$prog"
    st=$?
    [ "$st" = 3 ] || fail "the program exited $st, 3 expected (the game ended by the sync time-out)"
    grep -Eq "Subject: same origin ([0-9]+) \1 " "$work/callee.log" || fail "the re-INVITE's answer was not the session as it was"
    grep -m 1 "UA disconnected" "$work/err.txt" | grep -q "hung up here" || fail "a request inside the call ended it"
    ;;
  flood)
    sipp_flood() { # PREFIX COUNT CODE
      (cd "$work" && timeout -k 2 40 ip netns exec "$ns" sipp -sf "$(scenario "$1" register_many.xml PREFIX="$1" CODE="$3")" \
        -m "$2" -l 1 -i 127.0.0.1 -p 6000 127.0.0.1:5070 -timeout 30 -timeout_error -trace_msg \
        -message_file "$work/$1.log" -nostdin >/dev/null 2>&1)
    }
    sipp_flood user 50 200 || fail "the first 50 users were not all registered"
    [ "$(grep -c "peer registered user=user" "$work/err.txt")" = 50 ] || fail "not 50 bindings"
    sipp_flood late 1 403 || fail "the 51st user was not refused with 403"
    grep -q "peer registered user=late" "$work/err.txt" && fail "the 51st user got a binding"
    sleep 0.5 # the title screen takes in the last registrations
    kill -TERM "$prog"
    wait "$prog"
    grep -q "^3	1700000000	carol$" "$work/run/SAPPER.FRD" ||
      fail "the friend played with was lost: $(head -n 3 "$work/run/SAPPER.FRD")"
    [ "$(grep -c "	" "$work/run/SAPPER.FRD")" -le 50 ] || fail "the friends list outgrew 50 entries"
    grep -q "	user50$" "$work/run/SAPPER.FRD" || fail "the latest registration is not on the list"
    ;;
  *) fail "unknown case" ;;
esac
echo "ok: $case_name"
