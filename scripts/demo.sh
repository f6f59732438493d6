#!/usr/bin/env bash
# What `make demo` runs after the build: a whole installation from the demo
# diskette, in this terminal, as a new user sees it. Drive A: is the
# assembled diskette (build/diskette), drive C: a fresh empty folder
# (build/drive-c); the launcher is started from A:.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
disk="$here/build/diskette"
drive_c="$here/build/drive-c"

if [ ! -x "$disk/INSTALL.EXE" ] || [ ! -x "$disk/SVGEN.EXE" ]; then
  echo "demo: the diskette is not assembled in $disk; run 'make demo'" >&2
  exit 1
fi
if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "demo: the installation needs a terminal (80x24 or larger)" >&2
  exit 1
fi

rm -rf "$drive_c"
mkdir -p "$drive_c"

status=0
(cd "$disk" && DOSDRIVE_A="$disk" DOSDRIVE_C="$drive_c" ./INSTALL.EXE) || status=$?

# Three lines at most below the closing notes, so they stay on the screen.
files=$(find "$drive_c" -type f | wc -l)
dirs=$(cd "$drive_c" && find . -mindepth 1 -type d | sort | sed 's/^\.\///' | tr '\n' ' ')
echo
echo "demo: install ended with exit code $status; A: was build/diskette, C: is build/drive-c"
echo "demo: drive C: holds $files files${dirs:+ in: $dirs}"
exit "$status"
