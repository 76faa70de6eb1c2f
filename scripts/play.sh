#!/usr/bin/env bash
# Sets up, builds and starts the game. Arguments go to the game (see README.md).
# Without a display there is nothing to play on: started without arguments, it says so and
# plays the bundled demo recording headless instead, verifying it and printing its summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" play
# Only the game and the tools that convert its content at build time: the tests and the other
# tools are built by test.sh (or `cmake --build build`).
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target sapper
cd "$root"
headless=false
case "${SDL_VIDEODRIVER:-}" in
  dummy | offscreen) headless=true ;;
  "") [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=true ;;
esac
if $headless; then
  export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
  if [ $# -eq 0 ]; then
    echo "No display found: playing the bundled demo recording (assets/demo/demo.esrf) headless instead."
    SAPPER_CI_RUN=1 exec "$root/build/src/app/sapper" /Q /S:0 /E:"$root/assets/demo/demo.esrf"
  fi
  echo "No display found: running headless with SDL's dummy video and audio drivers (Ctrl+C ends it)."
fi
exec "$root/build/src/app/sapper" "$@"
