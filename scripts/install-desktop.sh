#!/usr/bin/env bash
# Installs the viewer for the current user as the desktop's handler of lumora:// links: a desktop
# entry that hands each link to the running viewer (or starts one with it), registered as the
# default handler of the scheme.
#   bash scripts/install-desktop.sh [VIEWER]   VIEWER: the viewer to run (default: the release
#                                              build, made first when missing)
#   LUMORA_ARGS  further options for a viewer the link starts (e.g. "--tracker vision --camera
#                /dev/video0")
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
viewer="${1:-$root/build/release/app/lumora}"
if [ ! -x "$viewer" ]; then
    bash scripts/bootstrap.sh
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release --target lumora
fi
viewer="$(realpath "$viewer")"

# The desktop entry's Exec line quotes each argument; a quote or backslash inside one is escaped.
quote() {
    local text="$1"
    text="${text//\\/\\\\\\\\}"
    text="${text//\"/\\\\\"}"
    text="${text//\`/\\\\\`}"
    text="${text//\$/\\\\\$}"
    text="${text//%/%%}"
    printf '"%s"' "$text"
}
exec_line="$(quote "$viewer") --scenario $(quote "$root/scenarios/desktop.json")"
for arg in ${LUMORA_ARGS:-}; do
    exec_line+=" $(quote "$arg")"
done
exec_line+=" --link %u"

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
entry="$apps/lumora.desktop"
cat >"$entry.tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Lumora
Comment=Augmented-reality viewer for printed markers
Exec=$exec_line
Terminal=false
NoDisplay=false
Categories=Graphics;Viewer;
MimeType=x-scheme-handler/lumora;
ENTRY
mv "$entry.tmp" "$entry"
if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$apps" || true
fi
xdg-mime default lumora.desktop x-scheme-handler/lumora
echo "installed $entry; lumora:// links now open in $viewer"
echo "handler: $(xdg-mime query default x-scheme-handler/lumora)"
