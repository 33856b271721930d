#!/usr/bin/env bash
# Makes the pictures the README shows, into docs/pictures: the motion windows of the
# realistic sample (realistic-sample.svg), and the report site of a small backup folder
# with two runs and a camera that cannot be reached, as headless Chromium renders it
# (report-index.png, report-camera.png). Run it again after a change to either.
#
# Chromium: KESTRUNE_CHROMIUM, else chromium on the PATH (scripts/setup.sh installs it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-$root/build}"
if [ -z "${KESTRUNE_DEMO_PREBUILT:-}" ]; then
    KESTRUNE_BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
fi
kestrune="$build/src/tools/kestrune/kestrune"
camera_bin="$build/src/tools/kestrune-camera/kestrune-camera"
browser="${KESTRUNE_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
[ -n "$browser" ] || { echo "no Chromium found: install the package chromium or set KESTRUNE_CHROMIUM" >&2; exit 1; }
out="$root/docs/pictures"
mkdir -p "$out"

work="$(mktemp -d)"
camera_pid=""
cleanup() {
    if [ -n "$camera_pid" ]; then
        kill "$camera_pid" 2>/dev/null || true
        wait "$camera_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Everything the tool and git keep stays in the scratch folder.
export HOME="$work/home" KESTRUNE_BACKUP_DIR="$work/tool-backups" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
export GIT_AUTHOR_NAME="kestrune" GIT_AUTHOR_EMAIL="backup@localhost.invalid"
export GIT_COMMITTER_NAME="$GIT_AUTHOR_NAME" GIT_COMMITTER_EMAIL="$GIT_AUTHOR_EMAIL"
unset KESTRUNE_PASSWORD

"$camera_bin" --port 0 --exit-after 300 --state "$root/src/tools/kestrune-camera/samples/realistic-camera.json" \
    >"$work/camera.out" 2>"$work/camera.err" &
camera_pid=$!
for _ in $(seq 100); do
    grep -q '^Listening on' "$work/camera.out" 2>/dev/null && break
    sleep 0.1
done
camera="$(sed -n 's/^Listening on //p' "$work/camera.out")"
[ -n "$camera" ] || { echo "the simulated camera did not start:" >&2; cat "$work/camera.err" >&2; exit 1; }

"$kestrune" capture --camera "$camera" --quiet -o "$work/lobby.xml"
"$kestrune" show "$work/lobby.xml" --svg -o "$out/realistic-sample.svg"

# Two backup runs with a change between them: the front door's window moved, the
# gate's made wider. The entrance camera is a closed port: it fails both times.
mkdir "$work/backups"
git -c init.defaultBranch=main init --quiet "$work/backups"
printf 'lobby %s\nentrance 127.0.0.1:1\n' "$camera" >"$work/site.ini"
"$kestrune" backup --inventory "$work/site.ini" --into "$work/backups" --quiet || [ $? -eq 4 ]
awk '/<Motion token="M0">/ { door = 1 } /<\/Motion>/ { door = 0 }
     door && /name="Left"/ { sub(/>0</, ">1500<") } door && /name="Right"/ { sub(/>4000</, ">5500<") }
     /name="Right">3000</ { sub(/>3000</, ">4500<") } { print }' "$work/lobby.xml" >"$work/changed.xml"
"$kestrune" apply "$work/changed.xml" --camera "$camera" --quiet
"$kestrune" backup --inventory "$work/site.ini" --into "$work/backups" --quiet --report "$work/site" || [ $? -eq 4 ]

shoot() {
    local flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
        --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/browser")
    [ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
    "$browser" "${flags[@]}" --window-size="$2" --screenshot="$3" "file://$work/site/$1" >/dev/null 2>&1
    [ -s "$3" ] || { echo "Chromium wrote no $3" >&2; exit 1; }
}
shoot index.html 1000,620 "$out/report-index.png"
shoot camera-lobby.html 1000,2300 "$out/report-camera.png"
echo "written: $out/realistic-sample.svg $out/report-index.png $out/report-camera.png"
