"""How a test script says that it cannot run here, and why.

A test whose peer program or data is missing (tmux, libtiff's tools,
StormLib, node-pkware, the shared corpus...) neither fails nor passes: it
prints the reason and ends with status 77, which CTest reports as skipped
(SKIP_RETURN_CODE, cmake/sv.cmake). Under CI (CI=true) the same ending is a
failure, so that a green CI run shows that every oracle ran. The gtest
side of the same rule is tests/support/skip.h.

    import skip
    skip.skip("dynamite is not installed")        # ends the script
    tmux = skip.require_program("tmux")
    corpus = skip.require_path(folder, "the shared corpus")
    skip.unittest_main()                         # in place of unittest.main()

Run as a program (`skip.py REASON`), it only skips: CMake's
sv_skipped_test stands it in for a test that could not be built.
"""
import os
import shutil
import sys
import unittest

SKIPPED = 77


def under_ci():
    return os.environ.get("CI", "").lower() in ("true", "1", "yes")


def skip(reason):
    """Ends the script as skipped (a failure under CI), saying why."""
    sys.stdout.flush()
    if under_ci():
        print(f"FAIL: {reason} (under CI every test must run)", flush=True)
        sys.exit(1)
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIPPED)


def require_program(name, package=None):
    """The path of the program NAME on the PATH, or a skip that names it."""
    path = shutil.which(name)
    if path is None:
        skip(f"{name} is not installed" + (f" (Debian package {package})" if package else ""))
    return path


def require_path(path, what):
    """PATH when it exists, or a skip that says WHAT is missing and where."""
    if not os.path.exists(path):
        skip(f"{what} is missing: no {path}")
    return path


def unittest_main(**options):
    """unittest.main(**options), except that a run in which any test was
    skipped ends as skipped (a failure under CI), listing each skipped test
    and why. A failure stays a failure."""
    program = unittest.main(exit=False, **options)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        reasons = sorted({reason for _, reason in result.skipped})
        for test, reason in result.skipped:
            print(f"skipped {test.id()}: {reason}", file=sys.stderr)
        sys.stderr.flush()
        skip(f"{len(result.skipped)} of {result.testsRun} tests skipped: " + "; ".join(reasons))
    sys.exit(0)


if __name__ == "__main__":
    skip(" ".join(sys.argv[1:]) or "no reason given")
