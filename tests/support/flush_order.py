"""The order in which a program flushes and renames files, as strace sees
it: a replaced file must reach the disk before it takes its name, and the
folder's new entry after.
"""
import os
import re
import shutil
import subprocess
import tempfile

CALLS = "fsync,fdatasync,rename,renameat,renameat2"
LINE = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
FD_PATH = re.compile(r"^\d+<(.*)>$")


def unavailable():
    """Why strace cannot trace here (not installed, or tracing refused), or
    None."""
    if not shutil.which("strace"):
        return "strace is not installed"
    r = subprocess.run(["strace", "-qq", "-e", "trace=none", "true"], capture_output=True)
    return None if r.returncode == 0 else "strace cannot trace here: " + r.stderr.decode().strip()


def traced(argv, **kw):
    """Runs argv under strace. Returns its exit status and its successful
    calls in order, each ("fsync", path) or ("rename", from, to), paths as
    the program gave them (a flushed descriptor as the file it is)."""
    with tempfile.NamedTemporaryFile(prefix="strace-", suffix=".log") as log:
        r = subprocess.run(["strace", "-f", "-qq", "-y", "-e", "trace=" + CALLS, "-o", log.name,
                            "--", *argv], **kw)
        calls = []
        for line in open(log.name, encoding="utf-8", errors="replace"):
            m = LINE.match(line.strip())
            if not m or m.group(3) != "0":
                continue
            name, args = m.group(1), m.group(2)
            if name in ("fsync", "fdatasync"):
                fd = FD_PATH.match(args.strip())
                calls.append(("fsync", fd.group(1) if fd else args))
            else:
                names = QUOTED.findall(args)
                calls.append(("rename", names[0], names[-1]))
    return r.returncode, calls


def problems(calls, target, replaced):
    """What is wrong in `calls` for a run that put a new file at `target`:
    when it `replaced` a file, the file renamed there was flushed before the
    rename and the folder after it; a new name is not flushed at all."""
    target = os.path.abspath(target)
    renames = [i for i, c in enumerate(calls)
               if c[0] == "rename" and os.path.abspath(c[2]) == target]
    if len(renames) != 1:
        return ["%d renames to %s in %s" % (len(renames), target, calls)]
    at = renames[0]
    temp = os.path.abspath(calls[at][1])
    flushes = [(i, os.path.abspath(c[1])) for i, c in enumerate(calls) if c[0] == "fsync"]
    if not replaced:
        return ["a new name was flushed: %s" % calls] if flushes else []
    found = []
    if not any(i < at and path == temp for i, path in flushes):
        found.append("%s not flushed before its rename: %s" % (temp, calls))
    folder = os.path.dirname(target)
    if not any(i > at and path == folder for i, path in flushes):
        found.append("the folder %s not flushed after the rename: %s" % (folder, calls))
    return found
