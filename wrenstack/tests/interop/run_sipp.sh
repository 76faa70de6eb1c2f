#!/usr/bin/env bash
# One call between the wrenstack test peer and sipp, inside a network namespace of its own (a
# private loopback), every process bounded by a time-out and stopped by its id.
#   run_sipp.sh <wren_sipp_peer> <scenario-dir> uac|uac-busy|uac-register|uac-proxy|uas|uas-cancel
set -u
peer_bin=$1 dir=$2 case=$3
ns="wren-sipp-$case-$$"
work=$(mktemp -d)
peer_pid="" sipp_pid="" kam_pid=""
# Each background process is `ip netns exec` turned into `timeout`, which passes the signal on.
cleanup() {
    [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
    [ -n "$sipp_pid" ] && kill "$sipp_pid" 2>/dev/null
    [ -n "$kam_pid" ] && kill "$kam_pid" 2>/dev/null && wait "$kam_pid" 2>/dev/null
    # Whatever still runs in the namespace (a server behind a time-out wrapper, its workers) dies with it.
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    ip netns delete "$ns" 2>/dev/null
    # WREN_INTEROP_KEEP=1 keeps the traces for a look.
    if [ -n "${WREN_INTEROP_KEEP:-}" ]; then echo "traces in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
command -v sipp >/dev/null || { echo "sipp missing"; exit 1; }
# Without the right to make a namespace (not root) the test is skipped (CTest SKIP_RETURN_CODE).
ip netns add "$ns" 2>/dev/null || { echo "cannot create network namespace $ns: skipped"; exit 77; }
ip netns exec "$ns" ip link set lo up

in_ns() { ip netns exec "$ns" "$@"; }
sipp_run() {  # scenario, then sipp's own arguments
    local sf=$1
    shift
    (cd "$work" && in_ns timeout 30 sipp -sf "$dir/$sf" -m 1 -i 127.0.0.1 -p 5070 -nostdin \
        -timeout 20s -timeout_error -recv_timeout 10000 -trace_err -trace_msg "$@" >"$work/sipp.out" 2>&1)
}

case $case in
uac | uac-busy | uac-register)
    sf=sipp_uas_answer.xml
    [ "$case" = uac-busy ] && sf=sipp_uas_busy.xml
    [ "$case" = uac-register ] && sf=sipp_uas_register.xml
    # sipp listens first, then the peer calls it.
    (cd "$work" && exec ip netns exec "$ns" timeout 30 sipp -sf "$dir/$sf" -m 1 -i 127.0.0.1 -p 5070 -nostdin \
        -timeout 20s -timeout_error -trace_err -trace_msg >"$work/sipp.out" 2>&1) &
    sipp_pid=$!
    sleep 0.5
    ip netns exec "$ns" timeout 25 "$peer_bin" "$case" 5060 5070 2>"$work/peer.err" &
    peer_pid=$!
    wait "$peer_pid"
    peer_rc=$?
    peer_pid=""
    wait "$sipp_pid"
    sipp_rc=$?
    sipp_pid=""
    ;;
uac-proxy)
    # Kamailio on 5080 record-routes the call to sipp on 5093.
    command -v kamailio >/dev/null || { echo "kamailio missing"; exit 1; }
    mkdir -p "$work/run"
    ip netns exec "$ns" timeout 40 kamailio -f "$dir/kamailio-proxy.cfg" -DD -E -Y "$work/run" -w "$work/run" \
        >"$work/kamailio.out" 2>&1 &
    kam_pid=$!
    (cd "$work" && exec ip netns exec "$ns" timeout 30 sipp -sf "$dir/sipp_uas_behind_proxy.xml" -m 1 -i 127.0.0.1 \
        -p 5093 -nostdin -timeout 20s -timeout_error -trace_err -trace_msg >"$work/sipp.out" 2>&1) &
    sipp_pid=$!
    sleep 1
    ip netns exec "$ns" timeout 25 "$peer_bin" "$case" 5060 5080 2>"$work/peer.err" &
    peer_pid=$!
    wait "$peer_pid"
    peer_rc=$?
    peer_pid=""
    wait "$sipp_pid"
    sipp_rc=$?
    sipp_pid=""
    ;;
uas | uas-cancel)
    sf=sipp_uac_call.xml
    [ "$case" = uas-cancel ] && sf=sipp_uac_cancel.xml
    ip netns exec "$ns" timeout 25 "$peer_bin" "$case" 5060 2>"$work/peer.err" &
    peer_pid=$!
    sleep 0.3
    sipp_run "$sf" -s service 127.0.0.1:5060
    sipp_rc=$?
    wait "$peer_pid"
    peer_rc=$?
    peer_pid=""
    ;;
*)
    echo "unknown case $case"
    exit 2
    ;;
esac
echo "peer: $peer_rc, sipp: $sipp_rc"
if [ "$peer_rc" -ne 0 ] || [ "$sipp_rc" -ne 0 ]; then
    cat "$work/peer.err"
    [ -f "$work/kamailio.out" ] && tail -n 30 "$work/kamailio.out"
    tail -n 40 "$work/sipp.out"
    for f in "$work"/*_messages.log "$work"/*_errors.log; do
        [ -f "$f" ] && { echo "== $f"; tail -n 120 "$f"; }
    done
    exit 1
fi
exit 0
