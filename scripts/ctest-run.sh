#!/usr/bin/env bash
# Runs the tests of a build folder: ctest-run.sh BUILD_DIR [ctest options...]. A test that hangs
# fails after ten minutes instead of holding the run.
#
# On a loaded machine the leak checker can stop with an internal error of its own while it
# suspends the rasteriser's and X libraries' threads at exit (seen twice in a row on one test).
# Only a failed test whose output shows that and nothing else (scripts/tracer-failure.sh) runs
# again, up to twice; any other failure fails the run at once, so an intermittent real fault is
# seen.
set -euo pipefail
build="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
status=0
ctest --test-dir "$build" --output-on-failure --timeout 600 "$@" || status=$?
[ "$status" -eq 0 ] && exit 0

log="$build/Testing/Temporary/LastTest.log"
failed="$build/Testing/Temporary/LastTestsFailed.log"
[ -f "$failed" ] && [ -f "$log" ] || exit "$status"
# The output ctest kept of one test in its last log.
output_of() {
    awk -v name="$1" '
        $0 ~ /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); on = ($0 == name); next }
        on && index($0, "\"" name "\" end time:") == 1 { on = 0 }
        on { print }' "$log"
}
# The test's name as an exact ctest pattern.
pattern_of() {
    printf '^%s$' "$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
}
mapfile -t names < <(sed 's/^[0-9]*://' "$failed")
for name in "${names[@]}"; do
    if ! output_of "$name" | bash "$here/tracer-failure.sh"; then
        echo "ctest-run: $name failed; not run again" >&2
        exit "$status"
    fi
done
for name in "${names[@]}"; do
    passed=false
    for attempt in 1 2; do
        echo "ctest-run: $name stopped in the leak checker's tracer; running it again ($attempt of 2)"
        if ctest --test-dir "$build" --output-on-failure --timeout 600 -R "$(pattern_of "$name")"; then
            passed=true
            break
        fi
        if ! output_of "$name" | bash "$here/tracer-failure.sh"; then
            echo "ctest-run: $name failed again, otherwise; the run fails" >&2
            exit 1
        fi
    done
    "$passed" || { echo "ctest-run: $name failed three times" >&2; exit 1; }
done
echo "ctest-run: every test passed, ${#names[@]} after the leak checker's tracer failed"
