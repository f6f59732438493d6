#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test, then
# builds the unit tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them, and the converter's unit tests
# (which run strips on several threads), the file replacements (many
# threads side by side) and the console (a thread follows the terminal
# during long steps) with ThreadSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-test-deps.sh
export NODE_PKWARE_DIR="$here/build/npk/node_modules/node-pkware"

# A test whose peer or data is missing is reported as skipped, with its
# reason. Under CI (CI=true) a skip is a failure: the tests say so
# themselves (tests/support/skip.py, skip.h), and each ctest run is checked
# here for any test that did not run.
under_ci() {
  case "${CI:-}" in [Tt][Rr][Uu][Ee] | 1 | [Yy][Ee][Ss]) return 0 ;; *) return 1 ;; esac
}

# run_ctest DIR ARGS...: ctest in the build folder DIR with ARGS. A skip's
# reason is in the test's output, which ctest keeps in its log: the reasons
# are shown here (ctest --output-on-failure shows only failures').
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" | tee "$dir/ctest.log"
  grep -q "The following tests did not run" "$dir/ctest.log" || return 0
  echo "run-tests: skipped, and why:"
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
       /^SKIP: / || after_skipped { print "  " name ": " $0 }
       { after_skipped = /: Skipped$/ }' "$dir/Testing/Temporary/LastTest.log"
  if under_ci; then
    echo "run-tests: under CI every test must run" >&2
    exit 1
  fi
}

echo "== build"
# The benches are built too, so that they keep compiling.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSV_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
run_ctest build -j "$jobs" --timeout 600

# The sanitizer builds run unit tests only: no diskette, no benches.
echo "== build with sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSV_SANITIZE=ON -DBUILD_TESTING=ON \
  -DSV_BENCH=OFF -DSV_DISKETTE=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== unit tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan -j "$jobs" --timeout 900 -L unit

echo "== converter, replacement and console tests with ThreadSanitizer"
# Only the test programs listed are built; ctest leaves out the rest.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DBUILD_TESTING=ON -DSV_BENCH=OFF \
  -DSV_DISKETTE=OFF >/dev/null
tsan_tests=(lzw_test far_memory_test lzw_compat_test strip_io_test tiff_dir_test qeflzw_test
            output_file_test chunk_pipeline_test qeflzw_threads_test replace_file_test
            qeflzw_batch_test)
# The console draws from a thread of its own during long steps.
tsan_tests+=(console_test)
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
TSAN_OPTIONS=halt_on_error=1 \
  run_ctest build-tsan -j "$jobs" --timeout 900 -L unit -E _NOT_BUILT
