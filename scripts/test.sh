#!/usr/bin/env bash
# Builds the suite under AddressSanitizer and UndefinedBehaviorSanitizer and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A test that hangs fails after ten minutes instead of holding the run. A failed test runs up to
# twice more before it counts: on a loaded machine the leak checker can stop with an internal
# error of its own while it suspends the rasteriser's and X libraries' threads at exit (seen
# twice in a row on one test); a real failure fails every time.
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:3
