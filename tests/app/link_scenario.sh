#!/usr/bin/env bash
# A link handed to a running viewer from another process, as the desktop's scheme handler does
# it: the first viewer waits in its main state, `lumora --link` hands it the link over the
# viewer's socket and ends at once, and the first viewer opens the marker locked to the screen.
# Then the shipped QR scenario, from synthetic camera pixels.
set -euo pipefail
viewer="$1"
qr_scenario="$2"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
socket="$work/run/lumora/link.sock"
cat >"$work/wait.json" <<'JSON'
[
  {"until": "state_started", "state": "MainState", "timeout": 30},
  {"until": "content_locked", "marker": "Billboard", "timeout": 60},
  {"quit": true}
]
JSON
"$viewer" --headless --size 360x640 --audio none --quiet --seconds 120 \
    --scenario "$work/wait.json" --data-dir "$work/data" --link-socket "$socket" &
pid=$!
for _ in $(seq 1 300); do
    [ -S "$socket" ] && break
    sleep 0.1
done
[ -S "$socket" ] || { echo "the viewer never listened at $socket"; exit 1; }
perms="$(stat -c %a "$socket") $(stat -c %a "$(dirname "$socket")")"
[ "$perms" = "600 700" ] || { echo "socket and folder modes: $perms"; exit 1; }
"$viewer" --link "lumora://open?q=scanning/m=Online/billboard" --link-socket "$socket"
wait "$pid"
pid=""
grep -q '"event":"link_received"' "$work/data/trace.jsonl"
grep -q '"marker":"billboard","offline":false' "$work/data/trace.jsonl"

"$viewer" --headless --quiet --tracker vision --camera synthetic --seconds 120 \
    --scenario "$qr_scenario" --data-dir "$work/qr" --link-socket "$work/run/qr/link.sock"
grep -q '"event":"content_locked".*"marker":"Robot"' "$work/qr/trace.jsonl"
echo "link taken by the running viewer; QR scenario locked the robot"
