#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test, then
# builds the unit tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them.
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
