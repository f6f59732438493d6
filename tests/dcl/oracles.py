#!/usr/bin/python3
"""The packed format against independent programs.

  oracles.py storm     StormLib's implode -> our decoder, svpack -> StormLib's explode
  oracles.py npk       the same with node-pkware
  oracles.py dynamite  svpack (binary literals) -> dynamite
  oracles.py svpack    svpack's exit statuses, messages and output files,
                       its bytes, "-" and the modes it keeps
  oracles.py options   svpack's command line: --help, --version, usage
                       errors in words, terminals refused, progress
  oracles.py signals   SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV remove the temporary file
  oracles.py large     a large stream piped through packing and unpacking,
                       in a few MB of memory

Inputs are made here: text, an executable, runs, noise, tiny and empty
files, and a large mixed one, each in all six header combinations.  Our
decoder is reached through `svpack -x`.  A group whose peer is not installed
is skipped (exit 77) and says so.
"""
import hashlib
import os
import pty
import random
import re
import select
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
# A skip says why, and fails under CI (tests/support/skip.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import skip  # noqa: E402

SKIP = 77
BIN = os.environ.get("SV_BIN_DIR", "build/bin")
SVPACK = os.path.join(BIN, "svpack")
SHARED = os.environ.get("SV_SHARED_DIR", "../shared")
SOURCE = os.environ.get("SV_SOURCE_DIR", ".")
STORM = os.path.join(SHARED, "tools", "storm-dcl")
PKWARE = os.path.join(SHARED, "tools", "pkware.mjs")
CODINGS = ("binary", "ascii")

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import flush_order  # noqa: E402
SIZES = ("1024", "2048", "4096")

failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=kw.pop("timeout", 120), **kw)


def text(size, seed):
    rnd = random.Random(seed)
    words = ("the of and to in is that it for installation directory file packed "
             "diskette demo colour screen drive copy unpack program setup Solvane "
             "image picture palette brush layer print\r\n").split(" ")
    out = []
    n = 0
    while n < size:
        w = rnd.choice(words) + rnd.choice(("", "", "", " ", ", ", ". "))
        out.append(w)
        n += len(w)
    return "".join(out).encode()[:size]


def inputs():
    rnd = random.Random(1)
    exe = open(SVPACK, "rb").read()
    noise = bytes(rnd.getrandbits(8) for _ in range(5000))
    runs = b"".join(bytes([rnd.getrandbits(8)]) * rnd.randint(1, 600) for _ in range(60))
    large = text(600000, 2) + exe + bytes(300000) + noise * 40
    return {
        "empty": b"",
        "one": b"A",
        "two": b"\x00\xff",
        "three": b"abc",
        "text": text(40000, 3),
        "exe": exe,
        "runs": runs,
        "noise": noise,
        "all-bytes": bytes(range(256)) * 3,
        "large": large,
    }


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def svpack_pack(src, dst, coding, size):
    args = [SVPACK] + (["-a"] if coding == "ascii" else []) + ["-d", size, src, dst]
    r = run(args)
    check(r.returncode == 0, f"svpack {' '.join(args[1:])}: status {r.returncode} {r.stderr!r}")


def svpack_unpack(src, dst):
    return run([SVPACK, "-x", src, dst]).returncode


def peer_round_trips(tmp, name, implode, explode, min_size=0):
    """Peer's streams through our decoder, ours through the peer's."""
    for label, data in inputs().items():
        src = os.path.join(tmp, label)
        write(src, data)
        for coding in CODINGS:
            for size in SIZES:
                tag = f"{label} {coding} {size}"
                # Ours -> the peer.
                ours = src + f".{coding}{size}.ours"
                svpack_pack(src, ours, coding, size)
                back = ours + ".peer"
                rc = explode(ours, back)
                check(rc == 0 and read(back) == data, f"{name} decodes svpack's {tag} (status {rc})")
                # The peer's -> ours.
                if len(data) < min_size:
                    continue
                theirs = src + f".{coding}{size}.theirs"
                rc = implode(coding, size, src, theirs)
                check(rc == 0, f"{name} implode {tag}: status {rc}")
                if rc != 0:
                    continue
                mine = theirs + ".svpack"
                rc = svpack_unpack(theirs, mine)
                if len(read(theirs)) <= 4:
                    # The library's rule: a first read of 4 bytes or fewer
                    # is refused, even the end code of an empty file.
                    check(rc == 3, f"svpack -x of {name}'s 4-byte {tag} gives 3 (got {rc})")
                else:
                    check(rc == 0 and read(mine) == data, f"svpack -x decodes {name}'s {tag} (status {rc})")


