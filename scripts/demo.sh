#!/usr/bin/env bash
# The main job, end to end: capture a camera, reset it, replay the capture, capture
# again, and show that the configuration round-tripped.
#
# Without KESTRUNE_CAMERA it starts the bundled simulated camera with a sample
# configuration. With KESTRUNE_CAMERA=HOST[:PORT] (and KESTRUNE_USER, KESTRUNE_PASSWORD)
# it works on that camera instead, and resets it on the way.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-$root/build}"

KESTRUNE_BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null

kestrune="$build/src/tools/kestrune/kestrune"
camera_bin="$build/src/tools/kestrune-camera/kestrune-camera"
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

camera="${KESTRUNE_CAMERA:-}"
user_args=()
if [ -z "$camera" ]; then
    echo "== Starting the simulated camera with $root/src/tools/kestrune-camera/samples/demo-camera.json"
    export KESTRUNE_CAMERA_PASSWORD="demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
    "$camera_bin" --port 0 --auth digest --user operator --exit-after 600 \
        --state "$root/src/tools/kestrune-camera/samples/demo-camera.json" >"$work/camera.out" 2>"$work/camera.err" &
    camera_pid=$!
    for _ in $(seq 100); do
        grep -q '^Listening on' "$work/camera.out" 2>/dev/null && break
        sleep 0.1
    done
    camera="$(sed -n 's/^Listening on //p' "$work/camera.out")"
    [ -n "$camera" ] || { echo "the simulated camera did not start:" >&2; cat "$work/camera.err" >&2; exit 1; }
    echo "   listening on $camera"
    user_args=(--user operator)
    export KESTRUNE_PASSWORD="$KESTRUNE_CAMERA_PASSWORD"
elif [ -n "${KESTRUNE_USER:-}" ]; then
    user_args=(--user "$KESTRUNE_USER")
fi

run() {
    echo
    echo "\$ kestrune $*"
    "$kestrune" "$@"
}

run capture --camera "$camera" "${user_args[@]}" -o "$work/first.xml"
run reset --camera "$camera" "${user_args[@]}" --yes
run capture --camera "$camera" "${user_args[@]}" -o "$work/after-reset.xml"
run replay --camera "$camera" "${user_args[@]}" "$work/first.xml"
run capture --camera "$camera" "${user_args[@]}" -o "$work/second.xml"

echo
echo "== The first capture:"
cat "$work/first.xml"
echo
if cmp -s "$work/first.xml" "$work/second.xml"; then
    echo "== Round trip OK: the capture after reset and replay is identical to the first ($(wc -c <"$work/first.xml") bytes)."
else
    echo "== Round trip FAILED: the captures differ:" >&2
    diff -u "$work/first.xml" "$work/second.xml" >&2 || true
    exit 1
fi
