#!/usr/bin/env bash
# A link handed to a running viewer from another process, as the desktop's scheme handler does
# it: the first viewer waits in its main state, `lumora --link` hands it the link over the
# viewer's socket and ends at once, and the first viewer opens the marker locked to the screen.
# Then the shipped QR scenario, from synthetic camera pixels.
set -euo pipefail
viewer="$1"
qr_scenario="$2"
dialog_scenario="${3:-}"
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

# A link call with a socket in a folder others can enter is refused before anything starts.
mkdir -m 755 "$work/open"
status=0
"$viewer" --link "lumora://open?q=scanning/KIOSK01" --link-socket "$work/open/link.sock" \
    --data-dir "$work/refused" 2>"$work/refused.err" || status=$?
[ "$status" -eq 2 ] || { echo "unsafe socket folder: exit $status"; exit 1; }
grep -q "not a private folder" "$work/refused.err"
[ ! -e "$work/refused" ] || { echo "a viewer started for a refused socket"; exit 1; }

if [ -n "$dialog_scenario" ]; then
    # A long code's dialog, closed by a tap outside it, then again after the QR screen reopens;
    # then a script address, confirmed and refused.
    "$viewer" --headless --quiet --tracker vision --camera synthetic --seconds 120 \
        --scenario "$dialog_scenario" --data-dir "$work/dialog" \
        --link-socket "$work/run/dialog/link.sock"
    shown="$(grep '"event":"dialog_shown"' "$work/dialog/trace.jsonl" | grep -c 'Detect QR code')"
    [ "$shown" -eq 4 ] || { echo "the QR dialog showed $shown times"; exit 1; }
    grep -q '"event":"page_refused".*"url":"javascript:' "$work/dialog/trace.jsonl"
    if grep -q '"event":"page_opened"' "$work/dialog/trace.jsonl"; then
        echo "a refused page was traced as opened"
        exit 1
    fi
    [ -s "$work/dialog/qr_dialog_long.png" ] && [ -s "$work/dialog/qr_dialog_read_again.png" ]
fi
echo "link taken by the running viewer; QR scenario locked the robot; QR dialog read again"
