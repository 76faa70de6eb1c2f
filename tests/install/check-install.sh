#!/usr/bin/env bash
# check-install.sh BUILD_DIR SOURCE_DIR
# Installs the build into a staging directory and checks what a desktop needs: the program and
# its launcher, the desktop entry (valid, pointing at both), the icon at every size as a PNG of
# that size; then that the installed program verifies the demo recording, and that the launcher
# runs it in a directory of its own. When cpack and dpkg-deb are there, the Debian package is
# made too, its dependencies and files checked, and the program run from its unpacked files.
set -u
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
build=$(abs "$1")
src=$(abs "$2")
sizes="16 32 48 64 128 256"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# png_size FILE: "WIDTH HEIGHT COLOURTYPE" from the PNG header, or nothing.
png_size() {
  local sig
  sig=$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')
  [ "$sig" = "89504e470d0a1a0a" ] || return
  local hdr
  hdr=($(od -An -tu1 -j16 -N10 "$1"))
  echo "$(((hdr[0] << 24) | (hdr[1] << 16) | (hdr[2] << 8) | hdr[3])) $(((hdr[4] << 24) | (hdr[5] << 16) | (hdr[6] << 8) | hdr[7])) ${hdr[9]}"
}

# check_tree ROOT: the installed files under a prefix.
check_tree() {
  local root=$1 what=$2
  for p in bin/sapper bin/sapper-desktop; do
    if [ -x "$root/$p" ]; then ok "$what: $p"; else fail "$what: $p missing or not executable"; fi
  done
  local desktop=$root/share/applications/sapper.desktop
  if [ ! -f "$desktop" ]; then
    fail "$what: no desktop entry"
  else
    if command -v desktop-file-validate >/dev/null; then
      if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
        ok "$what: desktop entry valid"
      else
        fail "$what: desktop-file-validate: $out"
      fi
    else
      fail "desktop-file-validate is not installed (scripts/setup.sh installs desktop-file-utils)"
    fi
    local exec icon
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -x "$root/bin/$exec" ] && ok "$what: Exec=$exec is installed" || fail "$what: Exec=$exec is not in bin"
    grep -q '^Categories=.*Game;' "$desktop" && ok "$what: in the Game category" || fail "$what: not in the Game category"
    for s in $sizes; do
      local png=$root/share/icons/hicolor/${s}x${s}/apps/$icon.png
      if [ ! -f "$png" ]; then
        fail "$what: no icon $png"
      elif [ "$(png_size "$png")" != "$s $s 6" ]; then
        fail "$what: $png is not a ${s}x${s} RGBA PNG ($(png_size "$png"))"
      else
        ok "$what: icon ${s}x${s}"
      fi
    done
  fi
}

# plays ROOT: the installed program verifies the demo recording.
plays() {
  local root=$1 what=$2
  mkdir -p "$work/run" && (cd "$work/run" && timeout 120 "$root/bin/sapper" /Q /S:0 /E:"$src/assets/demo/demo.esrf" 2>/dev/null)
  local st=$?
  [ "$st" -eq 0 ] && ok "$what: the installed program verifies the demo" || fail "$what: the demo gave status $st"
}

stage=$work/stage
if ! cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install failed"
fi
check_tree "$stage" "install"
plays "$stage" "install"

# The launcher starts the game in $XDG_DATA_HOME/sapper (a recording made there lands there).
mkdir -p "$work/home"
(cd / && HOME=$work/home XDG_DATA_HOME= timeout 120 "$stage/bin/sapper-desktop" /Q /S:0 \
  /E:"$src/assets/demo/demo.esrf" /R:launched.esrf 2>/dev/null)
if [ -s "$work/home/.local/share/sapper/launched.esrf" ]; then
  ok "the launcher runs the game in ~/.local/share/sapper"
else
  fail "the launcher did not run the game in ~/.local/share/sapper"
fi

if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  if (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1); then
    deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -n1)
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ "$depends" == *libsdl2-2.0-0* && "$depends" == *zlib1g* ]] && ok "package depends on SDL2 and zlib" ||
      fail "package dependencies: $depends"
    dpkg-deb -x "$deb" "$work/root"
    check_tree "$work/root/usr" "package"
    plays "$work/root/usr" "package"
  else
    cat "$work/cpack.log" >&2
    fail "cpack failed"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install checks passed"
