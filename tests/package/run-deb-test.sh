#!/usr/bin/env bash
# Builds the Debian packages of this build tree (cpack -G DEB), checks their names,
# contents and dependencies, unpacks them into a fresh root and runs the tool from
# there: no system path leads to it, so it starts only through its relative run path.
# Also installs the tool into a non-system prefix with cmake --install and runs it.
#
# usage: run-deb-test.sh BUILD_DIR
# environment (set by tests/package/CMakeLists.txt): CMAKE_COMMAND, CPACK_COMMAND,
# KESTRUNE_VERSION.
set -u

build=${1:?build directory}
cmake=${CMAKE_COMMAND:-cmake}
cpack=${CPACK_COMMAND:-cpack}
version=${KESTRUNE_VERSION:?}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for program in dpkg-deb dpkg-shlibdeps; do
    if ! command -v $program >/dev/null; then
        echo "FAIL: $program is not installed (apt-get install dpkg-dev); scripts/setup.sh installs it"
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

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
holds kestrune /usr/bin/kestrune /usr/share/man/man1/kestrune\.1 \
    /usr/share/bash-completion/completions/kestrune /usr/share/zsh/site-functions/_kestrune
holds kestrune-camera /usr/bin/kestrune-camera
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
    got=$(MANPATH=$root/usr/share/man man -w kestrune 2>&1)
    [ "$got" = "$root/usr/share/man/man1/kestrune.1" ] && pass "man -w kestrune: $got" \
        || fail "man -w kestrune answered '$got'"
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

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all Debian package checks passed"
