#!/usr/bin/python3
"""The packed format against independent programs.

  oracles.py storm     StormLib's implode -> our decoder, svpack -> StormLib's explode
  oracles.py npk       the same with node-pkware
  oracles.py dynamite  svpack (binary literals) -> dynamite
  oracles.py svpack    svpack's exit statuses, messages and output files

Inputs are made here: text, an executable, runs, noise, tiny and empty
files, and a large mixed one, each in all six header combinations.  Our
decoder is reached through `svpack -x`.  A group whose peer is not installed
is skipped (exit 77) and says so.
"""
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77
BIN = os.environ.get("SV_BIN_DIR", "build/bin")
SVPACK = os.path.join(BIN, "svpack")
SHARED = os.environ.get("SV_SHARED_DIR", "../shared")
SOURCE = os.environ.get("SV_SOURCE_DIR", ".")
STORM = os.path.join(SHARED, "tools", "storm-dcl")
PKWARE = os.path.join(SHARED, "tools", "pkware.mjs")
CODINGS = ("binary", "ascii")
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
    if run([STORM]).returncode != 100:  # usage: the helper compiled and runs
        print("SKIP: StormLib's helper does not build (libstorm-dev missing?)")
        return SKIP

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
        print("SKIP: node-pkware not installed (run scripts/install-test-deps.sh or set NODE_PKWARE_DIR)")
        return SKIP
    os.environ["NODE_PKWARE_DIR"] = d

    def implode(coding, size, src, dst):
        return run(["node", PKWARE, "implode", coding, size, src, dst]).returncode

    def explode(src, dst):
        return run(["node", PKWARE, "explode", src, dst]).returncode

    # Its implode writes broken streams for inputs of 1 or 2 bytes.
    peer_round_trips(tmp, "node-pkware", implode, explode, min_size=3)
    return 0


def group_dynamite(tmp):
    if not shutil.which("dynamite"):
        print("SKIP: dynamite not installed")
        return SKIP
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
    left = [n for n in os.listdir(tmp) if n.startswith(".svpack")]
    check(not left, f"temporary files left: {left}")
    return 0


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (50000, 50000))


def current_umask():
    m = os.umask(0)
    os.umask(m)
    return m


def main():
    group = sys.argv[1] if len(sys.argv) > 1 else ""
    groups = {"storm": group_storm, "npk": group_npk, "dynamite": group_dynamite, "svpack": group_svpack}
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
