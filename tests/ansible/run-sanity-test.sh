#!/usr/bin/env bash
# ansible-test sanity on the collection, with the tests that run without downloads, and
# the module's documentation held to the options its code takes. ansible-test writes into the
# collection and under HOME, so both are temporary copies.
# Usage: run-sanity-test.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if ! command -v ansible-test >/dev/null; then
    echo "ansible-test not found: scripts/setup.sh installs ansible-core" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
cp -r "$root/ansible/collections/ansible_collections" "$work/"

# The others (validate-modules, import, pylint, pep8, yamllint, ansible-doc,
# runtime-metadata) install their tools with pip first, which needs the network.
offline=(action-plugin-docs changelog compile empty-init future-import-boilerplate ignores
         line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems
         no-dict-iterkeys no-dict-itervalues no-get-exception no-illegal-filenames
         no-main-display no-smart-quotes no-unicode-literals replace-urlopen shebang
         symlinks use-argspec-type-path use-compat-six)
tests=()
for test in "${offline[@]}"; do
    tests+=(--test "$test")
done

python_version="$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
cd "$work/ansible_collections/kestrune/camera"
HOME="$work/home" ansible-test sanity --python "$python_version" --color no "${tests[@]}"

for module in plugins/modules/*.py; do
    python3 "$here/check-module-docs.py" "$module"
done
