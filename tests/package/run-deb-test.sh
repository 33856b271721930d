#!/usr/bin/env bash
# Builds the Debian packages of this build tree (cpack -G DEB), checks their names,
# contents and dependencies, unpacks them into a fresh root and runs the tool from
# there: no system path leads to it, so it starts only through its relative run path.
# Also installs the tool into a non-system prefix with cmake --install and runs it.
#
# Then runs the nightly backup as its systemd unit and its cron example would, with the
# installed settings file, against a simulated camera and a local upstream repository.
#
# usage: run-deb-test.sh BUILD_DIR TEST_DATA_DIR
# environment (set by tests/package/CMakeLists.txt): CMAKE_COMMAND, CPACK_COMMAND,
# KESTRUNE_VERSION.
set -u

build=${1:?build directory}
data=${2:?test data directory}
cmake=${CMAKE_COMMAND:-cmake}
cpack=${CPACK_COMMAND:-cpack}
version=${KESTRUNE_VERSION:?}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for need in dpkg-deb:dpkg-dev dpkg-shlibdeps:dpkg-dev file:file lintian:lintian deb-systemd-helper:init-system-helpers python3:python3; do
    if ! command -v "${need%%:*}" >/dev/null; then
        echo "FAIL: ${need%%:*} is not installed (apt-get install ${need#*:}); scripts/setup.sh installs it"
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-deb.XXXXXX")
camera_pid=
holder_pid=
trap '[ -n "$camera_pid" ] && kill "$camera_pid" 2>/dev/null; [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null; rm -rf "$work"' EXIT

# 1. The packages, written into the test's folder rather than the build tree.
if ! (cd "$build" && "$cpack" -G DEB -B "$work/packages") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
arch=$(dpkg --print-architecture)
declare -A deb
for name in libkestrune1 libkestrune-dev kestrune kestrune-camera; do
    deb[$name]=$work/packages/${name}_${version}_${arch}.deb
    [ -f "${deb[$name]}" ] || fail "no package $name: $(cd "$work/packages" && echo *.deb)"
done
[ $failures = 0 ] || exit 1
pass "cpack -G DEB wrote libkestrune1, libkestrune-dev, kestrune and kestrune-camera"

# What each package holds (paths under /usr).
contents() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed 's|^\./|/|'; }
holds() { # package path-pattern...
    local name=$1 pattern
    shift
    for pattern in "$@"; do
        contents "${deb[$name]}" | grep -qE "^${pattern}$" || fail "$name lacks $pattern"
    done
}
holds libkestrune1 '/usr/lib/(.*/)?libkestrune\.so\.1' '/usr/lib/(.*/)?libkestrune\.so\.1\.0\.0'
holds libkestrune-dev '/usr/lib/(.*/)?libkestrune\.so' '/usr/include/Kestrune/kestrune\.h' \
    '/usr/lib/(.*/)?cmake/Kestrune/KestruneConfig\.cmake' '/usr/lib/(.*/)?pkgconfig/kestrune\.pc'
holds kestrune /usr/bin/kestrune /usr/share/man/man1/kestrune\.1\.gz /usr/share/man/man5/kestrune-format\.5\.gz \
    /usr/share/bash-completion/completions/kestrune /usr/share/zsh/site-functions/_kestrune \
    /usr/lib/systemd/system/kestrune-backup\.service /usr/lib/systemd/system/kestrune-backup\.timer \
    /etc/kestrune/backup\.conf /usr/share/doc/kestrune/examples/kestrune-backup\.cron /usr/share/doc/kestrune/README\.md
# An upgrade keeps the administrator's settings.
conffiles=$(dpkg-deb --ctrl-tarfile "${deb[kestrune]}" | tar -xO ./conffiles 2>/dev/null)
[ "$conffiles" = /etc/kestrune/backup.conf ] || fail "kestrune's conffiles are '$conffiles'"
grep -q "^ExecStart=/usr/bin/kestrune backup " <(dpkg-deb --fsys-tarfile "${deb[kestrune]}" \
    | tar -xO ./usr/lib/systemd/system/kestrune-backup.service) || fail "the packaged unit does not run /usr/bin/kestrune"
