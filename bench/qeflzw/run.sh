#!/usr/bin/env bash
# qeflzw against libtiff's tiffcp on large generated images, both directions.
# Prints per image and direction: the time ratio (tiffcp / qeflzw, above 1
# means qeflzw is faster), the output-size ratio (qeflzw / tiffcp) and
# qeflzw's peak resident memory.
# Usage: bench/qeflzw/run.sh [ROUNDS]   (QEFLZW=path overrides build/bin/qeflzw)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export QEFLZW=${QEFLZW:-$here/build/bin/qeflzw}
exec /usr/bin/python3 "$here/bench/qeflzw/bench.py" "${1:-3}"
