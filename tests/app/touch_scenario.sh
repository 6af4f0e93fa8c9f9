#!/usr/bin/env bash
# Runs the viewer on scenarios/touch.json headless and checks its trace: the alpha video pinched
# to its maximum and minimum scale, turned and moved, then the plain video locked full screen,
# sought with the slider, finished and replayed, and the panel closed on release.
set -euo pipefail
viewer="$1"
scenario="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$viewer" --headless --size 720x1280 --audio none --quiet --seconds 120 \
    --scenario "$scenario" --data-dir "$work/data"
trace="$work/data/trace.jsonl"
expect() {
    grep -q "$1" "$trace" || { echo "missing in the trace: $1"; exit 1; }
}
expect '"event":"content_zoomed".*"scale_x":1.6000'
expect '"event":"content_zoomed".*"scale_x":0.5,'
expect '"event":"content_rotated"'
expect '"event":"content_moved".*"x":0\.[12]'
expect '"event":"fullscreen_video".*"open":true'
expect '"event":"fullscreen_seek"'
expect '"event":"fullscreen_finish_panel".*"shown":true'
expect '"event":"fullscreen_replay"'
expect '"event":"fullscreen_video".*"open":false'
echo "touch scenario: $(grep -c '"event":"fullscreen_seek"' "$trace") seeks"
