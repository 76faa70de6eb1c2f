#!/bin/sh
# Starts Sapper from the desktop. The game keeps its settings (SAPPER.INI), high scores
# (SAPPER.SCO), friends list and recordings in its working directory, so it is started in a
# directory of its own: $XDG_DATA_HOME/sapper (by default ~/.local/share/sapper).
dir="${XDG_DATA_HOME:-$HOME/.local/share}/sapper"
mkdir -p "$dir" && cd "$dir" || exit 1
exec "$(dirname "$(readlink -f "$0")")/sapper" "$@"
