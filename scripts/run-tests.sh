#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test, then
# builds the unit tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them, and the converter's unit tests
# (which run strips on several threads) and the file replacements (many
# threads side by side) with ThreadSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-test-deps.sh
export NODE_PKWARE_DIR="$here/build/npk/node_modules/node-pkware"

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSV_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== build with sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSV_SANITIZE=ON -DSV_BENCH=OFF -DSV_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
echo "== unit tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 -L unit

echo "== converter and replacement tests with ThreadSanitizer"
# Only the converter's test programs are built; ctest leaves out the rest.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DSV_BENCH=OFF -DSV_TESTS=ON >/dev/null
tsan_tests=(lzw_test far_memory_test rw_emm_test lzw_compat_test strip_io_test tiff_dir_test qeflzw_test
            output_file_test chunk_pipeline_test qeflzw_threads_test replace_file_test)
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 900 -L unit -E _NOT_BUILT
