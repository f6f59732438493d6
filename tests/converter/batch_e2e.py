#!/usr/bin/python3
"""End-to-end: the batch form, qeflzw --to=lzw|none [-v] -o DIR FILE...

- Each FILE's DIR/its name holds, byte for byte, what one call of the
  option form writes for it, on one thread and on several, small files
  (side by side) and a large one (on every thread) alike; a file that
  cannot be converted gets its one line on standard error, in the order
  the files were given, and the status is 0 only when every file
  converted.
- Two FILEs of one name, or a DIR that is no folder, are refused (status 2)
  before anything is written.
- An existing output is kept byte for byte when its file fails.
- SIGTERM in the middle of a batch leaves no temporary, and each output
  either whole (as one call writes it) or not there.
- However many threads QEFLZW_THREADS asks for, each file under way finds
  a name for its temporary.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qeflzw_e2e import tiff_bytes  # noqa: E402
# The paths, and the failure list with its helpers, of the option form's test.
from cli_e2e import QEFLZW, SHARED, fail, failures, read, skip, write  # noqa: E402

CORPUS = os.path.join(SHARED, 'corpus', 'tiff')

KEPT = b'an existing output, which a failed file must keep\n' * 50


def qeflzw(*args, threads=None):
    env = dict(os.environ)
    env.pop('QEFLZW_THREADS', None)
    if threads is not None:
        env['QEFLZW_THREADS'] = str(threads)
    return subprocess.run([QEFLZW] + list(args), capture_output=True, text=True, env=env)


def inputs(tmp):
    """A folder of files to convert: generated images of several kinds, a
    large one (past the size that goes alone), LZW copies made by tiffcp,
    files that fail (not TIFF, damaged, another compression), and the
    corpus's files where it is there."""
    folder = os.path.join(tmp, 'in')
    os.mkdir(folder)
    kinds = [
        dict(width=640, height=480, bits=8, spp=1, photometric=1, rows_per_strip=7),
        dict(width=320, height=200, bits=8, spp=3, photometric=2),
        dict(width=257, height=99, bits=16, spp=1, photometric=1, big=True),
        dict(width=210, height=90, bits=8, spp=3, photometric=2, planar=2, rows_per_strip=16),
        dict(width=301, height=77, bits=1, spp=1, photometric=0),
    ]
    for i, kind in enumerate(kinds * 4):
        write(os.path.join(folder, 'gen%02d.tif' % i), tiff_bytes(**kind))
    # 18 MB: converted alone, on every thread.
    write(os.path.join(folder, 'large.tif'),
          tiff_bytes(width=3000, height=2000, bits=8, spp=3, photometric=2, rows_per_strip=64))
    for name in sorted(os.listdir(folder)):
        if name.startswith('gen0') or name == 'large.tif':
            subprocess.run(['tiffcp', '-c', 'lzw', os.path.join(folder, name),
                            os.path.join(folder, 'lzw-' + name)], check=True)
    write(os.path.join(folder, 'not-a-tiff.tif'), b'hello, not a TIFF file\n')
    damaged = bytearray(read(os.path.join(folder, 'lzw-gen00.tif')))
    damaged[200:4000] = b'\xff' * 3800  # its first strips' LZW streams
    write(os.path.join(folder, 'damaged.tif'), bytes(damaged))
    skip.require_path(CORPUS, 'the shared corpus')
    for name in sorted(os.listdir(CORPUS))[:60]:
        shutil.copy(os.path.join(CORPUS, name), folder)
    return folder, sorted(os.path.join(folder, n) for n in os.listdir(folder))


def one_call_each(files, to, tmp):
    """What one call per file writes: {name: bytes or None}."""
    folder = os.path.join(tmp, 'one-%s' % to)
    os.mkdir(folder)
    want = {}
    for f in files:
        out = os.path.join(folder, os.path.basename(f))
        r = qeflzw('--to=' + to, f, out)
        want[os.path.basename(f)] = read(out) if r.returncode == 0 else None
    return want


def same_bytes_as_one_call(files, tmp):
    for to in ('lzw', 'none'):
        want = one_call_each(files, to, tmp)
        failed = [f for f in files if want[os.path.basename(f)] is None]
        if not failed or len(failed) == len(files):
            fail('the inputs should hold files that fail and files that do not')
        for threads in (1, 4, None):
            label = '--to=%s, %s threads' % (to, threads or 'all')
            out = os.path.join(tmp, 'batch-%s-%s' % (to, threads))
            os.mkdir(out)
            r = qeflzw('--to=' + to, '-o', out, *files, threads=threads)
            if r.returncode != 1:
                fail('%s: status %d, not 1 (some files fail)' % (label, r.returncode))
            for f in files:
                name = os.path.basename(f)
                path = os.path.join(out, name)
                got = read(path) if os.path.exists(path) else None
                if got != want[name]:
                    fail('%s: %s is not what one call writes' % (label, name))
            lines = [l for l in r.stderr.split('\n') if l]
            said = [l.split(': ')[1] for l in lines]
            if said != failed:
                fail('%s: the failures said are %s, not one each in order: %s' % (label, said[:4], failed[:4]))
            left = [n for n in os.listdir(out) if n.endswith('.tmp')]
            if left:
                fail('%s: temporaries left: %s' % (label, left))
    # Every file converts: status 0, and -v says each.
    good = [f for f in files if 'gen' in os.path.basename(f)]
    out = os.path.join(tmp, 'all-good')
    os.mkdir(out)
    r = qeflzw('--to=lzw', '-v', '-o', out, *good)
    if r.returncode != 0 or len([l for l in r.stderr.split('\n') if l]) != len(good):
        fail('all good: status %d, %d lines for %d files' % (r.returncode, r.stderr.count('\n'), len(good)))


