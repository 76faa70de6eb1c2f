#!/usr/bin/env bash
# Sets up, builds and starts the game. Arguments go to the game (see README.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$root"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${SDL_VIDEODRIVER:-}" != dummy ]; then
  echo "No display found: running headless with SDL's dummy video and audio drivers (Escape cannot be pressed; Ctrl+C ends it)."
  export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
fi
exec "$root/build/src/app/sapper" "$@"
