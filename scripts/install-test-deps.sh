#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine:
# the toolchain, GoogleTest, the independent peers the tests check
# against (libtiff's tools, Pillow, StormLib, dynamite, node-pkware, tmux,
# strace for the order of flushes and renames, clang for the fuzz
# targets), the tools the README's recipes use (GNU parallel, rsync) and the
# man page checker (groff, man-db). Does nothing for what is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

debs=(cmake make g++ libgtest-dev libtiff-tools libtiff-dev python3 python3-pil
      tmux strace libstorm-dev dynamite libdynamite-dev pkg-config clang
      libclang-rt-dev parallel rsync groff-base man-db)
missing=()
# The .deb test: dpkg-shlibdeps (dpkg-dev, which reads the programs with
# file), lintian, and mount for the build that hides googletest.
debs+=(dpkg-dev file lintian mount)
# The converter's SubIFDs tests: pyramids made by vips and tifffile.
debs+=(libvips-tools python3-tifffile)
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from another packaging than Debian's (with npm inside);
# only ask Debian for it when there is no node at all.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-test-deps: missing ${missing[*]}; run as root or install them" >&2
    exit 1
  fi
  echo "install-test-deps: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# node-pkware, pinned, in a folder of the build tree, from the npm
# registry. Where that cannot be reached (a distribution's build) its tests
# are skipped, saying why; under CI (CI=true) a failed fetch fails here, as
# every oracle must run there.
npk="$here/build/npk"
if [ ! -f "$npk/node_modules/node-pkware/package.json" ]; then
  echo "install-test-deps: installing node-pkware"
  mkdir -p "$npk"
  if ! npm install --silent --no-audit --no-fund --prefix "$npk" node-pkware@5.1.0 >/dev/null; then
    case "${CI:-}" in
      [Tt][Rr][Uu][Ee] | 1 | [Yy][Ee][Ss])
        echo "install-test-deps: node-pkware could not be installed from the npm registry" >&2
        exit 1 ;;
    esac
    echo "install-test-deps: node-pkware could not be installed from the npm registry;" \
         "the tests that use it will be skipped" >&2
  fi
fi
