#!/usr/bin/env bash
# The man pages render without a warning, as groff (-ww: every warning)
# and man-db read them, and carry the project's version.
#   check_man_pages.sh VERSION PAGE...
# Exit 0 when all hold, 1 otherwise, 77 (skipped) without groff or man.
set -u
version=$1
shift
[ $# -gt 0 ] || { echo "FAIL: no man page given"; exit 1; }
for tool in groff man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
failed=0
for page in "$@"; do
  name=$(basename "$page")
  warnings=$(groff -ww -man -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "FAIL $name: groff says: $warnings"; failed=1; }
  # man renders a name with a slash as that file, as `man ./qeflzw.1` does.
  warnings=$(cd "$(dirname "$page")" && LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "./$name" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "FAIL $name: man says: $warnings"; failed=1; }
  grep -q "^\.TH .* \"Solvane Studio $version\"" "$page" || { echo "FAIL $name: .TH does not say version $version"; failed=1; }
done
[ $failed -eq 0 ] && echo "ok: $# pages"
exit $failed
