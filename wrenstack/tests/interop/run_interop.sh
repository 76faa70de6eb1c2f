#!/bin/bash
# Interop tests of wren_ua against real SIP software: sipp (sip-tester) and Kamailio, all inside a
# network namespace this script creates (private loopback) and deletes again, also on failure.
# Every process it starts is bounded by a time-out and stopped by its process id.
#
#   run_interop.sh CASE WREN_UA DATA_DIR
#
# Exit 0 pass, 1 fail, 77 skipped (no root, no namespaces, or a tool is missing).
# WREN_INTEROP_VERBOSE=1 prints every program's output also when the case passes.
set -u

case_name=${1:?case}
ua=${2:?wren_ua}
data=${3:?data dir}

for tool in ip sipp kamailio timeout awk; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "SKIP: network namespaces need root"; exit 77; }

ns="wren-interop-$$-${case_name}"
work=$(mktemp -d "/tmp/wren-interop-${case_name}.XXXXXX")
pids=()

cleanup() {
    local p
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null
    done
    # Whatever still runs in the namespace (a server behind a time-out wrapper, its workers) dies with it.
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns" 2>/dev/null || { echo "SKIP: cannot create a network namespace"; exit 77; }
ip netns exec "$ns" ip link set lo up || exit 1

in_ns() { ip netns exec "$ns" "$@"; }

fail() {
    echo "FAIL: $*"
    for f in "$work"/*.out "$work"/*.log; do
        [ -f "$f" ] || continue
        echo "----- $(basename "$f")"
        tail -n 80 "$f"
    done
    exit 1
}

# start NAME SECONDS CMD...: runs CMD in the namespace in the background, bounded by SECONDS,
# output to $work/NAME.out; its id goes to pids and to the variable pid_NAME.
start() {
    local name=$1 secs=$2
    shift 2
    ip netns exec "$ns" timeout -k 2 "$secs" "$@" >"$work/$name.out" 2>&1 &
    pids+=("$!")
    printf -v "pid_$name" '%s' "$!"
}

# wait_rc NAME: waits for the process started as NAME and gives its exit status.
wait_rc() {
    local v="pid_$1"
    wait "${!v}"
}

# wait_udp PORT: until something listens on 127.0.0.1:PORT in the namespace (at most 10 s).
wait_udp() {
    for _ in $(seq 1 100); do
        in_ns ss -Hlun "sport = :$1" 2>/dev/null | grep -q . && return 0
        sleep 0.1
    done
    return 1
}

start_kamailio() {
    sed "s/@CHALLENGE_FLAGS@/$1/" "$data/kamailio.cfg.in" >"$work/kamailio.cfg"
    mkdir -p "$work/run"
    start kamailio 60 kamailio -f "$work/kamailio.cfg" -DD -E -Y "$work/run" -w "$work/run"
    wait_udp 5070 || fail "kamailio did not start"
}

ua_run() { # NAME SECONDS ARGS...: wren_ua in the namespace, in the background
    local name=$1 secs=$2
    shift 2
    start "$name" "$secs" "$ua" "$@"
}

expect_line() { # NAME PATTERN
    grep -q -- "$2" "$work/$1.out" || fail "$1: no line matching '$2'"
}

# Field of a message in sipp's message log: the nth message (1-based) whose first line matches
# FIRST, header HDR; prints the header's value.
msg_header() { # FILE FIRST N HDR
    awk -v first="$2" -v want="$3" -v hdr="$4" '
        /^-----------------------------------------------/ { inmsg = 0; next }
        /^(UDP|TCP) message (received|sent)/ { expect_start = 1; next }
        expect_start && NF == 0 { next }
        expect_start { expect_start = 0; if ($0 ~ first) { n++; inmsg = (n == want) } else inmsg = 0; next }
        inmsg && index($0, hdr ":") == 1 { sub(/\r$/, ""); print substr($0, length(hdr) + 3); exit }
    ' "$1"
}

case "$case_name" in

sipp_uas)
    # wren_ua calls sipp's built-in UAS: INVITE, 200, ACK with a new branch and the 200's To tag,
    # then BYE after the hold time.
    start sipp 30 sipp -sn uas -i 127.0.0.1 -p 5093 -m 1 -trace_msg -message_file "$work/sipp_msgs.log" -nostdin
    wait_udp 5093 || fail "sipp did not start"
    ua_run ua 30 --user alice --listen 127.0.0.1:5072 --hold 1 call sip:service@127.0.0.1:5093
    wait_rc ua || fail "wren_ua call failed"
    wait_rc sipp || fail "sipp UAS failed"
    expect_line ua "connected: 200"
    expect_line ua "BYE answered: 200"
    inv_branch=$(msg_header "$work/sipp_msgs.log" '^INVITE ' 1 Via | sed 's/.*branch=\([^;]*\).*/\1/')
    ack_branch=$(msg_header "$work/sipp_msgs.log" '^ACK ' 1 Via | sed 's/.*branch=\([^;]*\).*/\1/')
    ok_to=$(msg_header "$work/sipp_msgs.log" '^SIP/2.0 200' 1 To)
    ack_to=$(msg_header "$work/sipp_msgs.log" '^ACK ' 1 To)
    [ -n "$inv_branch" ] && [ -n "$ack_branch" ] || fail "no INVITE or ACK in sipp's log"
    [ "$inv_branch" != "$ack_branch" ] || fail "the ACK for the 2xx reuses the INVITE's branch"
    ok_tag=${ok_to##*tag=}
    ack_tag=${ack_to##*tag=}
    [ -n "$ok_tag" ] && [ "$ok_tag" = "$ack_tag" ] || fail "ACK To tag '$ack_tag' is not the 200's '$ok_tag'"
    ;;

sipp_uac)
    # sipp's built-in UAC calls wren_ua, which answers; sipp hangs up.
    ua_run ua 30 --user bob --listen 127.0.0.1:5072 answer
    wait_udp 5072 || fail "wren_ua did not start"
    start sipp 30 sipp -sn uac -i 127.0.0.1 -p 5094 -s bob -m 1 -d 500 -nostdin 127.0.0.1:5072
    wait_rc sipp || fail "sipp UAC failed"
    wait_rc ua || fail "wren_ua answer failed"
    expect_line ua "connected (answered)"
    expect_line ua "peer hung up (BYE)"
    ;;

sipp_cancel)
    # A callee that only rings: our hang-up goes out as CANCEL; the 487 is ACKed.
    start sipp 30 sipp -sf "$data/uas_cancel.xml" -i 127.0.0.1 -p 5093 -m 1 -nostdin -trace_msg -message_file "$work/sipp_msgs.log"
    wait_udp 5093 || fail "sipp did not start"
    ua_run ua 30 --user alice --listen 127.0.0.1:5072 --ring 1 call sip:service@127.0.0.1:5093
    wait_rc ua && fail "wren_ua reported an unanswered call as answered"
    wait_rc sipp || fail "sipp saw no CANCEL (or no ACK for its 487)"
    expect_line ua "hanging up while ringing (CANCEL)"
    ;;

kamailio_register)
    # Registration with digest: challenge without qop, with qop auth, and with stale=true.
    for flags in 0 1 17; do
        start_kamailio "$flags"
        WREN_PASSWORD=secret ua_run "ua$flags" 30 --user alice --server 127.0.0.1:5070 --expires 60 register
        wait_rc "ua$flags" || fail "register against challenge flags $flags failed"
        expect_line "ua$flags" "REGISTER challenged (401)"
        expect_line "ua$flags" "registered: 200 OK, expires 60"
        expect_line "ua$flags" "unregistered: 200"
        grep -q secret "$work/ua$flags.out" && fail "the password appears in wren_ua's output"
        kill -TERM "$pid_kamailio"
        wait "$pid_kamailio"
    done
    ;;

kamailio_wrong_password)
    start_kamailio 1
    WREN_PASSWORD=wrong ua_run ua 30 --user alice --server 127.0.0.1:5070 register
    wait_rc ua && fail "a wrong password was accepted"
    expect_line ua "REGISTER challenged (401)"
    expect_line ua "REGISTER failed: 401"
    [ "$(grep -c 'REGISTER challenged' "$work/ua.out")" = 1 ] || fail "more than one retry with a wrong password"
    ;;

