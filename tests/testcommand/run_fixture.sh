#!/usr/bin/env bash
# ctest-run.sh on the fixture project: a test stopped by the leak checker's tracer alone runs
# again and the run passes; next to a plainly failing test, nothing runs again and the run fails.
set -euo pipefail
runner="$1"
project="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs() { [ -f "$1" ] && wc -l <"$1" || echo 0; }

mkdir "$work/alone"
cmake -S "$project" -B "$work/alone/build" -DCOUNT_DIR="$work/alone" >/dev/null
bash "$runner" "$work/alone/build" >"$work/alone.out" 2>&1 || { cat "$work/alone.out"; echo "the run failed"; exit 1; }
[ "$(runs "$work/alone/flaky")" -eq 2 ] || { echo "the tracer's test ran $(runs "$work/alone/flaky") times"; exit 1; }

mkdir "$work/mixed"
cmake -S "$project" -B "$work/mixed/build" -DCOUNT_DIR="$work/mixed" -DWITH_PLAIN=ON >/dev/null
if bash "$runner" "$work/mixed/build" >"$work/mixed.out" 2>&1; then
    cat "$work/mixed.out"
    echo "a plainly failing test passed the run"
    exit 1
fi
[ "$(runs "$work/mixed/plain")" -eq 1 ] || { echo "the failing test ran again"; exit 1; }
[ "$(runs "$work/mixed/flaky")" -eq 1 ] || { echo "a test ran again beside a real failure"; exit 1; }
grep -q "Plain.Fails failed; not run again" "$work/mixed.out"
echo "test command: a tracer failure alone runs again; a real failure fails at once"