def group_storm(tmp):
    os.environ["STORM_DCL_CACHE"] = os.path.join(tmp, "storm-cache")
    skip.require_path(STORM, "the shared tools' StormLib helper")
    if run([STORM]).returncode != 100:  # usage: the helper compiled and runs
        skip.skip("StormLib's helper does not build (Debian package libstorm-dev missing?)")

    def implode(coding, size, src, dst):
        return run([STORM, "implode", coding, size, src, dst]).returncode

    def explode(src, dst):
        return run([STORM, "explode", src, dst]).returncode

    peer_round_trips(tmp, "StormLib", implode, explode)
    # Damaged streams: StormLib is the library-faithful decoder, so its
    # result is the one to match.
    data = text(20000, 9)
    src = os.path.join(tmp, "damage")
    write(src, data)
    packed_path = src + ".imp"
    svpack_pack(src, packed_path, "ascii", "2048")
    packed = read(packed_path)
    rnd = random.Random(5)
    cases = [packed[:n] for n in (0, 2, 4, 5, 6, len(packed) // 2, len(packed) - 1)]
    cases += [bytes([a, b]) + packed[2:] for a, b in ((2, 5), (0, 7), (9, 9), (1, 3))]
    for _ in range(6):
        b = bytearray(packed)
        b[rnd.randrange(2, len(b))] ^= 1 << rnd.randrange(8)
        cases.append(bytes(b))
    for i, case in enumerate(cases):
        p = os.path.join(tmp, f"damaged{i}.imp")
        write(p, case)
        theirs = run([STORM, "explode", p, p + ".storm"]).returncode
        ours = svpack_unpack(p, p + ".ours")
        check(theirs == ours, f"damaged stream {i}: StormLib says {theirs}, svpack -x {ours}")
        if ours == 0:
            check(read(p + ".ours") == read(p + ".storm"), f"damaged stream {i}: same bytes as StormLib")
        else:
            check(not os.path.exists(p + ".ours"), f"damaged stream {i}: no output left")
    return 0


def node_pkware_dir():
    d = os.environ.get("NODE_PKWARE_DIR") or os.path.join(SOURCE, "build", "npk", "node_modules", "node-pkware")
    return d if os.path.isfile(os.path.join(d, "package.json")) and shutil.which("node") else None


def group_npk(tmp):
    d = node_pkware_dir()
    if not d:
        skip.skip("node-pkware is not installed (scripts/install-test-deps.sh fetches it from npm; "
                  "or set NODE_PKWARE_DIR)")
    skip.require_path(PKWARE, "the shared tools' node-pkware helper")
    os.environ["NODE_PKWARE_DIR"] = d

    def implode(coding, size, src, dst):
        return run(["node", PKWARE, "implode", coding, size, src, dst]).returncode

    def explode(src, dst):
        return run(["node", PKWARE, "explode", src, dst]).returncode

    # Its implode writes broken streams for inputs of 1 or 2 bytes.
    peer_round_trips(tmp, "node-pkware", implode, explode, min_size=3)
    return 0


def group_dynamite(tmp):
    skip.require_program("dynamite", "dynamite")
    for label, data in inputs().items():
        src = os.path.join(tmp, label)
        write(src, data)
        for size in SIZES:
            ours = f"{src}.{size}.imp"
            svpack_pack(src, ours, "binary", size)
            back = ours + ".dyn"
            # dynamite does not stop on cut-off input: always bounded.
            rc = run(["bash", "-c", 'ulimit -f 65536; exec timeout 10 dynamite "$1" "$2"', "-", ours, back]).returncode
            check(rc == 0 and read(back) == data, f"dynamite decodes svpack's {label} {size} (status {rc})")
    return 0


def group_svpack(tmp):
    src = os.path.join(tmp, "in.txt")
    data = text(10000, 4)
    write(src, data)
    out = os.path.join(tmp, "out.imp")

    # Packing: header bytes follow the options.
    for opts, header in (([], b"\x00\x06"), (["-a"], b"\x01\x06"), (["-d", "1024"], b"\x00\x04"),
                         (["-a", "-d", "2048"], b"\x01\x05")):
        r = run([SVPACK] + opts + [src, out])
        check(r.returncode == 0 and read(out)[:2] == header, f"svpack {opts}: header {read(out)[:2]!r}")
    # The empty file packs to 5 bytes, which the library's rule accepts.
    empty = os.path.join(tmp, "empty")
    write(empty, b"")
    run([SVPACK, empty, out])
    check(read(out) == b"\x00\x06\x01\xff\x00", f"empty packs to {read(out)!r}")
    check(svpack_unpack(out, out + ".x") == 0 and read(out + ".x") == b"", "empty unpacks")
    # The file mode follows the umask like any new file.
    mode = os.stat(out).st_mode & 0o777
    check(mode == 0o666 & ~current_umask(), f"packed file mode {oct(mode)}")

    # Failures: a status, a message on standard error, and no output; an
    # existing output stays as it was.
    bad = os.path.join(tmp, "bad.imp")
    kept = os.path.join(tmp, "kept")
    cases = [
        ("usage: no arguments", [], 10),
        ("usage: one argument", [src], 10),
        ("usage: bad dictionary", ["-d", "512", src, kept], 10),
        ("usage: unknown option", ["-q", src, kept], 10),
        ("usage: -x with -a", ["-x", "-a", src, kept], 10),
        ("missing input", [os.path.join(tmp, "nothere"), kept], 11),
        ("missing input, unpack", ["-x", os.path.join(tmp, "nothere"), kept], 11),
        ("input is a directory", [tmp, kept], 11),
        ("output folder missing", [src, os.path.join(tmp, "no", "dir", "x")], 12),
        ("bad dictionary byte", ["-x", bad + "1", kept], 1),
        ("bad literal byte", ["-x", bad + "2", kept], 2),
        ("4 bytes", ["-x", bad + "3", kept], 3),
        ("cut off", ["-x", bad + "4", kept], 4),
    ]
    write(bad + "1", b"\x00\x08\x01\xff\x00")
    write(bad + "2", b"\x05\x06\x01\xff\x00")
    write(bad + "3", b"\x00\x06\x01\xff")
    run([SVPACK, src, out])
    write(bad + "4", read(out)[:-1])
    for what, args, status in cases:
        write(kept, b"previous")
        r = run([SVPACK] + args)
        check(r.returncode == status, f"{what}: status {r.returncode}, expected {status}")
        check(r.stderr.strip() != b"", f"{what}: a message on standard error")
        check(read(kept) == b"previous", f"{what}: existing output untouched")
    # A write that fails half-way (file size limit, as on a full disk):
    # status 12, and neither the output nor a temporary file is left.
    big = os.path.join(tmp, "big")
    write(big, text(200000, 6))
    run([SVPACK, big, big + ".imp"])
    for args in ([big, kept], ["-x", big + ".imp", kept]):
        write(kept, b"previous")
        r = run([SVPACK] + args, preexec_fn=limit_file_size)
        check(r.returncode == 12 and r.stderr.strip() != b"",
              f"{args[0]}: failed write gives 12 (got {r.returncode})")
        check(read(kept) == b"previous", f"{args[0]}: failed write leaves the output untouched")
    # No temporary file is left behind by any of them.
    check(not temporaries(tmp), f"temporary files left: {temporaries(tmp)}")

    same_bytes_as_recorded(tmp)
    standard_streams(tmp, src, data)
    modes_kept(tmp, src)
    durable_output(tmp, src)
    return 0


# SHA-256 of what svpack wrote for recorded_input() before it packed from a
# stream; the packer's own tests hold more such records.
RECORDED = {
    (): "8babe385efb7809fea5fb1f3bc6c5f5e2192e5c7ed5d6a9ae0440ff8d62a808b",
    ("-a", "-d", "2048"): "7fd593c1d64f33e7e5dc786812718afd06b016729bcbd9b8259e8e2d8b74280c",
    ("-d", "1024"): "cb6e45df7a1d39eb74a9ff64ce3ae6b0c53292ddde17128dda3225164784897d",
}


def recorded_input():
    """723,163 bytes over eleven parse blocks: text, noise, runs, repeats."""
    rnd = random.Random(11)
    runs = b"".join(bytes([rnd.getrandbits(8)]) * rnd.randint(1, 700) for _ in range(400))
    return text(150001, 12) + rnd.randbytes(40000) + runs + text(200003, 13) * 2


def same_bytes_as_recorded(tmp):
    """The same bytes as always, from a file or from a pipe."""
    src = os.path.join(tmp, "recorded")
    data = recorded_input()
    write(src, data)
    for opts, digest in RECORDED.items():
        out = os.path.join(tmp, "recorded.imp")
        r = run([SVPACK, *opts, src, out])
        got = hashlib.sha256(read(out)).hexdigest() if r.returncode == 0 else r.returncode
        check(got == digest, f"svpack {' '.join(opts)}: recorded bytes (got {got})")
        r = run([SVPACK, *opts, "-", "-"], input=data)
        got = hashlib.sha256(r.stdout).hexdigest() if r.returncode == 0 else r.returncode
        check(got == digest, f"svpack {' '.join(opts)} - -: recorded bytes (got {got})")


def standard_streams(tmp, src, data):
    """"-" is standard input or output, on either side, packing or not."""
    packed = os.path.join(tmp, "std.imp")
    run([SVPACK, src, packed])
    out = os.path.join(tmp, "std.out")
    # Arguments, standard input, and what should come out (in OUTPUT or on
    # standard output).
    for args, given, want in (
        (["-", out], data, read(packed)),
        ([src, "-"], b"", read(packed)),
        (["-x", "-", "-"], read(packed), data),
        (["-x", packed, "-"], b"", data),
        (["-x", "-", out], read(packed), data),
    ):
        if os.path.exists(out):
            os.unlink(out)
        r = run([SVPACK] + args, input=given)
        got = r.stdout if args[-1] == "-" else read(out) if r.returncode == 0 else None
        check(r.returncode == 0 and got == want, f"svpack {' '.join(args)}: status {r.returncode}")
    # Errors name the stream and keep their statuses.
    folder = os.open(tmp, os.O_RDONLY)
    with open("/dev/full", "wb") as full:
        cases = (
            ("a folder as standard input", [SVPACK, "-", "-"], dict(stdin=folder), 11, b"standard input"),
            ("a cut-off stream on standard input", [SVPACK, "-x", "-", "-"],
             dict(input=read(packed)[:-1]), 4, b"standard input"),
            ("a full standard output", [SVPACK, src, "-"], dict(stdout=full), 12, b"standard output"),
        )
        for what, args, kw, status, named in cases:
            r = subprocess.run(args, stderr=subprocess.PIPE, timeout=60,
                               **({"stdout": subprocess.PIPE} | kw))
            check(r.returncode == status and named in r.stderr,
                  f"{what}: status {r.returncode} (expected {status}), message {r.stderr!r}")
    os.close(folder)


def modes_kept(tmp, src):
    """Replacing an OUTPUT keeps its permission bits; set-ID bits go, as
    they would on a write into the file."""
    packed = os.path.join(tmp, "mode.imp")
    run([SVPACK, src, packed])
    out = os.path.join(tmp, "moded")
    for args in ([src, out], ["-x", packed, out]):
        for mode, want in ((0o640, 0o640), (0o755, 0o755), (0o444, 0o444), (0o600, 0o600),
                           (0o4755, 0o755)):
            write(out, b"previous")
            os.chmod(out, mode)
            r = run([SVPACK] + args)
            got = os.stat(out).st_mode & 0o7777
            check(r.returncode == 0 and got == want and read(out) != b"previous",
                  f"svpack {args[0]} over a file of mode {oct(mode)}: mode {oct(got)}, status {r.returncode}")
        os.unlink(out)


def durable_output(tmp, src):
    """A replaced OUTPUT is flushed before its rename and its folder after;
    a new one is not flushed."""
    why = flush_order.unavailable()
    if why:
        # Under CI every check must run (tests/support/skip.py).
        check(not skip.under_ci(), f"the flush before the rename cannot be checked: {why}")
        print("skipped: the flush before the rename:", why)
        return
    packed = os.path.join(tmp, "durable.imp")
    for args, replaced in (([src, packed], False), ([src, packed], True),
                           (["-x", packed, packed + ".x"], False),
                           (["-x", packed, packed + ".x"], True)):
        status, calls = flush_order.traced([SVPACK] + args, capture_output=True)
        what = f"svpack {' '.join(args)} ({'replacing' if replaced else 'new'})"
        check(status == 0, f"{what}: status {status}")
        for problem in flush_order.problems(calls, args[-1], replaced):
            check(False, f"{what}: {problem}")


def temporaries(folder):
    return [n for n in os.listdir(folder) if n.startswith(".svpack")]


def no_core_dump():
    """SIGQUIT and a crash dump core by default: none is left in the way."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def group_signals(tmp):
    """An ending signal or a crash while OUTPUT is being written removes the
    temporary, leaves an existing OUTPUT as it was, and ends svpack by that
    signal; a signal ignored when svpack started stays ignored."""
    data = text(300000, 8)
    packed = os.path.join(tmp, "in.imp")
    write(os.path.join(tmp, "in"), data)
    run([SVPACK, os.path.join(tmp, "in"), packed])
    out = os.path.join(tmp, "out")
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGSEGV):
        for args, feed in (([], data), (["-x"], read(packed))):
            write(out, b"previous")
            # Input from a pipe held open, so svpack waits with its
            # temporary made; the first bytes are in before the signal.
            p = subprocess.Popen([SVPACK, *args, "-", out], stdin=subprocess.PIPE,
                                 stderr=subprocess.PIPE, preexec_fn=no_core_dump)
            send(p, feed[:100000])
            waited = wait_for(lambda: temporaries(tmp))
            p.send_signal(sig)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            close(p)
            p.stderr.close()
            what = f"svpack {' '.join(args)} and {sig.name}"
            check(waited, f"{what}: a temporary file while it runs")
            check(p.returncode == -sig, f"{what}: ended by the signal (status {p.returncode})")
            check(not temporaries(tmp), f"{what}: temporary files left: {temporaries(tmp)}")
            check(read(out) == b"previous", f"{what}: the existing output untouched")
    # SIGHUP ignored, as under nohup: svpack goes on and finishes.
    p = subprocess.Popen([SVPACK, "-", out], stdin=subprocess.PIPE,
                         preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    send(p, data[:100000])
    wait_for(lambda: temporaries(tmp))
    p.send_signal(signal.SIGHUP)
    time.sleep(0.2)
    send(p, data[100000:])
    close(p)
    rc = p.wait(timeout=60)
    check(rc == 0 and read(out) != b"previous", f"an ignored SIGHUP stays ignored (status {rc})")
    return 0


def send(p, data):
    """Writes to a process's standard input; one that has ended already
    fails the checks that follow."""
    try:
        p.stdin.write(data)
        p.stdin.flush()
    except BrokenPipeError:
        pass


def close(p):
    try:
        p.stdin.close()
    except BrokenPipeError:
        pass


def wait_for(condition, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return False


def group_large(tmp):
    """A stream larger than svpack's memory many times over, made here and
    piped through `svpack - -` into `svpack -x - -`: it comes back the same,
    and neither process grows past a few MB."""
    size = 24 << 20
    rnd = random.Random(3)
    unit = text(200000, 14) + rnd.randbytes(100000) + bytes(50000)

    def pieces():
        left = size
        while left > 0:
            piece = unit[: min(left, len(unit))]
            left -= len(piece)
            yield piece

    packer = subprocess.Popen([SVPACK, "-", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    unpacker = subprocess.Popen([SVPACK, "-x", "-", "-"], stdin=packer.stdout, stdout=subprocess.PIPE)
    packer.stdout.close()
    peaks = {p.pid: PeakMemory(p.pid) for p in (packer, unpacker)}

    def feed():
        try:
            for piece in pieces():
                packer.stdin.write(piece)
        except BrokenPipeError:
            pass
        packer.stdin.close()

    feeder = threading.Thread(target=feed)
    feeder.start()
    got, expected = hashlib.sha256(), hashlib.sha256()
    for piece in pieces():
        expected.update(piece)
    while chunk := unpacker.stdout.read(1 << 16):
        got.update(chunk)
    feeder.join()
    for what, p in (("packing", packer), ("unpacking", unpacker)):
        p.wait(timeout=60)
        peak_kb = peaks[p.pid].stop()
        check(p.returncode == 0, f"{what} {size} bytes: status {p.returncode}")
        check(peak_kb < 8 * 1024, f"{what} {size} bytes: peak memory {peak_kb} KB")
        print(f"{what} {size} bytes: peak memory {peak_kb} KB")
    check(got.digest() == expected.digest(), f"{size} bytes through pack and unpack come back the same")
    return 0


class PeakMemory:
    """The peak resident size (VmHWM) of a running process, read from /proc
    until it ends.  Not the rusage of the child: that counts this Python
    process's size too, from before the exec."""

    def __init__(self, pid):
        self.path = f"/proc/{pid}/status"
        self.peak_kb = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch)
        self.thread.start()

    def watch(self):
        while not self.done.is_set():
            try:
                with open(self.path) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.peak_kb = max(self.peak_kb, int(line.split()[1]))
            except OSError:
                return
            time.sleep(0.01)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak_kb


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (50000, 50000))