kamailio_call_sipp)
    # Through the record-routing proxy to a sipp UAS: the ACK and the BYE only reach sipp when
    # they carry the route set Kamailio recorded.
    start_kamailio 1
    start sipp 30 sipp -sf "$data/uas_rr.xml" -i 127.0.0.1 -p 5093 -m 1 -nostdin
    wait_udp 5093 || fail "sipp did not start"
    WREN_PASSWORD=secret ua_run ua 40 --user alice --server 127.0.0.1:5070 --listen 127.0.0.1:5072 --hold 1 \
        call sip:bob@127.0.0.1
    wait_rc ua || fail "wren_ua call through the proxy failed"
    wait_rc sipp || fail "sipp UAS behind the proxy failed (ACK or BYE lost)"
    expect_line ua "connected: 200"
    expect_line ua "BYE answered: 200"
    ;;

kamailio_call_ua)
    # Two wren_ua through the proxy: carol registers and answers, alice calls and hangs up.
    start_kamailio 1
    WREN_PASSWORD=secret ua_run carol 50 --user carol --server 127.0.0.1:5070 --listen 127.0.0.1:5073 answer
    for _ in $(seq 1 100); do grep -q "registered:" "$work/carol.out" && break; sleep 0.1; done
    expect_line carol "registered: 200"
    WREN_PASSWORD=secret ua_run alice 40 --user alice --server 127.0.0.1:5070 --listen 127.0.0.1:5072 --hold 1 \
        call sip:carol@127.0.0.1
    wait_rc alice || fail "alice's call failed"
    wait_rc carol || fail "carol's answer failed"
    expect_line alice "connected: 200"
    expect_line alice "BYE answered: 200"
    expect_line carol "peer hung up (BYE)"
    ;;

kamailio_refresh)
    # A short registration is refreshed at half its time while a call is awaited; the call that
    # comes after the refresh still reaches the callee.
    start_kamailio 1
    WREN_PASSWORD=secret ua_run carol 50 --user carol --server 127.0.0.1:5070 --listen 127.0.0.1:5073 --expires 10 answer
    for _ in $(seq 1 150); do grep -q "refreshing the registration" "$work/carol.out" && break; sleep 0.1; done
    expect_line carol "refreshing the registration"
    for _ in $(seq 1 50); do [ "$(grep -c 'registered: 200' "$work/carol.out")" -ge 2 ] && break; sleep 0.1; done
    [ "$(grep -c 'registered: 200' "$work/carol.out")" -ge 2 ] || fail "the refresh was not accepted"
    WREN_PASSWORD=secret ua_run alice 40 --user alice --server 127.0.0.1:5070 --listen 127.0.0.1:5072 --hold 1 \
        call sip:carol@127.0.0.1
    wait_rc alice || fail "alice's call failed"
    wait_rc carol || fail "carol's answer failed"
    ;;

*)
    echo "unknown case $case_name"
    exit 1
    ;;
esac
if [ -n "${WREN_INTEROP_VERBOSE:-}" ]; then
    for f in "$work"/*.out; do echo "----- $(basename "$f")"; cat "$f"; done
fi
echo "PASS: $case_name"
exit 0
