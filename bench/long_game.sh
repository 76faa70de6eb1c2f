#!/usr/bin/env bash
# long_game.sh SAPPER ESRFGEN [RUNS]: the long-game benchmark. Turns bench/long_game.txt (a
# two-sapper gauntlet of about 20,000 ticks) into a complete recording with every hash, then
# verifies it headless and unpaced (`sapper /Q /S:0 /E:`) RUNS times (default 5) and prints
# the ticks per second of each run, by wall clock and by the process's own CPU time, and the
# best of each. The recording is made afresh each time, so the benchmark follows the game's
# pictures and rules as they change.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
sapper=$(abs "$1")
esrfgen=$(abs "$2")
runs=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
"$esrfgen" "$here/long_game.txt" in.esrf
set +e
"$sapper" /Q /S:0 /E:in.esrf /R:full.esrf 2>err.txt
played=$?
set -e
if [ "$played" -ne 3 ] || [ ! -s full.esrf ]; then
  echo "long_game: making the recording gave status $played (3 expected)" >&2
  cat err.txt >&2
  exit 1
fi
best_wall=0
best_cpu=0
for i in $(seq 1 "$runs"); do
  TIMEFORMAT='%R %U %S'
  { time SAPPER_CI_RUN=1 "$sapper" /Q /S:0 /E:full.esrf >summary.txt 2>err.txt; } 2>time.txt
  ticks=$(sed -n 's/.*ticks=\([0-9]*\).*/\1/p' summary.txt)
  if [ -z "$ticks" ]; then
    echo "long_game: the recording did not verify" >&2
    cat err.txt >&2
    exit 1
  fi
  read -r wall user sys <time.txt
  line=$(awk -v t="$ticks" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%d %d", t / w, t / (u + s) }')
  read -r wall_rate cpu_rate <<<"$line"
  echo "run $i: $ticks ticks in ${wall}s wall (${wall_rate} ticks/s), $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')s CPU (${cpu_rate} ticks/s)"
  [ "$wall_rate" -gt "$best_wall" ] && best_wall=$wall_rate
  [ "$cpu_rate" -gt "$best_cpu" ] && best_cpu=$cpu_rate
done
echo "long game: $(cat summary.txt)"
echo "best: ${best_wall} ticks/s wall, ${best_cpu} ticks/s CPU"
