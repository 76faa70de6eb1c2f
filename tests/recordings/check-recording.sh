#!/usr/bin/env bash
# check-recording.sh SAPPER RECORDING SUMMARY
# Verifies a committed recording with the game itself, headless and unpaced, and checks that
# copies spoiled at test time are refused, each with its status and its message:
#   the recording as it is          0, and the summary line of SAPPER_CI_RUN as committed
#   a tick (or round-end) hash changed  2, "the game diverges from the recording"
#   cut short, game end and all      4, "the recording ends on tick N, before its game does"
#   controls past the game's end     3, "playback stopped on tick N, before the end of the recording"
#   a file that is not there         1, "Cannot play back ...: No such file or directory"
set -u
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
sapper=$(abs "$1")
recording=$(abs "$2")
want=$(cat "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
cp "$recording" good.esrf
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# play FILE [ENV...]: sets out, err and status.
play() {
  local file=$1
  shift
  out=$(env "$@" timeout 300 "$sapper" /Q /S:0 /E:"$file" 2>err.txt)
  status=$?
  err=$(grep -v '^inittimer' err.txt)
}

expect() { # what status message
  local what=$1 st=$2 msg=$3
  if [ "$status" -ne "$st" ]; then
    fail "$what: status $status, $st expected; stderr: $err"
  elif [ -n "$msg" ] && [[ "$err" != *"$msg"* ]]; then
    fail "$what: no \"$msg\" in: $err"
  else
    echo "ok: $what (status $status)"
  fi
}

play good.esrf SAPPER_CI_RUN=1
expect "the recording verifies" 0 ""
if [ "$out" != "$want" ]; then
  fail "summary \"$out\", \"$want\" expected"
fi
if [ -n "$err" ]; then
  fail "a verified recording says nothing on stderr, not: $err"
fi

# One digit of the first tick hash (or of the first round-end hash in a short game) changed.
line=$(grep -n -m1 '^C ' good.esrf | cut -d: -f1)
[ -z "$line" ] && line=$(grep -n -m1 '^E ' good.esrf | cut -d: -f1)
awk -v n="$line" 'NR == n { d = substr($0, 3, 1); $0 = substr($0, 1, 2) (d == "0" ? "1" : "0") substr($0, 4) } { print }' \
  good.esrf > tampered.esrf
play tampered.esrf
expect "a tampered hash" 2 "eSRF: the game diverges from the recording before tick"
expect "a tampered hash" 2 "eSRF: playback of tampered.esrf FAILED"

# Cut in the middle of its controls: the game end and everything after the cut are gone.
ilines=$(grep -c '^I' good.esrf)
keep=$(grep -n '^I' good.esrf | sed -n "$(((ilines + 1) / 2))p" | cut -d: -f1)
head -n "$keep" good.esrf > cut.esrf
play cut.esrf
if [ "$status" -eq 2 ]; then
  expect "a cut recording" 2 "eSRF: playback of cut.esrf FAILED"
else
  expect "a cut recording" 4 "before its game does"
fi

# Ten more ticks of controls after the game has ended by itself.
sed '$i I @10' good.esrf > extra.esrf
play extra.esrf
expect "controls past the end" 3 "eSRF: playback stopped on tick"

play missing.esrf
expect "a missing file" 1 "Cannot play back missing.esrf: No such file or directory"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed for $recording" >&2
  exit 1
fi
echo "all checks passed for $recording"
