#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) and runs each for the given seconds (default 60).
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
secs=${1:-60}; shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSV_FUZZ=ON -DSV_TESTS=OFF -DSV_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(ls build-fuzz/fuzz)
for t in "${targets[@]}"; do
  corpus="fuzz/corpus-$t"; mkdir -p "$corpus"
  seeds=""; [ -d "fuzz/seeds/$t" ] && seeds="fuzz/seeds/$t"
  echo "== $t for ${secs}s"
  "build-fuzz/fuzz/$t" -max_total_time="$secs" -print_final_stats=1 "$corpus" $seeds
done
