#!/usr/bin/env bash
# Installs the current build tree into a throw-away prefix and builds a host project
# against it twice, through the CMake package and through pkg-config, as a project
# outside this tree would. Also checks that the library exports only its API.
#
# usage: run-package-test.sh BUILD_DIR CONSUMER_SOURCE_DIR
# environment (set by tests/package/CMakeLists.txt): CMAKE_COMMAND, CMAKE_GENERATOR,
# CMAKE_MAKE_PROGRAM, CXX, NM, KESTRUNE_VERSION, KESTRUNE_CONSUMER_FLAGS (extra compiler
# and linker flags, such as the sanitizers of the build under test), KESTRUNE_CHECK_EXPORTS
# (0 skips the symbol check).
set -u

build=${1:?build directory}
consumer=${2:?consumer source directory}
cmake=${CMAKE_COMMAND:-cmake}
cxx=${CXX:-g++}
nm=${NM:-nm}
flags=${KESTRUNE_CONSUMER_FLAGS:-}
secret="consumer-secret"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# 1. Install. The prefix is only known now, which the package files must cope with.
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
pass "installed into a temporary prefix"

for f in lib/libkestrune.so lib/libkestrune.so.1 \
         lib/cmake/Kestrune/KestruneConfig.cmake lib/cmake/Kestrune/KestruneConfigVersion.cmake \
         lib/cmake/Kestrune/KestruneTargets.cmake lib/pkgconfig/kestrune.pc; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done

# The simulated camera is a component of its own, not installed by default.
if [ -x "$build/src/tools/kestrune-camera/kestrune-camera" ]; then
    if [ -e "$prefix/bin/kestrune-camera" ]; then
        fail "the simulated camera is installed by default"
    elif "$cmake" --install "$build" --prefix "$prefix" --component camera >>"$work/install.log" 2>&1 \
            && [ -x "$prefix/bin/kestrune-camera" ]; then
        pass "the simulated camera installs as the component 'camera'"
    else
        fail "cmake --install --component camera did not install kestrune-camera"
    fi
fi

# Exactly the public headers, under include/Kestrune/ and nowhere else: a private header in
# the package would become API by accident, and a generic name such as config.h must not
# stand on a consumer's include path.
stray=$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name Kestrune -printf '%f ' 2>/dev/null)
[ -z "$stray" ] || fail "installed beside include/Kestrune: $stray"
headers=$(find "$prefix/include/Kestrune" -mindepth 1 -printf '%f\n' 2>/dev/null | sort | tr '\n' ' ')
expected="camera.h config.h configuration.h difference.h httprequesthandler.h job.h kestrune.h kestrune_export.h kestrune_global.h kestrune_version.h kestrunetypes.h objectkinds.h planstep.h request.h secrets.h "
if [ "$headers" = "$expected" ]; then
    pass "public headers"
else
    fail "installed headers are '$headers', expected '$expected'"
fi

