#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer in a build
# directory of its own and runs the tests there; any sanitizer report fails the test.
#
#   scripts/run-sanitized-tests.sh [BUILD_DIR] [CTEST_ARGS...]
#
# BUILD_DIR defaults to build-sanitize in the source tree. Further arguments go to ctest,
# e.g. "-R kestrune-config". KESTRUNE_JOBS sets build and test parallelism (default 8).
# KESTRUNE_SANITIZE_EXCLUDE is a ctest -E pattern of tests left out (default: none).
set -euo pipefail

scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$scripts_dir")
build_dir=${1:-$source_dir/build-sanitize}
[ $# -gt 0 ] && shift
jobs=${KESTRUNE_JOBS:-8}
suppressions=$scripts_dir/sanitize-suppressions

generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi

cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=Debug \
    -DKESTRUNE_SANITIZE=ON \
    -DKESTRUNE_BUILD_TESTS=ON \
    -DKESTRUNE_BUILD_FUZZERS=OFF
cmake --build "$build_dir" -j "$jobs"

# The options reach every process the tests start, the simulated camera too. Reports go to
# files, since a test may never show the error output of a process it started (the
# camera's leak report comes at its exit, after the test has stopped reading).
# halt_on_error: the first report ends the process, so its test fails as well. (GCC's
# combined runtime prints undefined-behaviour reports on the error output all the same;
# the build's -fno-sanitize-recover=undefined ends the process there too.)
logs=$build_dir/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$logs/asan:log_exe_name=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$suppressions/ubsan.supp:log_path=$logs/ubsan:log_exe_name=1"

exclude=${KESTRUNE_SANITIZE_EXCLUDE-}
status=0
# An empty selection is an error, not a pass.
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs" ${exclude:+-E "$exclude"} "$@" || status=$?

# A file holds either a report (a fault) or only the table of suppressions that were used.
reports=0
for log in "$logs"/*; do
    [ -e "$log" ] || continue
    if grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$log"; then
        reports=$((reports + 1))
        echo "=== sanitizer report: ${log##*/}"
    else
        echo "=== suppressions used: ${log##*/}"
    fi
    cat "$log"
done
if [ "$reports" -gt 0 ]; then
    echo "$reports process(es) reported a sanitizer fault" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