def current_umask():
    m = os.umask(0)
    os.umask(m)
    return m


def on_terminal(args, which, feed=None, seconds=30, signal_on=None):
    """Runs svpack with `which` ("stdin", "stdout" or "stderr") on a new
    terminal and the others on pipes; `feed` (a list of (bytes, pause))
    goes to standard input as it runs; `signal_on` (bytes, signal) sends
    that signal once the terminal has shown those bytes. Returns (status,
    what the terminal showed, stdout, stderr) with None for the stream on
    the terminal."""
    master, slave = pty.openpty()
    pipes = {k: subprocess.PIPE for k in ("stdin", "stdout", "stderr")}
    pipes[which] = slave
    p = subprocess.Popen([SVPACK] + args, **pipes)
    shown, got = b"", {"stdout": b"", "stderr": b""}

    def feeder():
        try:
            for data, pause in feed or ():
                p.stdin.write(data)
                p.stdin.flush()
                time.sleep(pause)
            p.stdin.close()
        except (BrokenPipeError, ValueError):
            pass

    if which != "stdin":
        threading.Thread(target=feeder, daemon=True).start()
    readers = {master: None} | {getattr(p, k).fileno(): k for k in got if k != which}
    deadline = time.time() + seconds
    while readers and time.time() < deadline:
        for fd in select.select(list(readers), [], [], 0.1)[0]:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                del readers[fd]
            elif readers[fd] is None:
                shown += chunk
                if signal_on and signal_on[0] in shown:
                    p.send_signal(signal_on[1])
                    signal_on = None
            else:
                got[readers[fd]] += chunk
        if p.poll() is not None and master in readers and not select.select([master], [], [], 0.1)[0]:
            break
    if p.poll() is None:
        p.kill()
    rc = p.wait()
    # The terminal is closed only now: closed by svpack's end, what it
    # wrote last could be lost on the way to this side.
    os.close(slave)
    os.close(master)
    return rc, shown, got["stdout"], got["stderr"]


