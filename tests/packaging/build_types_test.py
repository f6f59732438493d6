#!/usr/bin/env python3
"""Builds of other types than build/'s, in scratch folders, as a packager
makes them:

  without-tests  Debug, -DBUILD_TESTING=OFF, on a machine without
                 googletest, Python or node: the files of the googletest
                 packages and the python3 and node programs are hidden (a
                 private mount namespace) while it configures and builds
                 everything. CMake says nothing of unused variables, no test
                 is registered, the programs are built.
  release        Release, the diskette only.

In both the diskette is byte for byte the one of build/ (its programs are
built for size whatever the build type) and fits its floppy and the free
space the installer asks for (diskette/sizes_test.py on it).

Usage: build_types_test.py CMAKE without-tests|release
"""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

CMAKE = sys.argv[1]
KIND = sys.argv[2]
SOURCE = os.environ.get("SV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("SV_BINARY_DIR", os.path.join(SOURCE, "build"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import skip  # noqa: E402
from cmake_cache import cached  # noqa: E402

JOBS = "2"
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
GOOGLETEST_PACKAGES = ("libgtest-dev", "libgmock-dev", "googletest")
HIDDEN_PROGRAMS = ("python3", "node", "nodejs", "npm")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def same_compiler():
    """The compilers and base flags of build/, so that the diskettes can be
    compared byte for byte."""
    names = ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_CXX_FLAGS", "CMAKE_C_FLAGS",
             "CMAKE_EXE_LINKER_FLAGS")
    return [f"-D{name}={cached(BINARY, name, '')}" for name in names]


def googletest_paths():
    """What the googletest packages put on this machine, as the paths to
    hide: their own folders (/usr/include/gtest, .../cmake/GTest...) whole,
    and their files elsewhere (libgtest.a, gtest.pc...). Symbolic links
    lead into what is hidden already."""
    listed = subprocess.run(["dpkg-query", "-L", *GOOGLETEST_PACKAGES], capture_output=True,
                            text=True).stdout.split("\n")
    listed = sorted({p for p in listed if p.startswith("/") and os.path.lexists(p)
                     and not os.path.islink(p)})
    own = [p for p in listed if os.path.isdir(p)
           and re.search("gtest|gmock|googletest", os.path.basename(p), re.IGNORECASE)]
    tops = [d for d in own if not any(d.startswith(o + "/") for o in own)]
    files = [p for p in listed if not os.path.isdir(p)
             and not any(p.startswith(d + "/") for d in tops)]
    return tops + files


def hiding_script(commands):
    """A shell script for a private mount namespace: an empty folder over
    each googletest folder, /dev/null over each of its files and over the
    programs, then the commands with a PATH of the system's folders only."""
    lines = ["set -e"]
    for path in googletest_paths():
        if os.path.isdir(path):
            lines.append(f"mount -t tmpfs -o ro,size=4k none '{path}'")
        else:
            lines.append(f"mount --bind /dev/null '{path}'")
    for name in HIDDEN_PROGRAMS:
        found = shutil.which(name, path=SYSTEM_PATH)
        if found:
            lines.append(f"mount --bind /dev/null '{os.path.realpath(found)}'")
    lines.append(f"export PATH={SYSTEM_PATH}")
    lines.append("test ! -s /usr/include/gtest/gtest.h")
    lines.append("! python3 -c pass 2>/dev/null")
    lines += commands
    return "\n".join(lines)


def compare_diskette(scratch):
    built = os.path.join(BINARY, "diskette")
    made = os.path.join(scratch, "diskette")
    check(sorted(os.listdir(made)) == sorted(os.listdir(built)),
          f"{KIND}: the diskette holds {sorted(os.listdir(made))}")
    for name in os.listdir(built):
        other = os.path.join(made, name)
        check(os.path.isfile(other) and filecmp.cmp(os.path.join(built, name), other, shallow=False),
              f"{KIND}: {name} differs from build/'s")
    sizes = subprocess.run([sys.executable, os.path.join(SOURCE, "diskette", "sizes_test.py")],
                           env=dict(os.environ, SV_BINARY_DIR=scratch), capture_output=True, text=True)
    print(sizes.stderr, end="")
    check(sizes.returncode == 0, f"{KIND}: the diskette's sizes do not hold")


def without_tests(tmp):
    scratch = os.path.join(tmp, "build")
    log = os.path.join(tmp, "configure.log")
    script = hiding_script([
        f"'{CMAKE}' -S '{SOURCE}' -B '{scratch}' -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF "
        + " ".join(f"'{a}'" for a in same_compiler()) + f" > '{log}' 2>&1",
        f"'{CMAKE}' --build '{scratch}' -j {JOBS} > '{tmp}/build.log' 2>&1",
    ])
    if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        skip.skip("no private mount namespace here (unshare --mount), so googletest cannot be hidden")
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script])
    for name in ("configure.log", "build.log"):
        path = os.path.join(tmp, name)
        if done.returncode != 0 and os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                print(f"---- {name}\n" + f.read()[-6000:])
    check(done.returncode == 0, "without-tests: configuring or building failed")
    if done.returncode != 0:
        return
    with open(log, encoding="utf-8") as f:
        configured = f.read()
    check("CMake Warning" not in configured, "without-tests: CMake warned:\n" + configured)
    listed = subprocess.run(["ctest", "--test-dir", scratch, "-N"], capture_output=True, text=True).stdout
    check("Total Tests: 0" in listed, "without-tests: tests are registered:\n" + listed)
    for program in ("install", "svgen", "scrcfg", "qeflzw", "svpack"):
        check(os.access(os.path.join(scratch, "bin", program), os.X_OK), f"without-tests: no {program}")
    compare_diskette(scratch)


def release(tmp):
    scratch = os.path.join(tmp, "build")
    configure = subprocess.run([CMAKE, "-S", SOURCE, "-B", scratch, "-DCMAKE_BUILD_TYPE=Release",
                                *same_compiler()], capture_output=True, text=True)
    check(configure.returncode == 0, "release: configuring failed:\n" + configure.stderr)
    built = subprocess.run([CMAKE, "--build", scratch, "-j", JOBS, "--target", "diskette"],
                           capture_output=True, text=True)
    check(built.returncode == 0, "release: building the diskette failed:\n" + built.stdout[-6000:])
    if configure.returncode == 0 and built.returncode == 0:
        compare_diskette(scratch)


def main():
    kinds = {"without-tests": without_tests, "release": release}
    with tempfile.TemporaryDirectory(prefix=f"sv-{KIND}-") as tmp:
        kinds[KIND](tmp)
    print(f"{KIND}: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
