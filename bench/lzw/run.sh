#!/usr/bin/env bash
# Runs the LZW codec benchmark from build/ (configures and builds it first
# when needed). Usage: bench/lzw/run.sh [STRIPS] [ROUNDS]; BUILD_DIR
# overrides build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$here/build}
# The benches are built only with SV_BENCH on (a new tree is RelWithDebInfo).
cmake -S "$here" -B "$build" -DSV_BENCH=ON >/dev/null
if ! cmake --build "$build" --target lzw_bench -j4 >/dev/null; then
  echo "bench/lzw: cannot build lzw_bench in $build (libtiff-dev and SV_BENCH=ON needed)" >&2
  exit 1
fi
"$build/bench/lzw_bench" "$@"
