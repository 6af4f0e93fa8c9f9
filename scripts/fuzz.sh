#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a while on a copy of its seed corpus: the
# marker-record reader and the link and app-code grammar. Fails on any crash, hang, leak or
# sanitizer report.
#   FUZZ_SECONDS  how long to run each (default 60)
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
cmake --build "$build" --target marker_data_fuzzer link_grammar_fuzzer -j "$jobs"

# Each fuzzer adds what it finds to its corpus; the seeds in the repository stay as written.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
    local name="$1" max_len="$2"
    mkdir -p "$work/$name"
    cp tests/fuzz/corpus/"$name"/* "$work/$name"/
    "$build/tests/fuzz/${name}_fuzzer" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
        -dict="tests/fuzz/$name.dict" -artifact_prefix="$build/artifacts/${name}-" \
        -print_final_stats=1 "$work/$name"
    echo "${name}_fuzzer: no findings in ${seconds} s"
}

run marker_data 16384
run link_grammar 8192
