#!/usr/bin/env bash
# Runs playbook.yml with ansible-playbook over four simulated cameras on loopback: three
# with the right password, one with a wrong one, which has to fail alone.
# Usage: run-playbook-test.sh KESTRUNE KESTRUNE-CAMERA
set -euo pipefail

kestrune="$1"
camera_bin="$2"
source "$(dirname "$0")/setup.sh"

password='Ans1ble%camera pass'
start_cameras "$camera_bin" 4 240 "$password"
export ANSIBLE_LOG_PATH="$work/ansible.log"
export ANSIBLE_FORKS=4
mkdir -p "$work/backups"

cat >"$work/hosts.ini" <<INVENTORY
[cameras]
cam1 camera_address=127.0.0.1:${ports[0]} camera_password="$password"
cam2 camera_address=127.0.0.1:${ports[1]} camera_password="$password"
cam3 camera_address=127.0.0.1:${ports[2]} camera_password="$password"
cam-bad camera_address=127.0.0.1:${ports[3]} camera_password="not the password"

[cameras:vars]
ansible_connection=local
ansible_python_interpreter={{ ansible_playbook_python }}
INVENTORY

# The module's documentation is YAML that ansible-doc has to read.
ansible-doc kestrune.camera.camera_config >"$work/doc.txt" 2>&1 || { cat "$work/doc.txt" >&2; fail "ansible-doc"; }

# The example playbook stays one that Ansible reads.
ansible-playbook --syntax-check -i "$root/ansible/examples/cameras.ini" "$root/ansible/examples/backup.yml" >"$work/syntax.txt" 2>&1 \
    || { cat "$work/syntax.txt" >&2; fail "the example playbook"; }

has_apply=false
if "$kestrune" help apply >/dev/null 2>&1; then
    has_apply=true
fi

status=0
(cd "$work" && ansible-playbook -v -i hosts.ini "$here/playbook.yml" \
    -e "kestrune=$kestrune backups=$work/backups has_apply=$has_apply sample=$root/tests/data/apply-sample.xml") \
    >"$work/output.txt" 2>&1 || status=$?
cat "$work/output.txt"

# 2: some hosts failed.
[ "$status" -eq 2 ] || fail "ansible-playbook ended with status $status, expected 2 (one host failed)"
for host in cam1 cam2 cam3; do
    grep -Eq "^$host +: ok=[0-9]+ +changed=[1-9][0-9]* +unreachable=0 +failed=0 " "$work/output.txt" \
        || fail "$host did not finish without failure"
done
grep -Eq "^cam-bad +: ok=0 +changed=0 +unreachable=0 +failed=1 " "$work/output.txt" || fail "cam-bad did not fail alone"
grep -q "kestrune capture failed on 127.0.0.1:${ports[3]}: login refused" "$work/output.txt" || fail "cam-bad's failure lacks the tool's message"
[ -s "$work/backups/cam1.xml" ] && [ ! -e "$work/backups/cam-bad.xml" ] || fail "backup files"
# The module's backup before the reset is one of the tool's own: rollback finds it and
# puts the emptied camera back as it holds it.
before=("$work/backups/cam1-before/127.0.0.1_${ports[0]}-"*.xml)
[ "${#before[@]}" -eq 1 ] && [ -s "${before[0]}" ] || fail "the module's backup is not named as the tool's: $(ls "$work/backups/cam1-before")"
KESTRUNE_PASSWORD="$password" KESTRUNE_BACKUP_DIR="$work/backups/cam1-before" \
    "$kestrune" rollback --camera "127.0.0.1:${ports[0]}" --user admin --yes >"$work/rollback.txt" 2>&1 \
    || { cat "$work/rollback.txt" >&2; fail "rollback from the module's backup"; }
grep -qF "newest backup of 127.0.0.1:${ports[0]}: ${before[0]}" "$work/rollback.txt" || { cat "$work/rollback.txt" >&2; fail "rollback took another file"; }
KESTRUNE_PASSWORD="$password" "$kestrune" diff "${before[0]}" --camera "127.0.0.1:${ports[0]}" --user admin -q \
    || fail "the camera does not hold the module's backup after the rollback"
for secret in "$password" "not the password" "Ans1ble%25camera"; do
    if grep -qF "$secret" "$work/output.txt" "$ANSIBLE_LOG_PATH"; then
        fail "a password shows in the output or the log"
    fi
done
echo "ansible playbook test passed"
