#!/usr/bin/env bash
# Decode speed of our explode against StormLib's and dynamite's, and our
# implode's size and speed (from memory and as a stream) against StormLib's,
# on text, an executable and 10 MB of mixed data.  Uses $BUILD_DIR (default
# build/) as built by the test command; BUILD_DIR=build-x bench/dcl/run.sh
# for another build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$here/build}
bench=$build/bench/dcl_bench
if [[ ! -x $bench ]]; then
  echo "bench/dcl: $bench is missing; build first (it needs libstorm-dev and libdynamite-dev)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Text: the corpus's 210 KB text when it is there, else made up.
text=$here/../shared/corpus/dcl/text-210k.orig
if [[ ! -f $text ]]; then
  text=$work/text
  /usr/bin/python3 - "$text" <<'PY'
import random, sys
r = random.Random(1)
w = "the of and to in is that it for installation directory file packed diskette".split()
open(sys.argv[1], "w").write(" ".join(r.choice(w) for _ in range(40000)))
PY
fi
# An executable: the C++ library every build here links against.
exe=$(g++ -print-file-name=libstdc++.so.6)
exe=$(readlink -f "$exe")
# Mixed: text, code and runs of zeros, repeated to 10 MB.
mixed=$work/mixed-10m
while [[ ! -f $mixed || $(stat -c %s "$mixed") -lt 10000000 ]]; do
  cat "$text" "$exe" >> "$mixed"
  head -c 100000 /dev/zero >> "$mixed"
done
truncate -s 10000000 "$mixed"
"$bench" "$text" "$exe" "$mixed"
