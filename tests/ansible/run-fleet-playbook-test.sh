#!/usr/bin/env bash
# Runs the example fleet.yml with ansible-playbook over 50 simulated cameras of one camera
# process, ten at a time, each camera's task delegated to its site's runner (two runners,
# local connections). Each camera has a file of its own; a first run changes every camera,
# a second changes none, and each camera then holds its own file object by object.
# Usage: run-fleet-playbook-test.sh KESTRUNE KESTRUNE-CAMERA
set -euo pipefail

kestrune="$1"
camera_bin="$2"
count=50
source "$(dirname "$0")/setup.sh"

password='Fleet%camera pass'
start_cameras "$camera_bin" "$count" 560 "$password"
mkdir -p "$work/wanted"

# The example's own inventory stays one that Ansible reads with the playbook.
ansible-playbook --syntax-check -i "$root/ansible/examples/sites.ini" "$root/ansible/examples/fleet.yml" \
    >"$work/syntax.txt" 2>&1 || { cat "$work/syntax.txt" >&2; fail "the example fleet playbook or its inventory"; }

# Each camera's own wanted state: a window and a server of its own, and every other camera
# without one of the file's windows.
names=()
for i in $(seq "$count"); do
    name="$(printf 'cam%02d' "$i")"
    names+=("$name")
    sed -e "s|<Parameter name=\"Name\">a=b</Parameter>|<Parameter name=\"Name\">gate of $name</Parameter>|" \
        -e "s|<Parameter name=\"Port\">8000</Parameter>|<Parameter name=\"Port\">$((8000 + i))</Parameter>|" \
        "$root/tests/data/apply-sample.xml" >"$work/wanted/$name.xml"
    if [ $((i % 2)) -eq 1 ]; then
        awk '/<Motion token="M12">/ { skip = 1 } !skip { print } skip && /<\/Motion>/ { skip = 0 }' \
            "$work/wanted/$name.xml" >"$work/wanted/$name.tmp" && mv "$work/wanted/$name.tmp" "$work/wanted/$name.xml"
    fi
done
grep -q 'gate of cam07' "$work/wanted/cam07.xml" && ! grep -q 'M12' "$work/wanted/cam07.xml" \
    && grep -q 'M12' "$work/wanted/cam08.xml" || fail "the wanted files"

# Two sites, each its runner: the cameras have no connection of their own, so every task
# that reaches one has to run on its runner.
{
    echo "[runners]"
    echo "runner-a"
    echo "runner-b"
    echo "[runners:vars]"
    echo "ansible_connection=local"
    echo "ansible_python_interpreter={{ ansible_playbook_python }}"
    for site in a b; do
        echo "[site_$site]"
        for i in $(seq "$count"); do
            if { [ "$site" = a ] && [ "$i" -le $((count / 2)) ]; } || { [ "$site" = b ] && [ "$i" -gt $((count / 2)) ]; }; then
                echo "${names[$((i - 1))]} camera_address=127.0.0.1:${ports[$((i - 1))]}"
            fi
        done
        echo "[site_$site:vars]"
        echo "site_runner=runner-$site"
        echo "backup_dir=$work/runner-$site/backups"
    done
    echo "[cameras:children]"
    echo "site_a"
    echo "site_b"
    echo "[cameras:vars]"
    echo "camera_user=admin"
    echo "wanted_dir=$work/wanted"
} >"$work/hosts.ini"

run() {
    # $1 the run, then ansible-playbook's further options
    local status=0 name="$1"
    shift
    (cd "$work" && KESTRUNE_PASSWORD="$password" ansible-playbook -f 10 -i hosts.ini "$root/ansible/examples/fleet.yml" \
        -e "kestrune=$kestrune" "$@") >"$work/$name.txt" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$work/$name.txt"; fail "the $name run ended with status $status"; }
}

recap() {
    # $1 the run, $2 the changed count every camera has to show
    for name in "${names[@]}"; do
        grep -Eq "^$name +: ok=1 +changed=$2 +unreachable=0 +failed=0 +skipped=0 " "$work/$1.txt" \
            || { cat "$work/$1.txt"; fail "$name in the $1 run: not ok=1 changed=$2"; }
    done
    # The runners only run tasks for the cameras; they are no play's hosts.
    if grep -Eq "^runner-" "$work/$1.txt"; then
        fail "a runner has a recap line in the $1 run"
    fi
}

# Every camera starts as the sample and differs from its file.
for name in cam01 cam02; do
    KESTRUNE_PASSWORD="$password" "$kestrune" diff "$work/wanted/$name.xml" --user admin -q \
        --camera "127.0.0.1:${ports[$((10#${name#cam} - 1))]}" && fail "$name holds its file before the run"