# The hosts in this tree (the tool, the examples) build on what the package offers: each
# include is a header of their own folder or an installed public header, never a private
# one of the library, and they link the library itself, not its internal test archive.
hosts_dir=$(cd "$consumer/../../.." && pwd)
for dir in "$hosts_dir/src/tools/kestrune" "$hosts_dir"/examples/*/; do
    dir=${dir%/}
    [ -d "$dir" ] || continue
    while IFS=: read -r file line; do
        name=$(printf '%s\n' "$line" | sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\([^">]*\)[">].*/\1/p')
        case $name in
            Kestrune/*)
                [ -e "$prefix/include/$name" ] || fail "${file#"$hosts_dir"/} includes $name, which is not installed" ;;
            *_p.h | */*)
                fail "${file#"$hosts_dir"/} includes $name: not a header of its own folder nor an installed one" ;;
            *.h)
                [ -e "$(dirname "$file")/$name" ] || fail "${file#"$hosts_dir"/} includes $name, which is not in its folder" ;;
        esac
    done < <(grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"|^[[:space:]]*#[[:space:]]*include[[:space:]]*<Kestrune/' "$dir"/*.cpp "$dir"/*.h 2>/dev/null)
    if grep -E 'kestrune_internal|kestrune_objects' "$dir/CMakeLists.txt" >/dev/null 2>&1; then
        fail "${dir#"$hosts_dir"/}/CMakeLists.txt links the library's internal objects"
    fi
done
[ "$failures" -eq 0 ] && pass "the tool and the examples include only installed headers and their own"

# The package must not point back into the build or source tree, which a user does not have.
# The consumer lives in tests/package/consumer of the source tree.
source_dir=$(cd "$consumer/../../.." && pwd)
if grep -rl -e "$build" -e "$source_dir" "$prefix/lib/cmake" "$prefix/lib/pkgconfig" >"$work/leaks" 2>/dev/null; then
    fail "package files name the build or source tree: $(tr '\n' ' ' <"$work/leaks")"
else
    pass "package files are free of build and source paths"
fi

# 2. Exported symbols: the Kestrune API only. Weak symbols (W, V, u) are instances of
# template or inline code from the standard and Qt headers, such as std::map behind QMap;
# they carry default visibility by the C++ rules (more of them in unoptimised builds), so
# they are listed, not failed. Any other symbol outside Kestrune::, such as the logging
# category, is the library's own code leaking out.
# Sanitizer builds add instrumentation symbols of their own, so they skip this part.
if [ "${KESTRUNE_CHECK_EXPORTS:-1}" = 0 ]; then
    echo "skip: exported symbols (instrumented build)"
else
    "$nm" -D --defined-only -C "$prefix/lib/libkestrune.so" | cut -d' ' -f2- >"$work/symbols"
    grep -q '^T Kestrune::Kestrune::getConfig()$' "$work/symbols" || fail "Kestrune::Kestrune::getConfig() is not exported"
    grep -q '^T Kestrune::Request::addEvent(' "$work/symbols" || fail "Kestrune::Request::addEvent() is not exported"
    api='^[A-Za-z] ((typeinfo|typeinfo name|vtable|VTT|construction vtable|(non-)?virtual thunk to) for )?Kestrune::'
    # The helpers behind the API (reply parsing, URL building, the loader, the private
    # classes) stay inside too.
    if grep -E 'Kestrune::(Reply|[A-Za-z]*Private|ObjectKind|Operation)|changeQuery|readObjects' "$work/symbols" >"$work/helpers"; then
        sed 's/^/FAIL: helper exported: /' "$work/helpers"
        failures=$((failures + 1))
    else
        pass "no helper exported"
    fi
    grep -Ev "$api" "$work/symbols" >"$work/other"
    grep -E '^[WVu] ' "$work/other" | sed 's/^/note: exported header instance: /'
    if grep -Ev '^[WVu] ' "$work/other" >"$work/leaked"; then
        sed 's/^/FAIL: exported outside the API: /' "$work/leaked"
        failures=$((failures + 1))
    else
        pass "exports: $(grep -cE "$api" "$work/symbols") Kestrune symbols, nothing else of the library's own"
    fi
fi

# The version file: a 1.x package satisfies requests for 1.x only (same major version).
cat >"$work/version-check.cmake" <<CHECK
set(CMAKE_SIZEOF_VOID_P 8)
set(PACKAGE_FIND_NAME Kestrune)
set(PACKAGE_FIND_VERSION \${WANT})
string(REGEX MATCH "^[0-9]+" PACKAGE_FIND_VERSION_MAJOR "\${WANT}")
include("$prefix/lib/cmake/Kestrune/KestruneConfigVersion.cmake")
message("\${PACKAGE_VERSION_COMPATIBLE}")
CHECK
for want in 1.0 0.9 2.0; do
    got=$("$cmake" -DWANT=$want -P "$work/version-check.cmake" 2>&1)
    case $want in
        1.*) expect=TRUE ;;
        *) expect=FALSE ;;
    esac
    if [ "$got" = "$expect" ]; then
        pass "package $KESTRUNE_VERSION for a request of $want: $got"
    else
        fail "package $KESTRUNE_VERSION for a request of $want answers '$got', expected $expect"
    fi
done