holds kestrune-camera /usr/bin/kestrune-camera /usr/share/man/man1/kestrune-camera\.1\.gz /usr/share/doc/kestrune-camera/README\.md
# Debian's habits: a machine-readable copyright file and a changelog of this version in
# every package, compressed manual pages, no debug symbols in the binaries.
for name in "${!deb[@]}"; do
    holds "$name" "/usr/share/doc/$name/copyright" "/usr/share/doc/$name/changelog\.gz"
    dpkg-deb --fsys-tarfile "${deb[$name]}" | tar -xO "./usr/share/doc/$name/copyright" 2>/dev/null \
        | head -1 | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        || fail "$name: the copyright file is not in the machine-readable format"
    entry=$(dpkg-deb --fsys-tarfile "${deb[$name]}" | tar -xO "./usr/share/doc/$name/changelog.gz" 2>/dev/null | gzip -dc | head -1)
    [ "${entry%%;*}" = "kestrune ($version) unstable" ] || fail "$name: the changelog's last entry is '$entry', not $version"
    contents "${deb[$name]}" | grep -E '^/usr/share/man/.*[^/]$' | grep -vE '\.gz$' | sed "s|^|$name: uncompressed manual page |" >"$work/pages"
    [ -s "$work/pages" ] && fail "$(cat "$work/pages")"
done
mkdir "$work/binaries"
for name in libkestrune1 kestrune kestrune-camera; do
    dpkg-deb -x "${deb[$name]}" "$work/binaries/$name"