done

# Check mode plans a change for every camera and sends none.
run check --check
recap check 1
for name in cam01 cam50; do
    KESTRUNE_PASSWORD="$password" "$kestrune" diff "$work/wanted/$name.xml" --user admin -q \
        --camera "127.0.0.1:${ports[$((10#${name#cam} - 1))]}" && fail "$name holds its file after the check"
done
[ ! -e "$work/runner-a/backups" ] && [ ! -e "$work/runner-b/backups" ] || fail "the check took backups"

run first
recap first 1
run second
recap second 0

for i in $(seq "$count"); do
    name="${names[$((i - 1))]}"
    address="127.0.0.1:${ports[$((i - 1))]}"
    # Each camera holds its own file, object by object, and not its neighbour's.
    status=0
    KESTRUNE_PASSWORD="$password" "$kestrune" diff "$work/wanted/$name.xml" --camera "$address" --user admin \
        >"$work/diff-$name.txt" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$work/diff-$name.txt" >&2; fail "$name does not hold its file"; }
    other="${names[$((i % count))]}"
    status=0
    KESTRUNE_PASSWORD="$password" "$kestrune" diff "$work/wanted/$other.xml" --camera "$address" --user admin -q || status=$?
    [ "$status" -eq 1 ] || fail "$name holds $other's file too (diff status $status)"
    # One backup of the camera as it was, taken on its site's runner before the first run's change.
    site=a
    [ "$i" -le $((count / 2)) ] || site=b
    backups=("$work/runner-$site/backups/$name/"*.xml)
    [ "${#backups[@]}" -eq 1 ] && [ -s "${backups[0]}" ] || fail "$name: backups ${backups[*]}"
    [ "$i" -gt 1 ] || first_backup="${backups[0]}"
    "$kestrune" diff "$first_backup" "${backups[0]}" -q || fail "$name's backup is not the camera as every camera was"
    "$kestrune" diff "${backups[0]}" "$work/wanted/$name.xml" -q && fail "$name's backup is its wanted file"
done
[ "$(ls "$work/runner-a/backups" | wc -l)" -eq $((count / 2)) ] && [ "$(ls "$work/runner-b/backups" | wc -l)" -eq $((count / 2)) ] \
    || fail "a runner holds another site's backups"
# One runner per site, each pushing its site's backups to one repository on a branch of its own.
git init -q --bare "$work/backups.git"
for site in a b; do
    {
        echo "[cameras]"
        sed -n "/^\[site_$site\]$/,/^\[/p" "$work/hosts.ini" | grep "^cam"
        echo "[cameras:vars]"
        echo "camera_user=admin"
    } >"$work/site-$site.ini"
    repo="$work/runner-$site/repo"
    git clone -q "$work/backups.git" "$repo" 2>/dev/null
    git -C "$repo" checkout -q -b "site-$site"
    git -C "$repo" config user.email "runner-$site@localhost"
    git -C "$repo" config user.name "runner $site"
    status=0
    KESTRUNE_PASSWORD="$password" "$kestrune" backup --inventory "$work/site-$site.ini" --into "$repo" --jobs 8 --push \
        >"$work/push-$site.txt" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$work/push-$site.txt" >&2; fail "site $site's backup and push ended with status $status"; }
done
for site in a b; do
    git -C "$work/backups.git" ls-tree --name-only "site-$site" | grep '\.xml$' >"$work/pushed-$site.txt"
done
[ "$(cat "$work/pushed-a.txt")" = "$(printf 'cam%02d.xml\n' $(seq 1 $((count / 2))))" ] \
    && [ "$(cat "$work/pushed-b.txt")" = "$(printf 'cam%02d.xml\n' $(seq $((count / 2 + 1)) "$count"))" ] \
    || fail "the repository's site branches: $(cat "$work/pushed-a.txt" "$work/pushed-b.txt" | tr '\n' ' ')"
for name in cam07 cam42; do
    site=a
    [ "${name#cam}" -le $((count / 2)) ] || site=b
    git -C "$work/backups.git" show "site-$site:$name.xml" >"$work/pushed-$name.xml"
    "$kestrune" diff "$work/pushed-$name.xml" "$work/wanted/$name.xml" -q || fail "$name's pushed backup is not its camera"
done

if grep -qF "$password" "$work/check.txt" "$work/first.txt" "$work/second.txt" "$work/push-a.txt" "$work/push-b.txt"; then
    fail "the password shows in the output"
fi
echo "ansible fleet playbook test passed"
