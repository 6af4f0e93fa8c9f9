#!/usr/bin/env bash
# Runs the viewer on scenarios/interactive.json headless from the synthetic camera's pixels and
# checks its trace: the three taps and the two covered buttons acted, the link's page went to the
# browser facility (which a headless run never starts), and the screenshots were written.
set -euo pipefail
viewer="$1"
scenario="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$viewer" --headless --size 360x640 --audio none --quiet --seconds 120 \
    --tracker vision --camera synthetic --scenario "$scenario" --data-dir "$work/data"
trace="$work/data/trace.jsonl"
count() { grep -c "$1" "$trace" || true; }
[ "$(count '"event":"click_action"')" -eq 3 ] || { echo "taps: $(count '"event":"click_action"')"; exit 1; }
[ "$(count '"event":"virtual_action"')" -eq 2 ] || { echo "covers: $(count '"event":"virtual_action"')"; exit 1; }
grep -q '"event":"page_opened".*"url":"https://example.org/booth"' "$trace"
grep -q '"kind":"SubToPlayVideo".*"target":"clips/53"' "$trace"
shopt -s nullglob
shots=("$work"/data/interactive_*.png)
[ "${#shots[@]}" -eq 6 ] || { echo "expected six screenshots, found ${#shots[@]}"; exit 1; }
echo "taps 3, covers 2, screenshots ${#shots[@]}"
