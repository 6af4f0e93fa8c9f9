#!/usr/bin/env bash
# The viewer in a window, on an X server of its own (xvfb-run), as a person runs it: a failed
# scenario step ends the run with status 3 and closes the window, --seconds ends a window's run
# too, and a video of the print given as the camera loops by default and, with
# --camera-end stop, ends saying so on the status line and in the trace.
set -euo pipefail
viewer="$1"
poster="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The window's GL driver is a loaded module whose allocations the leak checker cannot name once
# it is unloaded; leaks are the in-process tests' business, exit statuses this one's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# A 2-second video of the poster coming closer, from the packaged target picture.
ffmpeg -loglevel error -f lavfi -i "color=c=0x6a5a48:s=640x480:d=2:r=30" -loop 1 -i "$poster" \
    -filter_complex "[1]scale=w='trunc((220+t*60)/2)*2':h=-2:eval=frame[p];[0][p]overlay=x='(W-w)/2':y='(H-h)/2':shortest=1,format=yuv420p" \
    -c:v libx264 -t 2 "$work/poster_move.mp4"

run() { # name, expected status, limit in seconds, viewer arguments...
    local name="$1" expected="$2" limit="$3"
    shift 3
    local status=0
    timeout "$limit" xvfb-run -a -s "-screen 0 800x1000x24" \
        "$viewer" --audio none --quiet --window 360x640 --data-dir "$work/$name" "$@" \
        >"$work/$name.out" 2>&1 || status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "$name: exit status $status, expected $expected"
        cat "$work/$name.out"
        exit 1
    fi
    grep -q "Renderer: SDL window" "$work/$name/lumora.log" ||
        { echo "$name: no window was opened"; exit 1; }
}
events() { grep -c "\"event\":\"$2\"" "$work/$1/trace.jsonl" || true; }

cat >"$work/fail.json" <<'JSON'
[{"until": "state_started", "state": "MainState", "timeout": 30}, {"press": "NoSuchButton"}]
JSON
run failed_step 3 60 --scenario "$work/fail.json"
grep -q 'no active object or caption "NoSuchButton"' "$work/failed_step.out"

cat >"$work/long.json" <<'JSON'
[{"until": "state_started", "state": "MainState", "timeout": 30}, {"wait": 600}]
JSON
run time_limit 3 60 --scenario "$work/long.json" --seconds 4
grep -q "the run reached its time limit at step 2" "$work/time_limit.out"

cat >"$work/watch.json" <<'JSON'
[{"until": "state_started", "state": "MainState", "timeout": 30}, {"wait": 5},
 {"screenshot": "looping.png"}]
JSON
run loops 0 60 --tracker vision --camera "$work/poster_move.mp4" --scenario "$work/watch.json" \
    --seconds 7
[ "$(events loops camera_ended)" -eq 0 ] || { echo "the looping file camera ended"; exit 1; }
[ "$(events loops target_status)" -ge 1 ] || { echo "the poster was never found"; exit 1; }

cat >"$work/end.json" <<'JSON'
[{"until": "camera_ended", "timeout": 30}, {"wait": 0.5}, {"screenshot": "ended.png"}]
JSON
run stops 0 60 --tracker vision --camera "$work/poster_move.mp4" --camera-end stop \
    --scenario "$work/end.json" --seconds 8
[ "$(events stops camera_ended)" -eq 1 ] || { echo "camera_ended not traced once"; exit 1; }
[ -s "$work/stops/ended.png" ] || { echo "no picture of the ended camera"; exit 1; }
echo "window runs: failed step and time limit exit 3; a file camera loops, or stops and says so"
