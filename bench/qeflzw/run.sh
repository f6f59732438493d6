#!/usr/bin/env bash
# qeflzw against libtiff's tiffcp on large generated images (a photograph,
# a document page, 16-bit grey, random bytes, an 8192 x 8192 tiled image),
# both directions, with one thread, eight, and the program's own choice
# (one a CPU, fewer where the coding is little work) side by side, and cp
# of the uncompressed image as the floor of both directions; every command
# in turn, each round, so that all see the same machine. Prints per image
# and direction: the best times, the speedups (tiffcp / qeflzw, above 1
# means qeflzw is faster), qeflzw's peak resident memory, the 8-thread
# efficiency, the threaded run's time over cp's and over one thread's, and
# the output-size ratio (qeflzw / tiffcp); the load before and after. Fails
# when the thread counts write different bytes. Then 2,000 files of 100 KB
# both ways: the batch form (-o DIR, one process) against one process a
# file under xargs -P (tiffcp, and qeflzw), failing when the batch writes
# other bytes than one call. Then what replacing an
# existing output costs against writing a new name (the new content is
# flushed to the disk before it takes the old one's name). Last, the floors
# of the machine that no program passes: writing one file of the
# photograph's and of the tiled image's size by one thread and by eight,
# and one one-thread compression alone against one on every CPU at once.
# `replace` or `floors` as the second argument runs only that part.
# Usage: bench/qeflzw/run.sh [ROUNDS] [replace|floors]   (QEFLZW=path overrides build/bin/qeflzw)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export QEFLZW=${QEFLZW:-$here/build/bin/qeflzw}
exec /usr/bin/python3 "$here/bench/qeflzw/bench.py" "${1:-3}" "${@:2}"
