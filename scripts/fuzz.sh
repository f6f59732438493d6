#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) and runs each for the given seconds (default 60). The
# converter's target (qeflzw_fuzz) runs every input on one thread and on
# three, and stops when the two differ.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
secs=${1:-60}; shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSV_FUZZ=ON -DBUILD_TESTING=OFF -DSV_BENCH=OFF -DSV_DISKETTE=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(find build-fuzz/fuzzers -maxdepth 1 -type f -executable -printf '%f\n' | sort)
for t in "${targets[@]}"; do
  # Absolute paths: some targets change the working folder as they run.
  corpus="$here/fuzz/corpus-$t"; mkdir -p "$corpus"
  # A target may name seed folders in fuzz/<area>/seeds-<target>.txt (one
  # path per line, relative to the repository).
  seeds=()
  for list in fuzz/*/seeds-"$t".txt; do
    [ -f "$list" ] && while read -r d; do [ -d "$d" ] && seeds+=("$here/$d"); done < "$list"
  done
  # And a dictionary of tokens in fuzz/<area>/<target>.dict.
  dict=()
  for d in fuzz/*/"$t".dict; do [ -f "$d" ] && dict=(-dict="$here/$d"); done
  echo "== $t for ${secs}s"
  "build-fuzz/fuzzers/$t" -max_total_time="$secs" -print_final_stats=1 "${dict[@]}" "$corpus" "${seeds[@]}"
done
