#!/usr/bin/env bash
# Exploratory fuzzing: every target at once, each on several processes, at the lowest
# priority, from a random seed, continuing after a failure. Not part of the test
# command, which runs fixed seeds only. See README.md.
#
#   tests/libfuzzer/explore.sh BUILD_DIR [SECONDS [PROCESSES_PER_TARGET [TARGET...]]]
#
# BUILD_DIR is a fuzz build (-DKESTRUNE_BUILD_FUZZERS=ON). The working corpus and the
# failing inputs go to $KESTRUNE_FUZZ_WORK (default /tmp/kestrune-fuzz): <target>/ and
# artifacts/<target>/crash-*; each target's log is <target>.log there. KESTRUNE_FUZZ_SEED
# fixes the seed (default 0: a new one each run).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: explore.sh BUILD_DIR [SECONDS [PROCESSES_PER_TARGET [TARGET...]]]}"
seconds="${2:-3600}"
processes="${3:-2}"
shift $(($# < 3 ? $# : 3))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reply config request)
work="${KESTRUNE_FUZZ_WORK:-/tmp/kestrune-fuzz}"
# 0 lets libFuzzer pick a new seed each run; KESTRUNE_FUZZ_SEED repeats a run.
seed="${KESTRUNE_FUZZ_SEED:-0}"

pids=()
for target in "${targets[@]}"; do
    binary="$build/tests/libfuzzer/fuzz_$target"
    [ -x "$binary" ] || { echo "explore.sh: $binary not built" >&2; exit 2; }
    mkdir -p "$work/$target" "$work/artifacts/$target"
    seeds=("$here/corpus/$target")
    [ -d "$here/regressions/$target" ] && seeds+=("$here/regressions/$target")
    echo "fuzz_$target: $processes processes for $seconds s, log $work/$target.log"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        nice -n 19 "$binary" -fork="$processes" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -dict="$here/dict/$target.dict" -artifact_prefix="$work/artifacts/$target/" \
        "$work/$target" "${seeds[@]}" >"$work/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
for target in "${targets[@]}"; do
    found=$(find "$work/artifacts/$target" -type f | wc -l)
    echo "fuzz_$target: $found failing inputs in $work/artifacts/$target"
    [ "$found" -eq 0 ] || status=1
done
# The CPU time of every fuzzing process, for the record.
echo "CPU time (user, system) of the shell, then of all the fuzzing processes:"
times
exit $status
