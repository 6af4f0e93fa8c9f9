#!/usr/bin/env bash
# Builds the marker-record fuzzer with clang and runs it for a while on a copy of the seed
# corpus. Fails on any crash, hang, leak or sanitizer report.
#   FUZZ_SECONDS  how long to run (default 60)
#   LUMORA_JOBS   parallel build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

seconds="${FUZZ_SECONDS:-60}"
jobs="${LUMORA_JOBS:-$(nproc)}"
build=build/fuzz

export CC=clang CXX=clang++
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMORA_FUZZ=ON -DLUMORA_TESTS=OFF -DLUMORA_APP=OFF >/dev/null
cmake --build "$build" --target marker_data_fuzzer -j "$jobs"

# The fuzzer adds what it finds to its corpus; the seeds in the repository stay as written.
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/corpus/marker_data/* "$corpus"/
mkdir -p "$build/artifacts"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/tests/fuzz/marker_data_fuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -dict=tests/fuzz/marker_data.dict -artifact_prefix="$build/artifacts/" \
    -print_final_stats=1 "$corpus"
echo "marker_data_fuzzer: no findings in ${seconds} s"
