#!/usr/bin/env bash
# Runs every benchmark script in bench/ (bench/*/run.sh) against build/,
# built first with the benches on (SV_BENCH; they are off by default).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSV_BENCH=ON >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
for s in bench/*/run.sh; do
  [ -f "$s" ] || continue
  echo "== $s"
  bash "$s"
done
