#!/usr/bin/env bash
# Remakes the committed regression recordings from their scripts, for when the game's content
# or rules change on purpose: every tests/recordings/scripts/NAME.txt is turned into an
# input-only recording (tools/esrfgen), played into a complete recording with every hash
# (tests/recordings/NAME.esrf) and verified; its summary line goes to NAME.summary. The demo
# that play.sh shows without a display is refreshed from one of them.
#
# Usage: scripts/regen-recordings.sh [BUILD_DIR]   (default: build; built first when needed)
# The CMake target regen_recordings runs it on the build tree it belongs to.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
sapper=${SAPPER_BIN:-$build/src/app/sapper}
esrfgen=${ESRFGEN_BIN:-$build/tools/esrfgen}
if [ ! -x "$sapper" ] || [ ! -x "$esrfgen" ]; then
  "$root/scripts/build.sh" "$build"
fi
dir=$root/tests/recordings
demo_from=two-simultaneous
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The game reads SAPPER.INI and writes SAPPER.SCO in its working directory: a private one.
cd "$work"
status=0
for script in "$dir"/scripts/*.txt; do
  name=$(basename "$script" .txt)
  "$esrfgen" "$script" in.esrf
  rm -f full.esrf
  set +e
  "$sapper" /Q /S:0 /E:in.esrf /R:full.esrf 2>err.txt
  played=$?
  set -e
  # 3: the game ended by itself before its scripted controls did, as it must here.
  if [ "$played" -ne 3 ] || [ ! -s full.esrf ]; then
    echo "$name: playing the script gave status $played (3 expected: the game must end by itself)" >&2
    cat err.txt >&2
    status=1
    continue
  fi
  set +e
  summary=$(SAPPER_CI_RUN=1 "$sapper" /Q /S:0 /E:full.esrf 2>err.txt)
  verified=$?
  set -e
  if [ "$verified" -ne 0 ]; then
    echo "$name: the new recording does not verify (status $verified)" >&2
    cat err.txt >&2
    status=1
    continue
  fi
  cp full.esrf "$dir/$name.esrf"
  printf '%s\n' "$summary" > "$dir/$name.summary"
  echo "$name: $summary"
done
if [ -f "$dir/$demo_from.esrf" ]; then
  mkdir -p "$root/assets/demo"
  cp "$dir/$demo_from.esrf" "$root/assets/demo/demo.esrf"
  cp "$dir/$demo_from.summary" "$root/assets/demo/demo.summary"
fi
exit $status