def group_options(tmp):
    """svpack's command line as the shell's tools have it."""
    src = os.path.join(tmp, "in.txt")
    write(src, text(5000, 8))
    packed = os.path.join(tmp, "in.imp")
    run([SVPACK, src, packed])
    out = os.path.join(tmp, "out")
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        version = re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)

    # --help and --version on standard output with status 0, whatever else
    # the line holds.
    for args, want in ((["--help"], b"Usage: svpack [-a] [-d 1024|2048|4096] INPUT OUTPUT"),
                       (["-h"], b"Usage: svpack"), (["-x", "--help"], b"Usage: svpack"),
                       (["--version"], b"svpack (Solvane Studio installation set) %s\n" % version.encode())):
        r = run([SVPACK] + args)
        check(r.returncode == 0 and want in r.stdout and not r.stderr,
              f"svpack {' '.join(args)}: status {r.returncode}, stdout {r.stdout[:60]!r}")
    # Usage errors: status 10, the reason in words and where to look, no
    # output made.
    for args, words in ((["-q", src, out], "unknown option '-q'"),
                        (["--quiet", src, out], "unknown option '--quiet'"),
                        (["-d", "512", src, out], "the dictionary size is 1024, 2048 or 4096, not '512'"),
                        ([src, "-d"], "option '-d' needs a value"),
                        ([], "INPUT and OUTPUT are missing"),
                        ([src], "OUTPUT is missing"),
                        ([src, out, out], "one INPUT and one OUTPUT are taken, not 3 operands"),
                        (["-x", "-a", packed, out], "-a and -d are for packing")):
        r = run([SVPACK] + args)
        err = r.stderr.decode()
        check(r.returncode == 10 and err.startswith(f"svpack: {words}")
              and err.endswith("\nTry 'svpack --help' for more information.\n")
              and not r.stdout and not os.path.exists(out),
              f"svpack {' '.join(args)}: status {r.returncode}, {err!r}")
    # What the old getopt line took still goes: options joined, after the
    # operands, "--" before a name that starts with "-".
    dash = os.path.join(tmp, "-dash")
    write(dash, read(src))
    for args in (["-ad1024", src, out], [src, out, "-a", "-d", "1024"], ["-a", "-d1024", "--", dash, out]):
        r = run([SVPACK] + args)
        check(r.returncode == 0 and read(out)[:2] == b"\x01\x04", f"svpack {' '.join(args)}: {r.returncode}")
    os.unlink(out)

    # Packed data are not written to a terminal, nor read from one: refused
    # before anything is read or made, and nothing reaches the screen.
    for args, which, words in ((["-", "-"], "stdout", "not written to a terminal"),
                               ([src, "-"], "stdout", "not written to a terminal"),
                               (["-x", "-", out], "stdin", "not read from a terminal")):
        rc, shown, _, err = on_terminal(args, which, seconds=10)
        check(rc == 10 and words.encode() in err and not shown and not os.path.exists(out),
              f"svpack {' '.join(args)} with {which} a terminal: status {rc}, {err!r}, showed {shown[:40]!r}")
    # Unpacked data may go to a terminal; packing may read from one.
    rc, shown, _, _ = on_terminal(["-x", packed, "-"], "stdout")
    check(rc == 0 and read(src).replace(b"\n", b"\r\n")[:100] in shown.replace(b"\r\r", b"\r"),
          f"svpack -x to a terminal: status {rc}")

    # Progress: on a terminal, once a run has lasted a second, and wiped at
    # the end; never in a quick run, nor on a standard error that is no
    # terminal.
    slow = [(read(src), 0.25)] * 10
    rc, shown, stdout, _ = on_terminal(["-", "-"], "stderr", feed=slow)
    lines = re.findall(rb"\rsvpack: standard input: ([0-9.]+ [kM]?B|[0-9]+ bytes?) read, [^\r\x1b]*/s\x1b\[K", shown)
    back = run([SVPACK, "-x", "-", "-"], input=stdout).stdout
    check(rc == 0 and lines and shown.endswith(b"\r\x1b[K") and back == read(src) * len(slow),
          f"a slow run shows its progress: status {rc}, {shown[-120:]!r}")
    rc, shown, _, _ = on_terminal([src, out], "stderr")
    check(rc == 0 and shown == b"", f"a quick run shows nothing: {shown!r}")
    r = subprocess.Popen([SVPACK, "-", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for data, pause in slow[:6]:
        r.stdin.write(data)
        r.stdin.flush()
        time.sleep(pause)
    _, err = r.communicate()
    check(r.returncode == 0 and err == b"", f"no progress on a pipe: {err[:80]!r}")
    # A signal that ends svpack wipes the line too: the shell's word on it
    # (or its prompt) does not follow half a progress line. With a named
    # OUTPUT the temporary goes first, and the existing OUTPUT stays.
    long = [(text(100000, 9), 0.25)] * 20  # read a block at a time: shown half-way
    for sig, target in ((signal.SIGINT, "-"), (signal.SIGTERM, out)):
        write(out, b"previous")
        rc, shown, _, _ = on_terminal(["-", target], "stderr", feed=long, signal_on=(b"/s\x1b[K", sig))
        check(rc == -sig and b"/s\x1b[K" in shown and shown.endswith(b"\r\x1b[K"),
              f"{sig.name} wipes the progress line: status {rc}, {shown[-80:]!r}")
        check(read(out) == b"previous" and not temporaries(tmp),
              f"{sig.name} to svpack - {target}: {temporaries(tmp)} left")
    return 0


def main():
    group = sys.argv[1] if len(sys.argv) > 1 else ""
    groups = {"storm": group_storm, "npk": group_npk, "dynamite": group_dynamite, "svpack": group_svpack,
              "options": group_options, "signals": group_signals, "large": group_large}
    if group not in groups:
        print(__doc__)
        return 2
    if not os.access(SVPACK, os.X_OK):
        print(f"FAIL: no svpack at {SVPACK}")
        return 1
    with tempfile.TemporaryDirectory(prefix=f"dcl-{group}-") as tmp:
        rc = groups[group](tmp)
    if rc == SKIP:
        return SKIP
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print(f"ok: {checks} checks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
