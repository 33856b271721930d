#!/usr/bin/env bash
# The main job, end to end: capture a camera, reset it, replay the capture, capture
# again, and show that the camera holds the same objects as before: its own parameters
# are compared, object by object, references by what they point to.
#
# Without KESTRUNE_CAMERA it starts the bundled simulated camera with a realistic sample
# configuration (events with their actions, actions sending to two servers, events
# triggered by windows, index gaps, nested settings, two image sources). With KESTRUNE_CAMERA=HOST[:PORT] (and KESTRUNE_USER, KESTRUNE_PASSWORD)
# it works on that camera instead, and resets it on the way.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-$root/build}"

# KESTRUNE_DEMO_PREBUILT=1: the build folder is up to date (the test that runs the demo).
if [ -z "${KESTRUNE_DEMO_PREBUILT:-}" ]; then
    KESTRUNE_BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
fi

kestrune="$build/src/tools/kestrune/kestrune"
camera_bin="$build/src/tools/kestrune-camera/kestrune-camera"
work="$(mktemp -d)"
camera_pid=""
cleanup() {
    local pid
    for pid in $camera_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

camera="${KESTRUNE_CAMERA:-}"
user_args=()
if [ -z "$camera" ]; then
    # The backups taken before the resets go with the rest of the demo's files: nothing
    # stays behind in the user's folders. (With a real camera they stay, as the way back.)
    export KESTRUNE_BACKUP_DIR="$work/backups"
    echo "== Starting the simulated camera with $root/src/tools/kestrune-camera/samples/realistic-camera.json"
    export KESTRUNE_CAMERA_PASSWORD="demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
    "$camera_bin" --port 0 --auth digest --user operator --exit-after 600 \
        --state "$root/src/tools/kestrune-camera/samples/realistic-camera.json" >"$work/camera.out" 2>"$work/camera.err" &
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

# The camera's own parameters, as its parameter CGI lists them; the password goes to curl
# on its standard input, not on its command line.
list_camera() {
    local group
    for group in Image Motion EventServers Event; do
        if [ ${#user_args[@]} -gt 0 ]; then
            printf 'user = "%s:%s"\n' "${user_args[1]}" "${KESTRUNE_PASSWORD:-}" |
                curl -sS --fail --anyauth -K - "http://$camera/axis-cgi/admin/param.cgi?action=list&group=$group"
        else
            curl -sS --fail "http://$camera/axis-cgi/admin/param.cgi?action=list&group=$group"
        fi
        # A camera may leave the line break off its last line.
        echo
    done | tr -d '\r' | LC_ALL=C grep -av '^#' || true
}
objects() {
    LC_ALL=C awk -f "$root/scripts/camera-objects.awk" "$1" "$1" | LC_ALL=C sort
}
tokens() {
    grep -o '<[A-Za-z]* token="[A-Z][0-9]*"' "$1" | sed 's/.*token="\(.*\)"/\1/'
}

# The pictures and the report of the round trip go to a new folder of their own, kept.
out="${KESTRUNE_DEMO_OUT:-$build/demo}/$(date -u +%Y%m%dT%H%M%SZ)-$$"
mkdir -p "$out/backups"
# The backup folder's history: one backup run before the round trip, one after it.
git -c init.defaultBranch=main init --quiet "$out/backups"
export GIT_AUTHOR_NAME="kestrune demo" GIT_AUTHOR_EMAIL="demo@localhost.invalid"
export GIT_COMMITTER_NAME="$GIT_AUTHOR_NAME" GIT_COMMITTER_EMAIL="$GIT_AUTHOR_EMAIL"
if [ ${#user_args[@]} -gt 0 ]; then
    echo "demo $camera user=${user_args[1]}" >"$work/site.ini"
else
    echo "demo $camera" >"$work/site.ini"
fi

list_camera >"$work/before.txt"
run backup --inventory "$work/site.ini" --into "$out/backups" --quiet
run capture --camera "$camera" "${user_args[@]}" -o "$work/first.xml"
run reset --camera "$camera" "${user_args[@]}" --yes
run replay --camera "$camera" "${user_args[@]}" "$work/first.xml"
list_camera >"$work/after.txt"
run capture --camera "$camera" "${user_args[@]}" -o "$work/second.xml"

echo
echo "== The camera before the reset and after the replay, object by object"
echo "   (objects by name, references by the name of what they point to):"
objects "$work/before.txt" >"$work/before.objects"
objects "$work/after.txt" >"$work/after.objects"
if ! cmp -s "$work/before.objects" "$work/after.objects"; then
    echo "== Round trip FAILED: the camera differs:" >&2
    diff -u "$work/before.objects" "$work/after.objects" >&2 || true
    exit 1
fi
grep -E '^(Event "[^"]*" / action "[^"]*": Server|Event "[^"]*": Window) = ' "$work/after.objects" | sed 's/^/   /'
count="$(cut -d: -f1 "$work/after.objects" | sort -u | wc -l)"
echo "   same $count objects with the same $(wc -l <"$work/after.objects") parameters as before"
renumbered="$(paste -d' ' <(tokens "$work/first.xml") <(tokens "$work/second.xml") | awk '$1 != $2 { printf " %s->%s", $1, $2 }')"
echo "   tokens the camera numbered anew (it fills gaps):${renumbered:- none}"

# Onto a camera whose numbering has no gaps, the tokens come back as they were.
run reset --camera "$camera" "${user_args[@]}" --yes --quiet
run replay --camera "$camera" "${user_args[@]}" --quiet "$work/second.xml"
run capture --camera "$camera" "${user_args[@]}" --quiet -o "$work/third.xml"
echo
if cmp -s "$work/second.xml" "$work/third.xml"; then
    echo "== Round trip OK: the camera holds the same objects as before, and a second round trip"
    echo "   gives a capture identical to the one before it ($(wc -c <"$work/third.xml") bytes)."
else
    echo "== Round trip FAILED: the second round trip changed the capture:" >&2
    diff -u "$work/second.xml" "$work/third.xml" >&2 || true
    exit 1
fi

# What the round trip looks like: the windows of the first capture, what the round trip
# changed in them (nothing), and the report of the backup folder with both runs.
run show "$work/first.xml" --svg -o "$out/windows.svg"
run show "$work/third.xml" --svg --against "$work/first.xml" -o "$out/round-trip.svg"
run backup --inventory "$work/site.ini" --into "$out/backups" --quiet --report "$out/report"
echo
echo "== Pictures and report of the round trip, to open in a browser:"
echo "   the motion windows of the first capture:    file://$out/windows.svg"
echo "   what the round trip changed in the windows: file://$out/round-trip.svg"
echo "   the report of the backup folder:            file://$out/report/index.html"

# A second camera that behaves as real ones do (the simulated camera's real-like sample):
# names such as "Entrée" in ISO-8859-1, Digest without qop, names listed with "root.",
# the Image group's own settings, at most ten motion windows, no line break after the
# last line. The same round trip, compared object by object.
if [ -z "${KESTRUNE_CAMERA:-}" ]; then
    echo
    echo "== Starting a second simulated camera, one that behaves as real ones do:"
    echo "   $root/src/tools/kestrune-camera/samples/real-like-camera.json"
    "$camera_bin" --port 0 --user operator --exit-after 600 \
        --state "$root/src/tools/kestrune-camera/samples/real-like-camera.json" >"$work/camera2.out" 2>"$work/camera2.err" &
    second_pid=$!
    camera_pid="$camera_pid $second_pid"
    for _ in $(seq 100); do
        grep -q '^Listening on' "$work/camera2.out" 2>/dev/null && break
        sleep 0.1
    done
    camera="$(sed -n 's/^Listening on //p' "$work/camera2.out")"
    [ -n "$camera" ] || { echo "the second simulated camera did not start:" >&2; cat "$work/camera2.err" >&2; exit 1; }
    echo "   listening on $camera"
    list_camera >"$work/real-before.txt"
    run capture --camera "$camera" "${user_args[@]}" -o "$work/real-first.xml"
    run reset --camera "$camera" "${user_args[@]}" --yes --quiet
    run replay --camera "$camera" "${user_args[@]}" "$work/real-first.xml"
    list_camera >"$work/real-after.txt"
    objects "$work/real-before.txt" >"$work/real-before.objects"
    objects "$work/real-after.txt" >"$work/real-after.objects"
    echo
    if cmp -s "$work/real-before.objects" "$work/real-after.objects" && grep -q 'Entr.e' "$work/real-first.xml"; then
        echo "== Round trip OK on the real-like camera: the same $(cut -d: -f1 "$work/real-after.objects" | sort -u | wc -l) objects,"
        echo "   their names byte for byte in its ISO-8859-1, the file in UTF-8"
    else
        echo "== Round trip FAILED on the real-like camera: it differs:" >&2
        diff -u "$work/real-before.objects" "$work/real-after.objects" >&2 || true
        exit 1
    fi
fi
