#!/usr/bin/env bash
# Sets up, builds and runs every test twice: a plain build with g++, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer with clang++ (with the libFuzzer targets, each run briefly); the tests of the threaded parts
# (label "threads") run a third time under ThreadSanitizer. Everything runs headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)

echo "== plain build (g++) =="
CC=gcc CXX=g++ "$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAPPER_WERROR=ON
ctest --test-dir "$root/build-test" --output-on-failure --timeout 300 -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (clang++) =="
CC=clang CXX=clang++ "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSAPPER_SANITIZE=ON -DSAPPER_FUZZ=ON -DSAPPER_WERROR=ON
# The tests that run real programs over the network (labels "interop", "e2e") prove the protocol,
# not memory safety: they run in the plain build only.
ctest --test-dir "$root/build-asan" --output-on-failure --timeout 600 -j "$jobs" -LE 'interop|e2e'

echo "== ThreadSanitizer build (clang++), threaded parts =="
# Only the test programs of the threaded parts (target threads_tests) are built here.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAPPER_TSAN=ON -DSAPPER_WERROR=ON >/dev/null
cmake --build "$root/build-tsan" --target threads_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir "$root/build-tsan" --output-on-failure --timeout 600 -j "$jobs" -L threads
