#!/usr/bin/env bash
# The desktop entry install-desktop.sh writes, opened by Debian's plain xdg-open (no desktop
# environment: its generic opener) on an X server of the test's own: a lumora:// link reaches the
# viewer that runs, and starts one that opens it when none runs.
#   desktop_entry_test.sh VIEWER SOURCE_DIR
set -euo pipefail
viewer="$1"
source_dir="$2"
for tool in xvfb-run xdg-open xdg-mime; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work="$(mktemp -d)"
viewer_pid=""
cleanup() {
    if [ -n "$viewer_pid" ]; then
        kill "$viewer_pid" 2>/dev/null || true
        wait "$viewer_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A user with a home of the test's own, a folder with a space on the way to the viewer, and no
# desktop environment.
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/my viewer"
chmod 0700 "$XDG_RUNTIME_DIR"
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION \
    GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID BROWSER DISPLAY WAYLAND_DISPLAY
ln -s "$(realpath "$viewer")" "$work/my viewer/lumora"

LUMORA_ARGS="--headless --quiet --data-dir $work/started" \
    bash "$source_dir/scripts/install-desktop.sh" "$work/my viewer/lumora" >"$work/install.log"
[ "$(xdg-mime query default x-scheme-handler/lumora)" = "lumora.desktop" ]

open_link() {
    # xvfb-run gives xdg-open a display, so it asks the scheme's handler.
    xvfb-run -a -s "-screen 0 640x480x24" xdg-open "$1"
}
trace_has() {
    grep -q "\"event\":\"$2\"" "$1" && grep "\"event\":\"$2\"" "$1" | grep -q "$3"
}

# 1. A viewer runs: the link goes to it, and nothing else starts.
cat >"$work/wait.json" <<'STEPS'
[
  {"until": "link_received", "since": "start", "timeout": 120},
  {"until": "content_locked", "since": "start", "timeout": 60}
]
STEPS
"$viewer" --headless --quiet --data-dir "$work/running" --scenario "$work/wait.json" \
    --trace "$work/running.jsonl" >"$work/running.log" 2>&1 &
viewer_pid=$!
for _ in $(seq 1 600); do
    [ -S "$XDG_RUNTIME_DIR/lumora/link.sock" ] && break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/lumora/link.sock" ] || { echo "the viewer never listened"; exit 1; }
open_link "lumora://open?q=scanning/m=Offline/KIOSK01" >"$work/open1.log" 2>&1 || {
    echo "xdg-open failed:"; cat "$work/open1.log"; exit 1
}
grep -q "the running viewer took the link" "$work/open1.log"
wait "$viewer_pid"
viewer_pid=""
trace_has "$work/running.jsonl" link_received "KIOSK01"
trace_has "$work/running.jsonl" content_locked "."
[ ! -e "$work/started" ] || { echo "a second viewer started"; exit 1; }

# 2. None runs: the entry starts a viewer that opens the link and only that.
open_link "lumora://open?q=scanning/ROBOT01" >"$work/open2.log" 2>&1 || {
    echo "xdg-open failed:"; cat "$work/open2.log"; exit 1
}
trace_has "$work/started/trace.jsonl" link_received "ROBOT01"
trace_has "$work/started/trace.jsonl" content_locked "."
if grep -q '"event":"target_status"' "$work/started/trace.jsonl"; then
    echo "the link's viewer ran the sample road too"
    exit 1
fi
echo "desktop entry: links open through the plain xdg-open"