# Checks what a consumer printed for consumer/config.xml.
check_output() {
    local name=$1 out=$2
    local base="http://127.0.0.1:9/axis-cgi/admin/param.cgi?"
    local ok=1
    [ "$(sed -n 1p "$out")" = "pending 5" ] || { fail "$name: first line '$(sed -n 1p "$out")', expected 'pending 5'"; ok=0; }
    # The queue order of a replay: image, event servers, motion windows, events, actions.
    local i=2
    for group in 'group=Image\.' 'EventServers\.TCP\.' 'Motion\.M\.' 'Event\.E\.' 'Event\.E0\.Actions\.'; do
        local line
        line=$(sed -n ${i}p "$out")
        case $line in
            "$base"*) ;;
            *) fail "$name: line $i '$line' is no parameter CGI URL of 127.0.0.1:9"; ok=0 ;;
        esac
        echo "$line" | grep -q "$group" || { fail "$name: line $i '$line' lacks $group"; ok=0; }
        i=$((i + 1))
    done
    grep -q "^builder ${base}" "$out" || { fail "$name: no builder line"; ok=0; }
    grep -q '^document <Camera/>$' "$out" || { fail "$name: no empty document line"; ok=0; }
    if grep -q -e "$secret" -e operator "$out"; then
        fail "$name: credentials in the output"
        ok=0
    fi
    [ $ok = 1 ] && pass "$name: output"
}

# Runs a consumer and makes sure it loaded the installed library, not the build tree's.
run_consumer() {
    local name=$1 bin=$2
    local resolved
    resolved=$(LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ldd "$bin" | awk '/libkestrune/ {print $3}')
    case $resolved in
        "$prefix/lib/"*) ;;
        *) fail "$name: libkestrune resolves to '$resolved', not into the prefix" ;;
    esac
    LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" QT_QPA_PLATFORM=offscreen \
        "$bin" "$consumer/config.xml" >"$work/$name.out" 2>"$work/$name.err"
    local rc=$?
    if [ $rc -ne 0 ]; then
        fail "$name: exit code $rc"
        cat "$work/$name.err"
        return
    fi
    check_output "$name" "$work/$name.out"
}

# 3. A CMake consumer: find_package(Kestrune 1.0 CONFIG REQUIRED), Kestrune::kestrune.
generator=()
[ -n "${CMAKE_GENERATOR:-}" ] && generator=(-G "$CMAKE_GENERATOR")
[ -n "${CMAKE_MAKE_PROGRAM:-}" ] && generator+=(-DCMAKE_MAKE_PROGRAM="$CMAKE_MAKE_PROGRAM")
if "$cmake" -S "$consumer" -B "$work/cmake-consumer" "${generator[@]}" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
        >"$work/cmake-consumer.log" 2>&1 \
    && "$cmake" --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" 2>&1; then
    found=$(sed -n 's/^Kestrune_DIR:PATH=//p' "$work/cmake-consumer/CMakeCache.txt")
    [ "$found" = "$prefix/lib/cmake/Kestrune" ] || fail "CMake consumer found the package at '$found'"
    pass "CMake consumer built"
    run_consumer cmake-consumer "$work/cmake-consumer/kestrune-consumer"
else
    cat "$work/cmake-consumer.log"
    fail "CMake consumer did not build"
fi

# 4. A pkg-config consumer. Qt wants -fPIC (it is built with reduced relocations).
if ! command -v pkg-config >/dev/null; then
    fail "pkg-config is not installed (apt-get install pkg-config)"
else
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
    version=$(pkg-config --modversion kestrune 2>&1)
    if [ "$version" = "$KESTRUNE_VERSION" ]; then
        pass "pkg-config version $version"
    else
        fail "pkg-config --modversion kestrune: '$version', expected $KESTRUNE_VERSION"
    fi
    # Qt Xml is the library's own business: no public header needs it.
    if pkg-config --print-requires kestrune | grep -q Qt6Xml; then
        fail "pkg-config requires Qt6Xml of consumers: $(pkg-config --print-requires kestrune | tr '\n' ' ')"
    else
        pass "pkg-config requires no Qt6Xml"
    fi
    # $flags and $(pkg-config ...) are split into words on purpose.
    # shellcheck disable=SC2046,SC2086
    if "$cxx" -std=c++17 -fPIC $flags "$consumer/main.cpp" -o "$work/pkgconfig-consumer" \
            $(pkg-config --cflags --libs kestrune) >"$work/pkgconfig-consumer.log" 2>&1; then
        pass "pkg-config consumer built"
        run_consumer pkgconfig-consumer "$work/pkgconfig-consumer"
    else
        cat "$work/pkgconfig-consumer.log"
        fail "pkg-config consumer did not build"
    fi
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all package checks passed"
