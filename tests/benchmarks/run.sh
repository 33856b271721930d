#!/usr/bin/env bash
# Builds the benchmark in Release mode into build-bench/ (or $KESTRUNE_BENCH_BUILD_DIR),
# runs the full benchmark and writes tests/benchmarks/results/latest.json and latest.md,
# then the fleet runs (fleet.*) and the faithful paths (faithful.*).
# Extra arguments go to kestrune-bench, such as --quick or --rows replay-10000.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KESTRUNE_BENCH_BUILD_DIR:-$root/build-bench}"
results="$root/tests/benchmarks/results"
jobs="$(nproc 2>/dev/null || echo 2)"
# The project builds with at most eight jobs.
if [ "$jobs" -gt 8 ]; then jobs=8; fi

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTRUNE_BUILD_BENCHMARKS=ON -DKESTRUNE_BUILD_TOOLS=ON \
    -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target kestrune-bench kestrune-camera kestrune-cli kestrune-bench-fleet kestrune-bench-faithful

mkdir -p "$results"
"$build/tests/benchmarks/kestrune-bench" --json "$results/latest.json" --markdown "$results/latest.md" "$@"
echo "Wrote $results/latest.json and $results/latest.md"
if [ "$#" -eq 0 ] || [ "$*" = "--quick" ]; then
    "$build/tests/benchmarks/kestrune-bench-fleet" --json "$results/fleet.json" --markdown "$results/fleet.md" "$@"
    echo "Wrote $results/fleet.json and $results/fleet.md"
    "$build/tests/benchmarks/kestrune-bench-faithful" --json "$results/faithful.json" --markdown "$results/faithful.md" "$@"
    echo "Wrote $results/faithful.json and $results/faithful.md"
fi
