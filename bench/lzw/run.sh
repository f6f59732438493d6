#!/usr/bin/env bash
# Runs the LZW codec benchmark from build/ (builds it first if needed).
# Usage: bench/lzw/run.sh [STRIPS] [ROUNDS]   BUILD_DIR overrides build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$here/build}
[ -d "$build" ] || cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target lzw_bench -j4 >/dev/null
"$build/bench/lzw_bench" "$@"
