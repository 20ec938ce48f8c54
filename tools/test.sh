#!/usr/bin/env bash
# Builds everything from nothing (reusing the cache when present) and runs
# every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure
echo "building Q6V, tests and benchmarks in $build_dir ..."
cmake --build "$build_dir" --parallel "$jobs"

echo "running unit tests ..."
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs"
