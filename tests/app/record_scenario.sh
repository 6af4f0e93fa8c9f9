#!/usr/bin/env bash
# Runs the viewer on scenarios/record.json headless and checks what it leaves in the gallery
# from outside: an MP4 with H.264 picture and AAC sound that is not silent, about five seconds
# long, and the screenshot as a PNG of the screen's size.
set -euo pipefail
viewer="$1"
scenario="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$viewer" --headless --size 360x640 --audio none --record-mic off --quiet --seconds 120 \
    --scenario "$scenario" --data-dir "$work/data" --gallery "$work/gallery"
shopt -s nullglob
videos=("$work"/gallery/Videos/Lumora/Lumora_*.mp4)
pictures=("$work"/gallery/Pictures/Lumora/Lumora_*.png)
[ "${#videos[@]}" -eq 1 ] || { echo "expected one recording, found ${#videos[@]}"; exit 1; }
[ "${#pictures[@]}" -eq 1 ] || { echo "expected one screenshot, found ${#pictures[@]}"; exit 1; }
video="${videos[0]}"
codecs="$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$video" | sort | tr '\n' ' ')"
[ "$codecs" = "aac h264 " ] || { echo "streams: $codecs"; exit 1; }
size="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$video")"
[ "$size" = "360,640" ] || { echo "picture size: $size"; exit 1; }
duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")"
awk -v d="$duration" 'BEGIN { exit !(d > 4.5 && d < 5.6) }' || { echo "duration: $duration"; exit 1; }
volume="$(ffmpeg -hide_banner -nostats -i "$video" -map 0:a:0 -af volumedetect -f null - 2>&1 |
    sed -n 's/.*max_volume: \(-\?[0-9.]*\) dB.*/\1/p')"
awk -v v="$volume" 'BEGIN { exit !(v > -40) }' || { echo "max volume: $volume dB"; exit 1; }
shot="$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "${pictures[0]}")"
[ "$shot" = "360,640" ] || { echo "screenshot size: $shot"; exit 1; }
grep -q '"event":"recording_finished"' "$work/data/trace.jsonl"
echo "recording $duration s, max volume $volume dB; screenshot $shot"
