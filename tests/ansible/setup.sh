# The set-up the playbook tests share, sourced after `set -euo pipefail`: the test's own
# folder, removed on exit with the simulated cameras; fail; start_cameras; and an
# Ansible that reads nothing of the user's. Sets here, root, work and, after
# start_cameras, ports.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if ! command -v ansible-playbook >/dev/null; then
    echo "ansible-playbook not found: scripts/setup.sh installs ansible-core" >&2
    exit 1
fi

work="$(mktemp -d)"
camera_pid=""
cleanup() {
    [ -z "$camera_pid" ] || kill "$camera_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# start_cameras CAMERA-BIN COUNT SECONDS PASSWORD: COUNT simulated cameras of one process on
# loopback, each with its own state from the sample and Digest login admin/PASSWORD, gone
# after SECONDS at the latest; their ports in ports, in order.
start_cameras() {
    local camera_bin="$1" count="$2" seconds="$3" password="$4"
    KESTRUNE_CAMERA_PASSWORD="$password" "$camera_bin" --cameras "$count" --port 0 --exit-after "$seconds" \
        --auth digest --user admin --state "$root/tests/data/camera-sample.json" \
        >"$work/camera.out" 2>"$work/camera.err" &
    camera_pid="$!"
    # Up to a minute: a loaded machine or a sanitizer build starts slowly.
    for _ in $(seq 600); do
        [ "$(grep -c '^Listening on ' "$work/camera.out")" -ge "$count" ] && break
        kill -0 "$camera_pid" 2>/dev/null || break
        sleep 0.1
    done
    mapfile -t ports < <(sed -n 's/^Listening on 127\.0\.0\.1:\([0-9]*\).*$/\1/p' "$work/camera.out")
    if [ "${#ports[@]}" -ne "$count" ]; then
        cat "$work/camera.err" >&2
        fail "the simulated cameras did not start (${#ports[@]} of $count)"
    fi
}

# Ansible reads nothing of the user's: its home, temporary folders and configuration are
# the test's, and the backups the tool takes before a change stay in the test's folder.
export HOME="$work/home"
export ANSIBLE_HOME="$work/home/.ansible"
export KESTRUNE_BACKUP_DIR="$work/home/kestrune-backups"
export ANSIBLE_LOCAL_TEMP="$work/tmp/local"
export ANSIBLE_REMOTE_TEMP="$work/tmp/remote"
export ANSIBLE_CONFIG="$work/ansible.cfg"
export ANSIBLE_COLLECTIONS_PATH="$root/ansible/collections"
export ANSIBLE_NOCOLOR=1
export ANSIBLE_RETRY_FILES_ENABLED=0
mkdir -p "$HOME" "$work/tmp"
: >"$ANSIBLE_CONFIG"
unset KESTRUNE_PASSWORD ANSIBLE_FORKS
