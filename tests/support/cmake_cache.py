"""The variables of a build folder's CMake cache, for the tests that look
at what was configured (the project's version, the install layout, the
compilers).

    from cmake_cache import cached
    cached(binary_dir, "CMAKE_PROJECT_VERSION")      # "2.1.0"
"""
import os

_MISSING = object()


def cached(binary_dir, name, default=_MISSING):
    """The value of NAME in BINARY_DIR/CMakeCache.txt; DEFAULT, or a
    KeyError, when the cache does not hold it."""
    with open(os.path.join(binary_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].rstrip("\n")
    if default is _MISSING:
        raise KeyError(name)
    return default
