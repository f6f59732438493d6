#!/usr/bin/python3
"""End-to-end: qeflzw never loses an existing output, and reads pipes.

An existing OUTPUT must survive, byte for byte, every run that does not
succeed: a refusal, a damaged input, SIGINT, SIGTERM, SIGQUIT or a crash (SIGSEGV) during a large
conversion (no temporary is left either), and SIGKILL half-way (at most a
stray qeflzw-PID.tmp beside it). A replaced file keeps its permission bits;
an output that is the input is refused (241) with nothing created; a pipe
or FIFO as input is read whole and converted; a FIFO as output is refused.
"""
import os
import resource
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import skip  # noqa: E402

SRC = os.environ.get('SV_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
BIN = os.environ.get('SV_BIN_DIR', os.path.join(SRC, 'build', 'bin'))
QEFLZW = os.path.join(BIN, 'qeflzw')
sys.path.insert(0, os.path.join(SRC, 'tests', 'support'))
import flush_order  # noqa: E402

OLD = b'the old output, which no failed run may touch\n' * 1000

failures = []


def fail(what):
    failures.append(what)
    print('FAIL', what)


def plain_tiff(path, width, height, sparse=False):
    """An 8-bit grey uncompressed TIFF in one strip at offset 4096; `sparse`
    leaves the samples a hole of zeros, so a large image costs no disk."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 1),
               (273, 4, 4096), (278, 4, height), (279, 4, width * height)]
    head = b'II*\0' + struct.pack('<IH', 8, len(entries))
    for tag, typ, value in entries:
        field = struct.pack('<I', value) if typ == 4 else struct.pack('<HH', value, 0)
        head += struct.pack('<HHI', tag, typ, 1) + field
    head += struct.pack('<I', 0)
    with open(path, 'wb') as f:
        f.write(head.ljust(4096, b'\0'))
        if sparse:
            f.truncate(4096 + width * height)
        else:
            f.write(bytes((i * 7 + i // width) % 256 for i in range(width * height)))


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def put_old(path):
    with open(path, 'wb') as f:
        f.write(OLD)


def qeflzw(*args, **kw):
    return subprocess.run([QEFLZW] + list(args), **kw).returncode


def strays(folder, known):
    return sorted(set(os.listdir(folder)) - known)


def largest(folder, leave_out):
    """The size of the largest file in `folder` but those named."""
    sizes = [0]
    for name in set(os.listdir(folder)) - leave_out:
        try:
            sizes.append(os.path.getsize(os.path.join(folder, name)))
        except FileNotFoundError:
            pass
    return max(sizes)


def failed_runs(tmp, small_lzw):
    """A refusal and a damaged input leave the old output as it was, and no
    output where there was none."""
    cut = os.path.join(tmp, 'cut.tif')
    with open(cut, 'wb') as f:
        f.write(read(small_lzw)[:-100])
    out = os.path.join(tmp, 'out.tif')
    for label, src, mode, want in (('a refusal', small_lzw, '1', 250),
                                   ('a damaged input', cut, '0', 243)):
        for existed in (True, False):
            if existed:
                put_old(out)
            known = set(os.listdir(tmp))
            rc = qeflzw(src, out, mode)
            if rc != want:
                fail('%s: exit %d, expected %d' % (label, rc, want))
            if existed and read(out) != OLD:
                fail('%s: the old output was changed' % label)
            if not existed and os.path.exists(out):
                fail('%s: an output was created' % label)
            if strays(tmp, known):
                fail('%s: left %s' % (label, strays(tmp, known)))
            if os.path.exists(out):
                os.unlink(out)


STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGSEGV, signal.SIGKILL)


def default_signals():
    """A job started in the background by a shell ignores SIGINT and SIGQUIT,
    and the run would keep ignoring them: the run under test takes the
    default actions, without a core dump to leave beside the output."""
    for sig in STOPPING[:-1]:
        signal.signal(sig, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def interrupted_runs(tmp, big_lzw):
    """A large image decompressed to an existing output, stopped by a signal
    once what it writes (its temporary, or the output itself) has grown past
    32 MiB."""
    out = os.path.join(tmp, 'out.tif')
    for sig in STOPPING:
        name = signal.Signals(sig).name
        put_old(out)
        known = set(os.listdir(tmp))
        p = subprocess.Popen([QEFLZW, big_lzw, out, '0'], preexec_fn=default_signals)
        temp = os.path.join(tmp, 'qeflzw-%d.tmp' % p.pid)
        while p.poll() is None and largest(tmp, known - {'out.tif'}) <= 32 << 20:
            time.sleep(0.001)
        if p.poll() is not None:
            fail('%s: the conversion ended (exit %d) before the signal' % (name, p.returncode))
            continue
        p.send_signal(sig)
        rc = p.wait()
        if rc != -sig:
            fail('%s: the run ended with %d, not by the signal' % (name, rc))
        if read(out) != OLD:
            fail('%s: the old output was changed' % name)
        # Nothing can remove the temporary after SIGKILL: it is the one
        # stray the README names.
        left = strays(tmp, known)
        expected = [os.path.basename(temp)] if sig == signal.SIGKILL else []
        if left != expected:
            fail('%s: left %s, expected %s' % (name, left, expected))
        for f in left:
            os.unlink(os.path.join(tmp, f))


def replaced_files(tmp, small_lzw):
    """Success replaces the old file with the image a new name gets, keeping
    its permission bits; a link to it stays a link."""
    fresh = os.path.join(tmp, 'fresh.tif')
    if qeflzw(small_lzw, fresh, '0') != 1:
        fail('converting to a new name failed')
        return
    out = os.path.join(tmp, 'out.tif')
    for mode in (0o640, 0o604, 0o600):
        put_old(out)
        os.chmod(out, mode)
        rc = qeflzw(small_lzw, out, '0')
        got = os.stat(out).st_mode & 0o7777
        if rc != 1 or read(out) != read(fresh):
            fail('replacing a file of mode %o: exit %d, or not the new image' % (mode, rc))
        if got != mode:
            fail('a replaced file of mode %o became %o' % (mode, got))
        os.unlink(out)
    put_old(out)
    link = os.path.join(tmp, 'link.tif')
    os.symlink('out.tif', link)
    if qeflzw(small_lzw, link, '0') != 1 or not os.path.islink(link) or read(out) != read(fresh):
        fail('through a symbolic link: the link was not kept or its file not replaced')
    if qeflzw(small_lzw, os.devnull, '0') != 1:
        fail('%s as output: not converted' % os.devnull)
    for f in (link, out, fresh):
        os.unlink(f)


def durable_replacement(tmp, small_lzw):
    """A replaced output is flushed to the disk before its rename, and its
    folder after; a new name is not flushed."""
    why = flush_order.unavailable()
    if why:
        # Under CI every check must run (tests/support/skip.py).
        if skip.under_ci():
            fail('the flush before the rename cannot be checked: %s' % why)
        print('skipped: the flush before the rename:', why)
        return
    out = os.path.join(tmp, 'durable.tif')
    for replaced in (False, True):
        rc, calls = flush_order.traced([QEFLZW, small_lzw, out, '0'])
        if rc != 1:
            fail('under strace: exit %d' % rc)
        for problem in flush_order.problems(calls, out, replaced):
            fail(problem)
    os.unlink(out)


def same_file(tmp, small_lzw):
    """The input under its own name, a hard link or a symbolic link: 241,
    the input unchanged and nothing created."""
    before = read(small_lzw)
    hard, soft = os.path.join(tmp, 'hard.tif'), os.path.join(tmp, 'soft.tif')
    os.link(small_lzw, hard)
    os.symlink(os.path.basename(small_lzw), soft)
    known = set(os.listdir(tmp))
    for out in (small_lzw, hard, soft):
        rc = qeflzw(small_lzw, out, '2')
        if rc != 241:
            fail('output %s is the input: exit %d' % (os.path.basename(out), rc))
    if read(small_lzw) != before or strays(tmp, known):
        fail('output is the input: the input changed or %s was created' % strays(tmp, known))
    os.unlink(hard)
    os.unlink(soft)


def pipes(tmp, small_lzw):
    """A FIFO or a pipe as input converts as the file does; a FIFO as output
    is refused (253) and stays a FIFO."""
    want = os.path.join(tmp, 'want.tif')
    qeflzw(small_lzw, want, '0')
    fifo = os.path.join(tmp, 'fifo')
    os.mkfifo(fifo)
    out = os.path.join(tmp, 'out.tif')
    p = subprocess.Popen([QEFLZW, fifo, out, '0'])
    with open(fifo, 'wb') as f:
        f.write(read(small_lzw))
    rc = p.wait()
    if rc != 1 or read(out) != read(want):
        fail('a FIFO as input: exit %d, or not the image the file gives' % rc)
    os.unlink(out)
    r = subprocess.run([QEFLZW, '/dev/stdin', out, '0'], input=read(small_lzw))
    if r.returncode != 1 or read(out) != read(want):
        fail('a pipe as input: exit %d, or not the image the file gives' % r.returncode)
    # An endless stream that is no TIFF is refused at once, not copied on.
    os.unlink(out)
    yes = subprocess.Popen(['yes'], stdout=subprocess.PIPE)
    try:
        rc = subprocess.run([QEFLZW, '/dev/stdin', out, '0'], stdin=yes.stdout, timeout=20).returncode
    finally:
        yes.kill()
        yes.wait()
    if rc != 247 or os.path.exists(out):
        fail('an endless stream that is no TIFF: exit %d (expected 247)' % rc)
    rc = qeflzw(small_lzw, fifo, '0', timeout=20)
    if rc != 253 or not stat.S_ISFIFO(os.stat(fifo).st_mode):
        fail('a FIFO as output: exit %d (expected 253), or it is no longer a FIFO' % rc)
    for f in (fifo, want):
        os.unlink(f)


def main():
    if not os.access(QEFLZW, os.X_OK):
        skip.skip('%s is not built' % QEFLZW)
    with tempfile.TemporaryDirectory(prefix='qeflzw_safety_') as tmp:
        small, small_lzw = os.path.join(tmp, 'small.tif'), os.path.join(tmp, 'small_lzw.tif')
        plain_tiff(small, 300, 200)
        big, big_lzw = os.path.join(tmp, 'big.tif'), os.path.join(tmp, 'big_lzw.tif')
        plain_tiff(big, 16384, 16384, sparse=True)  # 256 MiB of samples
        if qeflzw(small, small_lzw, '1') != 1 or qeflzw(big, big_lzw, '1') != 1:
            print('FAIL: the fixtures could not be compressed')
            return 1
        os.unlink(small)
        os.unlink(big)
        failed_runs(tmp, small_lzw)
        interrupted_runs(tmp, big_lzw)
        replaced_files(tmp, small_lzw)
        durable_replacement(tmp, small_lzw)
        same_file(tmp, small_lzw)
        pipes(tmp, small_lzw)
    print('output safety: %d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
