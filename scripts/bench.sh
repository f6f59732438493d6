#!/usr/bin/env bash
# Runs every benchmark script in bench/ (bench/*/run.sh) against build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
for s in bench/*/run.sh; do
  [ -f "$s" ] || continue
  echo "== $s"
  bash "$s"
done
