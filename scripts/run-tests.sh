#!/usr/bin/env bash
# Runs every test: the suite, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and fuzz runs with a fixed seed. Installs what it needs first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

# Every test's output goes to a JUnit file as well; the rows skipped are listed at the
# end, also when a step failed (the exit status stays that of the run).
results=("$root/build/test-results.xml" "$root/build-sanitize/test-results.xml")
rm -f "${results[@]}"
junit=(--test-output-size-passed 100000000 --test-output-size-failed 100000000 --output-junit)
trap 'status=$?; "$root/scripts/list-skips.sh" "${results[@]}" || true; exit "$status"' EXIT

"$root/scripts/setup.sh"

echo "== Build and test"
KESTRUNE_BUILD_DIR="$root/build" "$root/scripts/build.sh" -DKESTRUNE_BUILD_BENCHMARKS=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 900 "${junit[@]}" "${results[0]}")

if [ -x "$root/scripts/run-sanitized-tests.sh" ]; then
    echo "== The suite again under sanitizers"
    "$root/scripts/run-sanitized-tests.sh" "$root/build-sanitize" "${junit[@]}" "${results[1]}"
fi

if [ -f "$root/tests/libfuzzer/CMakeLists.txt" ]; then
    echo "== Fuzz runs over the corpus and the regressions, fixed seed"
    cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        -DKESTRUNE_BUILD_FUZZERS=ON -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_TOOLS=OFF -DKESTRUNE_BUILD_CAMERA=OFF \
        -DKESTRUNE_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$root/build-fuzz" -j "$jobs"
    (cd "$root/build-fuzz" && ctest --output-on-failure -R kestrune-fuzz- -j "$jobs")
fi