def refusals(files, tmp):
    out = os.path.join(tmp, 'refused')
    os.mkdir(out)
    write(os.path.join(out, 'mine.tif'), KEPT)
    other = os.path.join(tmp, 'elsewhere')
    os.mkdir(other)
    twin = os.path.join(other, os.path.basename(files[3]))
    shutil.copy(files[3], twin)
    cases = [
        ('two FILEs of one name', ['-o', out, files[0], files[3], files[5], twin], "would both be written"),
        ('a DIR that is missing', ['-o', os.path.join(tmp, 'nowhere'), files[0]], 'no such folder'),
        ('a DIR that is a file', ['-o', files[0], files[1]], 'not a folder'),
    ]
    for why, args, says in cases:
        r = qeflzw('--to=lzw', *args)
        if r.returncode != 2 or says not in r.stderr:
            fail('%s: status %d, %r' % (why, r.returncode, r.stderr.strip()))
        if sorted(os.listdir(out)) != ['mine.tif'] or read(os.path.join(out, 'mine.tif')) != KEPT:
            fail('%s: something was written: %s' % (why, os.listdir(out)))
    # A failed file keeps its existing output; the others are converted.
    bad = [f for f in files if os.path.basename(f) == 'damaged.tif'][0]
    good = [f for f in files if os.path.basename(f).startswith('gen')][:2]
    write(os.path.join(out, 'damaged.tif'), KEPT)
    r = qeflzw('--to=none', '-o', out, good[0], bad, good[1])
    if r.returncode != 1 or read(os.path.join(out, 'damaged.tif')) != KEPT:
        fail('a failed file: status %d, its existing output %s' % (
            r.returncode, 'kept' if read(os.path.join(out, 'damaged.tif')) == KEPT else 'changed'))
    for f in good:
        if not os.path.exists(os.path.join(out, os.path.basename(f))):
            fail('a failed file: %s was not converted beside it' % os.path.basename(f))


def signals(tmp):
    """SIGTERM while many files are being converted."""
    folder = os.path.join(tmp, 'many')
    os.mkdir(folder)
    image = tiff_bytes(width=400, height=250, bits=8, spp=3, photometric=2, rows_per_strip=8)
    names = ['m%03d.tif' % i for i in range(300)]
    for n in names:
        write(os.path.join(folder, n), image)
    args = [QEFLZW, '--to=lzw', '-o']
    files = [os.path.join(folder, n) for n in names]
    # The whole batch's time, which the signals come within.
    full = os.path.join(tmp, 'full')
    os.mkdir(full)
    started = time.monotonic()
    subprocess.run(args + [full] + files, check=True)
    took = time.monotonic() - started
    whole = read(os.path.join(full, names[0]))
    for part in (0.1, 0.3, 0.6):
        out = os.path.join(tmp, 'stopped-%s' % part)
        os.mkdir(out)
        p = subprocess.Popen(args + [out] + files, stderr=subprocess.PIPE)
        time.sleep(took * part)
        p.send_signal(signal.SIGTERM)
        p.communicate()
        if p.returncode == 0:
            print('note: the batch had ended before SIGTERM (%.0f%% of %.3f s)' % (part * 100, took))
        elif p.returncode != -signal.SIGTERM:
            fail('SIGTERM at %.0f%%: status %d, not the signal' % (part * 100, p.returncode))
        made = os.listdir(out)
        if any(n.endswith('.tmp') for n in made):
            fail('SIGTERM at %.0f%%: temporaries left' % (part * 100))
        for n in made:
            if not n.endswith('.tmp') and read(os.path.join(out, n)) != whole:
                fail('SIGTERM at %.0f%%: %s is not whole' % (part * 100, n))


def side_by_side(tmp):
    """QEFLZW_THREADS=256 and 150 FILEs: the files under way each have their
    temporary in DIR at once. The FILEs are FIFOs that give their image
    only after a moment, so that as many files as the batch takes side by
    side are under way together."""
    folder, out = os.path.join(tmp, 'fifos'), os.path.join(tmp, 'fifos-out')
    os.mkdir(folder)
    os.mkdir(out)
    image = tiff_bytes(width=64, height=32, bits=8, spp=1, photometric=1)
    names = ['p%03d.tif' % i for i in range(150)]
    for n in names:
        os.mkfifo(os.path.join(folder, n))

    def feed(path):
        try:
            with open(path, 'wb') as f:  # once qeflzw has opened it
                time.sleep(0.5)
                f.write(image)
        except OSError:
            pass  # the file failed and its FIFO was closed: said below

    feeders = [threading.Thread(target=feed, args=(os.path.join(folder, n),), daemon=True) for n in names]
    for t in feeders:
        t.start()
    r = qeflzw('--to=lzw', '-o', out, *[os.path.join(folder, n) for n in names], threads=256)
    for t in feeders:
        t.join(timeout=10)
    made = sorted(os.listdir(out))
    if r.returncode != 0 or made != names:
        fail('256 threads, 150 FIFOs: status %d, %d outputs, %r' % (
            r.returncode, len(made), r.stderr.strip().split('\n')[:2]))


def main():
    if not os.access(QEFLZW, os.X_OK):
        skip.skip('%s is not built' % QEFLZW)
    skip.require_program('tiffcp', 'libtiff-tools')
    with tempfile.TemporaryDirectory(prefix='qeflzw-batch-') as tmp:
        _, files = inputs(tmp)
        same_bytes_as_one_call(files, tmp)
        refusals(files, tmp)
        signals(tmp)
        side_by_side(tmp)
    print('batch: %d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
