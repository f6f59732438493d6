#!/usr/bin/env bash
# qeflzw against libtiff's tiffcp on large generated images, both directions,
# with one thread and with the program's own choice (one a CPU, fewer where
# the coding is little work) side by side, and cp of the input as the
# floor. Prints per image and direction: the best times, the speedups
# (tiffcp / qeflzw, above 1 means qeflzw is faster), qeflzw's peak resident
# memory, the threaded run's time over cp's and over one thread's, and the
# output-size ratio (qeflzw / tiffcp). Fails when the two thread counts
# write different bytes. Then what replacing an existing output costs
# against writing a new name (the new content is flushed to the disk before
# it takes the old one's name): `replace` as the second argument runs only
# that part.
# Usage: bench/qeflzw/run.sh [ROUNDS] [replace]   (QEFLZW=path overrides build/bin/qeflzw)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export QEFLZW=${QEFLZW:-$here/build/bin/qeflzw}
exec /usr/bin/python3 "$here/bench/qeflzw/bench.py" "${1:-3}" "${@:2}"
