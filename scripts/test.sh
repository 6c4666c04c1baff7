#!/usr/bin/env bash
# Installs what is missing, builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs every test through CTest. Then builds
# the fuzz targets and runs each for a bounded time (K7_FUZZ_SECONDS, 45 by default; 0 skips them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"
build="$root/build/ci"
export QT_QPA_PLATFORM=offscreen

# clang compiles the tests about three times faster than g++ here, mostly because it loads the
# precompiled Qt headers lazily. Line tables only (-g1): the sanitizers' reports still name file
# and line, and the objects are smaller to write and to link.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DK7_SANITIZE=ON \
  -DK7_WARNINGS_AS_ERRORS=ON >/dev/null

# The tests that run the programs against the simulated dispenser in real time (tests/CMakeLists.txt
# lists them; CTest knows them by the label "realtime", one test a case) take minutes and use
# little CPU. They are built first and run side by side while the rest of the build goes on, at a
# lower priority, beside them.
cmake --build "$build" -j "$jobs" --target k7_realtime_tests
(cd "$build" && ctest --output-on-failure -j "$jobs" -L realtime) >"$build/slow-tests.log" 2>&1 &
slow_pid=$!
slow_passed=true
build_passed=true
nice -n 10 cmake --build "$build" -j "$jobs" || build_passed=false
if ! $build_passed; then
  wait "$slow_pid" || true
  exit 1
fi

# The fuzz targets build in a folder of their own while the other tests run, at a lower priority.
fuzz_seconds="${K7_FUZZ_SECONDS:-45}"
fuzz_build="$root/build/fuzz"
fuzz_pid=
if [ "$fuzz_seconds" -ne 0 ]; then
  mkdir -p "$fuzz_build"
  (
    cmake -S "$root" -B "$fuzz_build" -G Ninja \
      -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DK7_FUZZ=ON -DK7_SANITIZE=ON -DK7_WARNINGS_AS_ERRORS=ON -DK7_BUILD_TESTS=OFF &&
      nice -n 10 cmake --build "$fuzz_build" -j "$jobs" --target fuzz_targets
  ) >"$fuzz_build/build.log" 2>&1 &
  fuzz_pid=$!
fi

tests_passed=true
(cd "$build" && ctest --output-on-failure -j "$jobs" -LE realtime) || tests_passed=false
wait "$slow_pid" || slow_passed=false
cat "$build/slow-tests.log"
$slow_passed || tests_passed=false
if [ -z "$fuzz_pid" ]; then
  $tests_passed
  exit 0
fi
if ! wait "$fuzz_pid"; then
  echo "The fuzz build FAILED; its log follows."
  cat "$fuzz_build/build.log"
  exit 1
fi
echo "Fuzz targets built; the build's log is $fuzz_build/build.log"
$tests_passed

# The targets run side by side, starting from the seeds in fuzz/corpus/. What they add to the
# corpus stays in the build folder; a crashing input is kept there too, and fails the run.
runs="$fuzz_build/runs"
rm -rf "$runs"
mkdir -p "$runs"
targets=(fuzz_dispenser_line fuzz_settings_text)
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$runs/$target-corpus"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$fuzz_build/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$runs/$target-" \
    "$runs/$target-corpus" "$root/fuzz/corpus/$target" >"$runs/$target.log" 2>&1 &
  pids+=($!)
done
passed=0
failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    echo "$target: no crash in ${fuzz_seconds} s"
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$runs/$target.log" || true
  else
    failed=$((failed + 1))
    echo "$target FAILED; the end of its log follows. Reproduce with: $fuzz_build/fuzz/$target <input>"
    tail -n 120 "$runs/$target.log"
    ls "$runs"/"$target"-crash-* "$runs"/"$target"-timeout-* "$runs"/"$target"-oom-* \
      "$runs"/"$target"-leak-* 2>/dev/null || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
