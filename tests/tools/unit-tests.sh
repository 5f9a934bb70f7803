#!/usr/bin/env bash
# Runs the unit-test program in one GoogleTest shard per core at once, each
# through run32.sh; fails when any shard fails (each prints its own failures).
#   tests/tools/unit-tests.sh PROGRAM [GTEST-ARGUMENT...]
set -uo pipefail
shards=$(nproc) status=0 pids=()
for ((index = 0; index < shards; ++index)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index ASAN_OPTIONS=detect_leaks=0 "${0%/*}/run32.sh" "$@" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