done
for binary in "$work"/binaries/*/usr/bin/* "$work"/binaries/*/usr/lib/*libkestrune.so.* "$work"/binaries/*/usr/lib/*/libkestrune.so.*; do
    [ -f "$binary" ] && [ ! -L "$binary" ] || continue
    case $(file -b "$binary") in
        *", stripped"*) ;;
        *) fail "${binary#"$work"/binaries/} is not stripped: $(file -b "$binary")" ;;
    esac
done
[ $failures = 0 ] && pass "copyright files, changelogs of $version, compressed manual pages, stripped binaries"
# The library's shlibs file and its ldconfig trigger.
shlibs=$(dpkg-deb --ctrl-tarfile "${deb[libkestrune1]}" | tar -xO ./shlibs 2>/dev/null)
[ "$shlibs" = "libkestrune 1 libkestrune1 (>= $version)" ] || fail "libkestrune1's shlibs file is '$shlibs'"
triggers=$(dpkg-deb --ctrl-tarfile "${deb[libkestrune1]}" | tar -xO ./triggers 2>/dev/null)
[ "$triggers" = "activate-noawait ldconfig" ] || fail "libkestrune1's triggers are '$triggers'"
# No file in two packages, which dpkg would refuse to install.
for name in "${!deb[@]}"; do contents "${deb[$name]}" | grep -v '/$'; done | sort | uniq -d >"$work/twice"
[ -s "$work/twice" ] && fail "in two packages: $(tr '\n' ' ' <"$work/twice")"
contents "${deb[libkestrune1]}" | grep -qE '/include/|\.so$' && fail "libkestrune1 holds development files"
[ $failures = 0 ] && pass "each package holds its own files"

# Dependencies: Debian's Qt packages, and the library of the same version.
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
needs() { # package pattern what
    depends "$1" | tr ',' '\n' | grep -qE "^ *$2" || fail "$1 does not depend on $3: '$(depends "$1")'"
}
needs libkestrune1 'libqt6core6' "Qt Core"
needs libkestrune1 'libqt6network6' "Qt Network"
needs libkestrune1 'libqt6xml6' "Qt Xml"
needs kestrune "libkestrune1 \(= $version" "libkestrune1 $version"
needs kestrune 'libqt6core6' "Qt Core"
needs libkestrune-dev "libkestrune1 \(= $version" "libkestrune1 $version"
needs libkestrune-dev 'qt6-base-dev' "Qt's development files"
needs kestrune-camera 'libqt6network6' "Qt Network"
depends kestrune-camera | grep -q libkestrune && fail "kestrune-camera depends on the library it does not use"
[ $failures = 0 ] && pass "dependencies: $(depends kestrune)"

# 2. A fresh root with the packages in it: dpkg installs them there, with its checks of
# files and dependencies between them; Qt is not in that root, so its absence is let
# through. They are unpacked only: configuring them would run ldconfig for the machine,
# outside the root. Where dpkg cannot work on a root of its own, the files are extracted.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
force=--force-depends
[ "$(id -u)" -ne 0 ] && force=$force,not-root
# A machine's own dpkg settings may leave out manual pages (path-exclude): not here.
if dpkg --root="$root" --log=/dev/null $force --path-include='*' --unpack "${deb[@]}" >"$work/dpkg.log" 2>&1; then
    installed=$(dpkg --root="$root" -l | awk '/^[a-z]U/ {print $2}' | sort | tr '\n' ' ')
    [ "$installed" = "kestrune kestrune-camera libkestrune-dev libkestrune1 " ] \
        && pass "dpkg --root unpacked $installed" || fail "dpkg --root unpacked '$installed'"
else
    echo "skip: dpkg cannot install into a root of its own here ($(tail -1 "$work/dpkg.log")); extracting instead"
    for name in "${!deb[@]}"; do
        dpkg-deb -x "${deb[$name]}" "$root" || fail "dpkg-deb -x $name"
    done
fi
tool=$root/usr/bin/kestrune
# The run path names the library's folder relative to the program.
runpath=$(readelf -d "$tool" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case $runpath in
    '$ORIGIN/../lib'*) pass "run path '$runpath'" ;;
    *) fail "the tool's run path is '$runpath', not relative to the program" ;;
esac
resolved=$(env -u LD_LIBRARY_PATH ldd "$tool" | awk '/libkestrune/ {print $3}')
resolved=$(realpath -m "$resolved")
case $resolved in
    "$root/usr/lib/"*) pass "the unpacked tool loads the unpacked library" ;;
    *) fail "the unpacked tool loads libkestrune from '$resolved'" ;;
esac
got=$(env -u LD_LIBRARY_PATH "$tool" --version 2>&1)
[ "$got" = "kestrune $version" ] && pass "kestrune --version: $got" || fail "kestrune --version printed '$got'"
got=$(env -u LD_LIBRARY_PATH "$root/usr/bin/kestrune-camera" --help 2>&1 | head -1)
[ -n "$got" ] && pass "kestrune-camera starts" || fail "the unpacked kestrune-camera does not start"

if command -v man >/dev/null; then
    for page in 1:kestrune 1:kestrune-camera 5:kestrune-format; do
        section=${page%%:*} name=${page#*:}
        got=$(MANPATH=$root/usr/share/man man -w "$section" "$name" 2>&1)
        [ "$got" = "$root/usr/share/man/man$section/$name.$section.gz" ] && pass "man -w $section $name: $got" \
            || fail "man -w $section $name answered '$got'"
        MANWIDTH=80 man --warnings -E UTF-8 -l "$got" >"$work/page.txt" 2>"$work/page.err" \
            || fail "man -l $got failed: $(cat "$work/page.err")"
        [ -s "$work/page.err" ] && fail "$name($section) renders with warnings: $(head -5 "$work/page.err")"
        for heading in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
            [ "$section" = 5 ] && [ "$heading" = SYNOPSIS ] && continue
            grep -q "^$heading" "$work/page.txt" || fail "no $heading in $name($section)"
        done
        if [ "$name" = kestrune ]; then
            for heading in OPTIONS "EXIT STATUS" ENVIRONMENT FILES INVENTORY SETTINGS "SCHEDULED BACKUPS" EXAMPLES; do
                grep -q "^$heading" "$work/page.txt" || fail "no $heading in kestrune(1)"
            done
        fi
    done
else
    fail "man is not installed (apt-get install man-db); scripts/setup.sh installs it"
fi

completion=$root/usr/share/bash-completion/completions/kestrune
got=$(bash -c 'source "$1" && complete -p kestrune' bash "$completion" 2>&1)
[ "$got" = "complete -o filenames -F _kestrune kestrune" ] && pass "the bash completion loads: $got" \
    || fail "sourcing the bash completion gave '$got'"
if command -v zsh >/dev/null; then
    zsh -n "$root/usr/share/zsh/site-functions/_kestrune" && pass "the zsh completion parses" \
        || fail "zsh -n _kestrune"
else
    echo "skip: zsh is not installed, its completion is not parsed (apt-get install zsh)"
fi

# The timer through the maintainer scripts, as dpkg runs them for a root of its own
# (DPKG_ROOT): not enabled by an installation; once the administrator enabled it, kept
# over an upgrade; stopped and masked by a removal; no link or state left by a purge.
units=$work/units-root
dpkg-deb -x "${deb[kestrune]}" "$units"
mkdir "$work/scripts"
dpkg-deb -e "${deb[kestrune]}" "$work/scripts"
script() { # name arguments...
    local name=$1
    shift
    env DPKG_ROOT="$units" DPKG_MAINTSCRIPT_PACKAGE=kestrune DPKG_MAINTSCRIPT_NAME="$name" \
        sh "$work/scripts/$name" "$@" >>"$work/scripts.log" 2>&1 || fail "$name $* failed: $(cat "$work/scripts.log")"
}
links() { find "$units/etc/systemd" -type l -printf '%P -> %l\n' 2>/dev/null | sort; }
wanted='timers.target.wants/kestrune-backup.timer -> /usr/lib/systemd/system/kestrune-backup.timer'
script postinst configure ""
[ -z "$(links)" ] || fail "the installation enabled something: $(links)"
if command -v systemctl >/dev/null; then
    systemctl --root="$units" enable kestrune-backup.timer >>"$work/scripts.log" 2>&1
else
    env DPKG_ROOT="$units" DPKG_MAINTSCRIPT_PACKAGE=kestrune deb-systemd-helper enable kestrune-backup.timer
fi
[ "$(links)" = "system/$wanted" ] || fail "enabling the timer made '$(links)'"
script postinst configure "$version"
[ "$(links)" = "system/$wanted" ] || fail "an upgrade left '$(links)' of the enabled timer"
script prerm remove
rm "$units"/usr/lib/systemd/system/kestrune-backup.*
script postrm remove
links | grep -qx 'system/kestrune-backup.timer -> /dev/null' || fail "the removal did not mask the timer: $(links)"
script postrm purge
left=$(links; find "$units/var/lib/systemd" -name '*kestrune*' 2>/dev/null)
[ -z "$left" ] && pass "the timer: not enabled by the installation, kept enabled over an upgrade, no link left by a purge" \
    || fail "the purge left: $left"

# lintian over the packages. Known and accepted: cpack's own postinst and postrm call
# ldconfig (the trigger does it too), and a build not configured with the prefix /usr
# puts kestrune.pc under lib/ instead of the multiarch folder.
lintian --tag-display-limit 0 "${deb[@]}" >"$work/lintian.log" 2>&1
accepted='^W: libkestrune1: maintscript-calls-ldconfig \[post(inst|rm)\]$'
accepted+='|^W: libkestrune-dev: pkg-config-unavailable-for-cross-compilation \[usr/lib/pkgconfig/kestrune\.pc\]$'
grep -E '^[EW]: ' "$work/lintian.log" | grep -vE "$accepted" >"$work/lintian.findings"
if [ -s "$work/lintian.findings" ]; then
    fail "lintian: $(cat "$work/lintian.findings")"
else
    pass "lintian: nothing beyond the known ($(grep -cE "$accepted" "$work/lintian.log") accepted)"
fi

# 3. Any prefix: the tool and its library installed elsewhere, then moved.
prefix=$work/opt/kestrune
for component in library tool; do
    "$cmake" --install "$build" --prefix "$prefix" --component $component >>"$work/install.log" 2>&1 \
        || fail "cmake --install --component $component"
done
mv "$work/opt" "$work/moved"
got=$(env -u LD_LIBRARY_PATH "$work/moved/kestrune/bin/kestrune" --version 2>&1)
[ "$got" = "kestrune $version" ] && pass "installed into a prefix and moved, the tool starts" \
    || fail "the tool moved with its prefix printed '$got'"

# 4. The nightly backup, installed with the tool: its unit files pass systemd's check,
# and the unit's command and the cron example's, with the settings file as installed
# (its values pointed into this test's folder), back up a camera and push the commit.
site=$work/site
for component in library tool camera; do
    "$cmake" --install "$build" --prefix "$site" --component $component >>"$work/install.log" 2>&1 \
        || fail "cmake --install --prefix $site --component $component"
done
unit=$site/lib/systemd/system/kestrune-backup.service
settings=$site/etc/kestrune/backup.conf
cron=$site/share/doc/kestrune/examples/kestrune-backup.cron
for f in "$unit" "$site/lib/systemd/system/kestrune-backup.timer" "$settings" "$cron"; do
    [ -f "$f" ] || fail "not installed: $f"
done
grep -qx "EnvironmentFile=$settings" "$unit" || fail "the unit does not read $settings"
if command -v systemd-analyze >/dev/null; then
    # Its Documentation= is looked up with man.
    if MANPATH=$site/share/man systemd-analyze verify "$unit" "${unit%.service}.timer" >"$work/verify.log" 2>&1 \
            && ! [ -s "$work/verify.log" ]; then
        pass "systemd-analyze verify: the service and the timer"
    else
        fail "systemd-analyze verify: $(cat "$work/verify.log")"
    fi
else
    echo "skip: systemd-analyze is not installed, the unit files are not verified (apt-get install systemd)"
fi

export HOME=$work/home GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=$work/gitconfig
mkdir -p "$HOME"
printf '[user]\n\tname = Backup Test\n\temail = backup@test.invalid\n[init]\n\tdefaultBranch = main\n' >"$GIT_CONFIG_GLOBAL"
umask 077
printf 'camera password\n' >"$work/password"
"$site/bin/kestrune-camera" --bind 127.0.0.1 --port 0 --exit-after 120 --state "$data/camera-sample.json" \
    --auth digest --user operator --password-file "$work/password" >"$work/camera.out" 2>&1 &
camera_pid=$!
address=
for _ in $(seq 1 600); do
    address=$(grep -oE '127\.0\.0\.1:[0-9]+' "$work/camera.out" | head -1)
    [ -n "$address" ] && break
    sleep 0.1
done
[ -n "$address" ] || fail "the simulated camera did not start: $(cat "$work/camera.out")"
# The unreachable camera: a loopback port held bound and never listened on while the
# test runs, so nothing can answer there. The holder ends when this script closes its
# input, or after ten minutes.
coproc holder {
    exec python3 -c 'import signal, socket, sys
signal.alarm(600)
held = socket.socket()
held.bind(("127.0.0.1", 0))
print(held.getsockname()[1], flush=True)
sys.stdin.read()'
}
holder_pid=$holder_PID
gone_port=
read -r -t 60 gone_port <&"${holder[0]}" || fail "no loopback port could be held"
printf 'lobby %s\ngone 127.0.0.1:%s\n' "$address" "$gone_port" >"$work/cameras.ini"
git init -q --bare "$work/upstream.git"
git init -q "$work/backups" && git -C "$work/backups" remote add origin "$work/upstream.git"

# The installed settings, each value replaced by the test's own.
cp "$settings" "$work/backup.conf"
for setting in "KESTRUNE_INVENTORY=$work/cameras.ini" "KESTRUNE_BACKUP_FOLDER=$work/backups" \
        "KESTRUNE_PASSWORD_FILE=$work/password" "KESTRUNE_USER=operator" 'KESTRUNE_BACKUP_OPTIONS="--push --jobs 2"'; do
    grep -q "^${setting%%=*}=" "$work/backup.conf" || fail "the settings file has no ${setting%%=*}"
    sed -i "s|^${setting%%=*}=.*|$setting|" "$work/backup.conf"
done

# The unit's command line as systemd expands it: ${NAME} one word, $NAME split at spaces.
command_line=$(sed -n 's/^ExecStart=//p' "$unit")
(
    set -a
    . "$work/backup.conf"
    eval "set -- $command_line"
    exec "$@"
) >"$work/unit.out" 2>&1
status=$?
[ $status = 4 ] || fail "the unit's command ended with $status, expected 4 (one camera unreachable): $(cat "$work/unit.out")"
message=$(git -C "$work/backups" log -1 --format=%B 2>&1)
case $message in
    "Backup: 1 of 2 cameras changed: lobby"*"Not captured (1 of 2):"*"gone: camera unreachable"*) pass "the unit's run committed, naming the camera it could not capture" ;;
    *) fail "the unit's run committed '$message'" ;;
esac
[ "$(git -C "$work/upstream.git" rev-parse main 2>&1)" = "$(git -C "$work/backups" rev-parse HEAD)" ] \
    && pass "the unit's run pushed the commit to the upstream" || fail "the upstream does not hold the commit: $(cat "$work/unit.out")"

# The cron example's command, with its settings file the test's.
printf 'lobby %s\n' "$address" >"$work/cameras.ini"
sed 's/^KESTRUNE_BACKUP_FOLDER=.*/&-cron/' "$work/backup.conf" >"$work/backup-cron.conf"
git init -q "$work/backups-cron"
cron_command=$(grep -E '^[0-9]' "$cron" | cut -d' ' -f7- | sed "s|$settings|$work/backup-cron.conf|")
sh -c "$cron_command" >"$work/cron.out" 2>&1
status=$?
# --push without a remote: committed, not pushed.
[ $status = 8 ] || fail "the cron command ended with $status, expected 8 (no upstream): $(cat "$work/cron.out")"
git -C "$work/backups-cron" log -1 --format=%s 2>/dev/null | grep -q '^Backup: 1 of 1 camera changed: lobby' \
    && pass "the cron example's command backed up" || fail "the cron command committed nothing: $(cat "$work/cron.out")"
[ "$(stat -c %a "$work/backups-cron/lobby.xml")" = 600 ] || fail "the cron run's file is not readable by its owner only"
kill "$camera_pid" 2>/dev/null
wait "$camera_pid" 2>/dev/null
camera_pid=

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all Debian package checks passed"
