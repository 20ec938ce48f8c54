#!/usr/bin/env bash
# Builds everything from nothing (reusing the cache when present) and runs
# every test: the unit tests and the checks of the built bundles (a lilv host,
# lv2_validate, the VST3 layout and IDs, both formats inside Ardour, the Debian
# package), then the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the thread-safety run under
# ThreadSanitizer, then the state-restore fuzzer for a bounded time.
setup_args=(--test) # Ardour and lintian besides the build's packages
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fuzz_seconds="${Q6V_FUZZ_SECONDS:-60}"
sanitizer_dir="${Q6V_SANITIZER_BUILD_DIR:-$repo_root/build-fuzz}"
tsan_dir="${Q6V_TSAN_BUILD_DIR:-$repo_root/build-tsan}"

configure
echo "== building Q6V, tests and benchmarks in $build_dir"
cmake --build "$build_dir" --parallel "$jobs"

echo "== unit tests; the bundles in a lilv host, lv2_validate, in Ardour; the Debian package"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs"

echo "== soak: random automation, block sizes, rates and layouts"
"$build_dir/benchmarks/q6v_soak" --seconds "${Q6V_SOAK_SECONDS:-0.5}"

echo "== unit tests and fuzzer under AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
CC=clang CXX=clang++ cmake -S "$repo_root" -B "$sanitizer_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQ6V_JUCE_DIR="$juce_dir" -DQ6V_FUZZ=ON -DQ6V_BUILD_TESTS=ON -DQ6V_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$sanitizer_dir" --parallel "$jobs" --target q6v_tests q6v_state_fuzzer
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$sanitizer_dir/tests/q6v_tests" --gtest_brief=1

echo "== the processor under concurrent host threads, with ThreadSanitizer (clang)"
CC=clang CXX=clang++ cmake -S "$repo_root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQ6V_JUCE_DIR="$juce_dir" -DQ6V_TSAN=ON -DQ6V_BUILD_TESTS=OFF -DQ6V_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$tsan_dir" --parallel "$jobs" --target q6v_thread_safety
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" "$tsan_dir/tests/tsan/q6v_thread_safety" 3

# A fixed seed keeps this stage reproducible run to run; exploring further is
# a matter of a longer run or another Q6V_FUZZ_SEED.
echo "== fuzzing the state restore for ${fuzz_seconds}s (seed ${Q6V_FUZZ_SEED:-1})"
corpus="$sanitizer_dir/fuzz-corpus"
mkdir -p "$corpus"
fuzz_log="$sanitizer_dir/fuzz.log"
if ! "$sanitizer_dir/tests/fuzz/q6v_state_fuzzer" "$corpus" "$repo_root/tests/fuzz/corpus" \
  -dict="$repo_root/tests/fuzz/state.dict" -seed="${Q6V_FUZZ_SEED:-1}" -max_total_time="$fuzz_seconds" \
  -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$sanitizer_dir/" -print_final_stats=1 >"$fuzz_log" 2>&1; then
  grep -v '^#[0-9]' "$fuzz_log" | tail -n 80
  echo "fuzzing: FAILED; the input that failed is in $sanitizer_dir (crash-*, timeout-*, leak-*)"
  exit 1
fi
grep -E '^(Done|stat::)' "$fuzz_log"
echo "fuzzing: no crash, hang, leak or sanitizer report"
