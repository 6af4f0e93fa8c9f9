#!/usr/bin/env bash
# Installs the viewer for the current user as the desktop's handler of lumora:// links: a small
# program that hands each link to the running viewer (or starts one with it), and a desktop
# entry for it registered as the default handler of the scheme.
#   bash scripts/install-desktop.sh [VIEWER]   VIEWER: the viewer to run (default: the release
#                                              build, made first when missing)
#   LUMORA_ARGS  further options for a viewer the link starts (e.g. "--tracker vision --camera
#                /dev/video0"), split at spaces
#
# The entry's Exec line is one plain path and %u: the generic xdg-open (no desktop environment)
# splits that line at spaces and knows no quoting, so the viewer's path and options, which may
# hold anything, live in the program the line names, quoted for the shell.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
viewer="${1:-$root/build/release/app/lumora}"
if [ ! -x "$viewer" ]; then
    bash scripts/bootstrap.sh
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release --target lumora
fi
viewer="$(realpath -s "$viewer")"

data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
opener="$data/lumora/open-link"
case "$opener" in
/*) ;;
*)
    echo "install-desktop: $opener is not an absolute path (set HOME or XDG_DATA_HOME)" >&2
    exit 2
    ;;
esac
if [[ ! "$opener" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
    echo "install-desktop: $opener holds characters a desktop entry cannot pass to every" \
        "opener (spaces, quotes, ...); set XDG_DATA_HOME to a plain path" >&2
    exit 2
fi

# One word for the shell, whatever it holds: single quotes, a quote inside one closed around
# an escaped quote.
shell_word() {
    local text="$1"
    printf "'%s'" "${text//\'/\'\\\'\'}"
}
command_line="exec $(shell_word "$viewer")"
for arg in ${LUMORA_ARGS:-}; do
    command_line+=" $(shell_word "$arg")"
done
command_line+=' "--link=$1"'

mkdir -p "$apps" "$(dirname "$opener")"
cat >"$opener.tmp" <<PROGRAM
#!/bin/sh
# Written by install-desktop.sh: opens a lumora:// link in the running viewer, or starts one.
if [ \$# -ne 1 ]; then
    echo "usage: \$0 LINK" >&2
    exit 2
fi
$command_line
PROGRAM
chmod 0755 "$opener.tmp"
mv "$opener.tmp" "$opener"

entry="$apps/lumora.desktop"
cat >"$entry.tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Lumora
Comment=Augmented-reality viewer for printed markers
Exec=$opener %u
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
