#!/usr/bin/env bash
# Sets up, builds and runs every test twice: a plain build with g++, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer with clang++. Everything runs headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)

echo "== plain build (g++) =="
CC=gcc CXX=g++ "$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAPPER_WERROR=ON
ctest --test-dir "$root/build-test" --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (clang++) =="
CC=clang CXX=clang++ "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSAPPER_SANITIZE=ON -DSAPPER_WERROR=ON
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build of the threaded parts (clang++) =="
tsan_targets=(video_tests)
tsan_tests='^(Video/DisplayTest|DisplayStartTest|HandOffTest)\.'
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSAPPER_TSAN=ON -DSAPPER_WERROR=ON >/dev/null
cmake --build "$root/build-tsan" --target "${tsan_targets[@]}"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R "$tsan_tests"
