#!/usr/bin/env bash
# Runs the viewer on scenarios/camfeed.json headless with the synthetic cameras and checks the
# road from outside: the scene switched, both cameras were opened and released, the content was
# shown over them, and the screenshot reached the gallery.
set -euo pipefail
viewer="$1"
scenario="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$viewer" --headless --size 360x640 --audio none --quiet --seconds 120 \
    --front-camera synthetic --back-camera synthetic \
    --scenario "$scenario" --data-dir "$work/data" --gallery "$work/gallery"
trace="$work/data/trace.jsonl"
count() { grep -c "\"event\":\"$1\"" "$trace" || true; }
grep '"event":"scene_loaded"' "$trace" | grep -q '"scene":"Camfeed"'
grep -q '"event":"camfeed_content_ready"' "$trace"
opened="$(count webcam_opened)"
stopped="$(count webcam_stopped)"
[ "$opened" -eq 4 ] || { echo "cameras opened: $opened"; exit 1; }
[ "$stopped" -eq "$opened" ] || { echo "cameras opened $opened, stopped $stopped"; exit 1; }
grep '"event":"webcam_first_frame"' "$trace" | grep -q '"device":"Synthetic back camera"'
shopt -s nullglob
pictures=("$work"/gallery/Pictures/Lumora/Lumora_*.png)
[ "${#pictures[@]}" -eq 1 ] || { echo "expected one screenshot, found ${#pictures[@]}"; exit 1; }
echo "camera-feed road: $opened cameras opened and released, screenshot saved"
