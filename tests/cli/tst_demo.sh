#!/usr/bin/env bash
# The demo runs to its end and leaves nothing behind: its home, state and temporary
# folders are the test's own, and must be as empty afterwards as before.
set -euo pipefail
root="$1"
build="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home" "$scratch/tmp" "$scratch/out"
env -u KESTRUNE_CAMERA -u KESTRUNE_BACKUP_DIR -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u KESTRUNE_KNOWN_CAMERAS \
    HOME="$scratch/home" TMPDIR="$scratch/tmp" KESTRUNE_BUILD_DIR="$build" KESTRUNE_DEMO_PREBUILT=1 KESTRUNE_DEMO_OUT="$scratch/out" \
    "$root/scripts/demo.sh" >"$scratch/demo.out" 2>&1 || { cat "$scratch/demo.out"; echo "the demo failed" >&2; exit 1; }
grep -q '^== Round trip OK' "$scratch/demo.out" || { cat "$scratch/demo.out"; exit 1; }
# And on the second camera, the one that behaves as real ones do.
grep -q '^== Round trip OK on the real-like camera' "$scratch/demo.out" || { cat "$scratch/demo.out"; exit 1; }
# It ends with the pictures and the report of its round trip, where it says they are.
for name in windows.svg round-trip.svg report/index.html; do
    grep -q "file://$scratch/out/.*/$name\$" "$scratch/demo.out" || { cat "$scratch/demo.out"; echo "no $name named" >&2; exit 1; }
    [ -s "$(echo "$scratch"/out/*/"$name")" ] || { echo "no $name written" >&2; exit 1; }
done
[ -s "$(echo "$scratch"/out/*/report/camera-demo.html)" ] || { echo "no page of the camera" >&2; exit 1; }
grep -q 'class="window unchanged"' "$scratch"/out/*/round-trip.svg || { echo "the round trip changed windows" >&2; exit 1; }
[ "$(git -C "$(echo "$scratch"/out/*/backups)" rev-list --count HEAD)" -ge 1 ] || { echo "no backup committed" >&2; exit 1; }
left="$(find "$scratch/home" "$scratch/tmp" -mindepth 1)"
if [ -n "$left" ]; then
    echo "the demo left behind:" >&2
    echo "$left" >&2
    exit 1
fi
echo "the demo ran and left nothing behind"
