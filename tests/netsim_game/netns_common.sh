# Sourced by the NetSim network tests (e2e_replay.sh, sip_registrar.sh): what each of them needs
# to run its programs in a network namespace of its own and leave nothing behind.
#   abs PATH        PATH made absolute
#   netns_begin NAME  sets ns (the namespace's name), work (a fresh directory) and pids (the ids
#                   of what the test starts, which it appends to), and arranges that on exit
#                   every one of them is killed, the namespace with whatever still runs in it
#                   is removed, and the directory too (kept, and named, with SAPPER_E2E_KEEP)
#   nsx CMD...      CMD inside the namespace
#   netns_more NAME makes one more namespace (lo up) that goes with the first: whatever runs in
#                   it is killed and it is removed on exit as well; false if it cannot be made
#   netns_lan A B ADDR_A ADDR_B  two machines on one LAN: namespaces A and B (made with
#                   netns_more) joined by a veth pair, eth0 on each side, ADDR_A and ADDR_B in
#                   one /24; false if it cannot be made
#   netns_need TOOL...  skips the test (exit 77) without root or without one of the tools

abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

nsx() { ip netns exec "$ns" "$@"; }

netns_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  [ "$(id -u)" = 0 ] || { echo "SKIP: network namespaces need root"; exit 77; }
}

netns_cleanup() {
  local p n
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  # Whatever still runs in a namespace (a server behind a time-out wrapper, its workers) dies with it.
  for n in "$ns" "${more_ns[@]}"; do
    ip netns pids "$n" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    ip netns del "$n" 2>/dev/null
  done
  [ -n "${SAPPER_E2E_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}

netns_begin() {
  ns=$1
  work=$(mktemp -d)
  pids=()
  more_ns=()
  trap netns_cleanup EXIT
  trap "exit 143" TERM INT
}

netns_more() {
  ip netns add "$1" || return 1
  more_ns+=("$1")
  ip netns exec "$1" ip link set lo up
}

netns_lan() {
  netns_more "$1" && netns_more "$2" || return 1
  ip -n "$1" link add eth0 type veth peer name eth0 netns "$2" || return 1
  ip -n "$1" addr add "$3/24" dev eth0 && ip -n "$2" addr add "$4/24" dev eth0 || return 1
  ip -n "$1" link set eth0 up && ip -n "$2" link set eth0 up
}
