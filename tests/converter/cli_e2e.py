#!/usr/bin/python3
"""End-to-end: qeflzw's option form speaks the shell's language.

- Every way a conversion fails ends with status 1 and one line on standard
  error, "qeflzw: IN: CAUSE (status N of the three-argument form)", that
  names the file at fault and why; nothing is made (no OUT, no temporary,
  nothing on standard output) and an existing OUT is kept byte for byte.
- Success is 0, and OUT holds the image in the asked form, also when the
  input is in that form already (libtiff's tiffinfo says the compression,
  ../shared/tools/tiff-same --all says it is the same image).
- Usage errors are 2, with "Try 'qeflzw --help'", and touch nothing.
- '-' reads standard input and writes standard output (pipes, redirected
  files), giving the bytes a named OUT gets; a terminal is refused on both.
- -v says what was done.
- An output past 4 GiB is written as BigTIFF (the three-argument form
  keeps its refusal).
"""
import os
import pty
import re
import select
import stat
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qeflzw_e2e import tiff_bytes  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import skip  # noqa: E402

SRC = os.environ.get('SV_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
BIN = os.environ.get('SV_BIN_DIR', os.path.join(SRC, 'build', 'bin'))
SHARED = os.environ.get('SV_SHARED_DIR', os.path.join(SRC, '..', 'shared'))
QEFLZW = os.path.join(BIN, 'qeflzw')
TIFF_SAME = os.path.join(SHARED, 'tools', 'tiff-same')

OLD = b'an existing output, which a failed run must keep\n' * 100

failures = []


def fail(what):
    failures.append(what)
    print('FAIL', what)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def qeflzw(*args, **kw):
    kw.setdefault('capture_output', True)
    return subprocess.run([QEFLZW] + list(args), **kw)


def compression(path):
    """libtiff's name for the compression of every page."""
    out = subprocess.run(['tiffinfo', path], capture_output=True, text=True).stdout
    return re.findall(r'Compression Scheme: (.*)', out)


def same_image(a, b):
    return subprocess.run([TIFF_SAME, '--all', a, b], capture_output=True).returncode == 0


def fixtures(tmp):
    """plain.tif (uncompressed), lzw.tif, mixed.tif (an LZW page, then an
    uncompressed one), packbits.tif, and damaged and odd inputs."""
    f = {}

    def put(name, data):
        f[name] = os.path.join(tmp, name)
        write(f[name], data)

    put('plain.tif', tiff_bytes(300, 200, 8, 1, 1, rows_per_strip=40))
    for name, how in (('lzw.tif', 'lzw'), ('packbits.tif', 'packbits')):
        f[name] = os.path.join(tmp, name)
        subprocess.run(['tiffcp', '-c', how, f['plain.tif'], f[name]], check=True)
    put('rgb.tif', tiff_bytes(64, 48, 8, 3, 2))
    f['mixed.tif'] = os.path.join(tmp, 'mixed.tif')
    subprocess.run(['tiffcp', f['lzw.tif'], f['rgb.tif'], f['mixed.tif']], check=True)
    put('text.tif', b'not a TIFF at all\n' * 10)
    put('cut.tif', read(f['lzw.tif'])[:-200])
    # PlanarConfiguration 3 does not exist: a layout the converter refuses.
    put('planar3.tif', tiff_bytes(30, 20, 8, 1, 1, planar=3))
    return f


def check_failure(label, args, status, words, folder, out=None, stdin=None, env=None):
    """One row: status 1, one message naming the file and the cause (and
    the three-argument status), nothing made in `folder` and nothing on
    standard output; a plain OUT (`out`) is tried existing, and kept byte
    for byte, and not existing, and not made."""
    for existed in (True, False) if out else (False,):
        if existed:
            write(out, OLD)
        before = sorted(os.listdir(folder))
        if stdin:
            stdin.seek(0)
        r = qeflzw(*args, stdin=stdin, env=env)
        where = '%s (%s)' % (label, 'OUT existed' if existed else 'no OUT')
        lines = r.stderr.decode(errors='replace').splitlines()
        if r.returncode != 1:
            fail('%s: exit %d, expected 1' % (where, r.returncode))
        if len(lines) != 1:
            fail('%s: %d lines on stderr, expected one: %r' % (where, len(lines), lines))
        elif not (lines[0].startswith('qeflzw: ') and words in lines[0]
                  and lines[0].endswith('(status %d of the three-argument form)' % status)):
            fail('%s: the message %r lacks %r or status %d' % (where, lines[0], words, status))
        if r.stdout:
            fail('%s: %d bytes on standard output' % (where, len(r.stdout)))
        if sorted(os.listdir(folder)) != before:
            fail('%s: the folder changed: %s' % (where, sorted(set(os.listdir(folder)) ^ set(before))))
        if existed and read(out) != OLD:
            fail('%s: the existing output was changed' % where)
        if existed:
            os.unlink(out)


def failures_table(tmp, f):
    out = os.path.join(tmp, 'out.tif')
    os.mkdir(os.path.join(tmp, 'a folder'))
    fifo = os.path.join(tmp, 'fifo')
    os.mkfifo(fifo)
    os.link(f['plain.tif'], os.path.join(tmp, 'hard.tif'))
    rows = [
        # label, arguments, status of the three-argument form, words
        ('a missing input', ['--to=lzw', os.path.join(tmp, 'none.tif'), out], 254,
         'none.tif: cannot be opened: No such file or directory', out),
        ('a folder as input', ['--to=lzw', os.path.join(tmp, 'a folder'), out], 254,
         'a folder: cannot be opened: Is a directory', out),
        ('not a TIFF file', ['--to=none', f['text.tif'], out], 247, 'text.tif: is not a TIFF file', out),
        ('another compression', ['--to=none', f['packbits.tif'], out], 251,
         'packbits.tif: holds no image that is LZW-compressed or uncompressed', out),
        ('a damaged input', ['--to=none', f['cut.tif'], out], 243, 'cut.tif: is damaged', out),
        ('a layout it does not handle', ['--to=lzw', f['planar3.tif'], out], 244,
         'planar3.tif: has a layout the converter does not handle', out),
        ('OUT in a missing folder', ['--to=lzw', f['plain.tif'], os.path.join(tmp, 'no', 'out.tif')], 253,
         "plain.tif: the output '%s/no/out.tif' cannot be created: No such file or directory" % tmp, None),
        ('OUT a folder', ['--to=lzw', f['plain.tif'], os.path.join(tmp, 'a folder')], 253,
         "the output '%s/a folder' is a directory" % tmp, None),
        ('OUT a FIFO', ['--to=lzw', f['plain.tif'], fifo], 253, "the output '%s' is a FIFO" % fifo, None),
        ('OUT the input', ['--to=lzw', f['plain.tif'], f['plain.tif']], 241,
         "the output '%s' is the input file itself" % f['plain.tif'], None),
        ('OUT a link to the input', ['--to=lzw', f['plain.tif'], os.path.join(tmp, 'hard.tif')], 241,
         'is the input file itself', None),
        ('a full disk', ['--to=lzw', f['plain.tif'], '/dev/full'], 242,
         "the output '/dev/full' could not be written whole: No space left on device", None),
        ('standard output with nowhere to stage it', ['--to=lzw', f['plain.tif'], '-'], 253,
         'standard output cannot be prepared: no temporary file can be made in /nonexistent', None),
    ]
    for label, args, status, words, target in rows:
        env = dict(os.environ, TMPDIR='/nonexistent') if args[-1] == '-' else None
        check_failure(label, args, status, words, tmp, out=target, env=env)
    # Standard input that is not a TIFF file, through a pipe.
    with open(f['text.tif'], 'rb') as text:
        check_failure('standard input not a TIFF file', ['--to=lzw', '-', out], 247,
                      'qeflzw: standard input: is not a TIFF file', tmp, out=out, stdin=text)
    # A failed conversion to standard output writes nothing there.
    check_failure('a damaged input to standard output', ['--to=none', f['cut.tif'], '-'], 243,
                  'cut.tif: is damaged', tmp)


def on_a_terminal(tmp, f):
    """OUT '-' on a terminal and IN '-' from one are refused at once,
    before anything is read or written."""
    out = os.path.join(tmp, 'out.tif')
    for label, args, which, status, words in (
            ('standard output a terminal', ['--to=lzw', f['plain.tif'], '-'], 'stdout', 253,
             'plain.tif: standard output is a terminal'),
            ('standard input a terminal', ['--to=lzw', '-', out], 'stdin', 254,
             'standard input: is a terminal')):
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([QEFLZW] + args, stdin=slave if which == 'stdin' else subprocess.DEVNULL,
                                 stdout=slave if which == 'stdout' else subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            os.close(slave)
            try:
                err = p.communicate(timeout=20)[1].decode()
            except subprocess.TimeoutExpired:
                p.kill()
                fail('%s: still waiting after 20 s' % label)
                continue
            shown = b''
            while select.select([master], [], [], 0.2)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            os.close(master)
        if p.returncode != 1 or words not in err or '(status %d of' % status not in err:
            fail('%s: exit %d, message %r' % (label, p.returncode, err))
        if shown:
            fail('%s: %d bytes went to the terminal' % (label, len(shown)))
        if os.path.exists(out):
            fail('%s: an output was made' % label)


def successes(tmp, f):
    """Status 0 and the image in the asked form, whichever form it was in."""
    for label, src, to, want in (
            ('LZW to none', 'lzw.tif', 'none', ['None']),
            ('none to LZW', 'plain.tif', 'lzw', ['LZW']),
            ('none asked of an uncompressed file', 'plain.tif', 'none', ['None']),
            ('LZW asked of an LZW file', 'lzw.tif', 'lzw', ['LZW']),
            ('a mixed file to LZW', 'mixed.tif', 'lzw', ['LZW', 'LZW']),
            ('a mixed file to none', 'mixed.tif', 'none', ['None', 'None'])):
        out = os.path.join(tmp, 'ok.tif')
        write(out, OLD)
        r = qeflzw('--to=' + to, f[src], out)
        if r.returncode != 0 or r.stderr or r.stdout:
            fail('%s: exit %d, stderr %r' % (label, r.returncode, r.stderr))
            continue
        if compression(out) != want:
            fail('%s: the output is %s, expected %s' % (label, compression(out), want))
        if not same_image(f[src], out):
            fail('%s: not the same image' % label)
        os.unlink(out)


def standard_streams(tmp, f):
    """'-' in and out give the bytes of a named run, and -v says so."""
    named = os.path.join(tmp, 'named.tif')
    if qeflzw('--to=lzw', f['mixed.tif'], named).returncode != 0:
        fail('the named run failed')
        return
    want = read(named)
    src = read(f['mixed.tif'])
    runs = {
        'pipe in, pipe out': lambda: subprocess.run([QEFLZW, '--to=lzw', '-v', '-', '-'], input=src,
                                                    capture_output=True),
        'a file in, pipe out': lambda: subprocess.run([QEFLZW, '--to=lzw', '-v', f['mixed.tif'], '-'],
                                                      capture_output=True),
    }
    for label, go in runs.items():
        r = go()
        if r.returncode != 0 or r.stdout != want:
            fail('%s: exit %d, %d bytes, expected %d' % (label, r.returncode, len(r.stdout), len(want)))
        line = r.stderr.decode()
        expect = r'^qeflzw: (standard input|.*mixed\.tif) -> standard output: 1 page converted, ' \
                 r'1 page copied as it was, on \d+ threads?; %d bytes in, %d out\n$' % (len(src), len(want))
        if not re.match(expect, line):
            fail('%s: -v said %r' % (label, line))
    # Redirections: standard input and output are files (`< in > out`), and
    # a pipe in with a file out; the result is the named run's.
    piped_out = os.path.join(tmp, 'redirected.tif')
    for label, stdin in (('redirected files', open(f['mixed.tif'], 'rb')),
                         ('a pipe in, a file out', subprocess.Popen(['cat', f['mixed.tif']],
                                                                    stdout=subprocess.PIPE).stdout)):
        with stdin, open(piped_out, 'wb') as stdout:
            rc = subprocess.run([QEFLZW, '--to=lzw', '-', '-'], stdin=stdin, stdout=stdout).returncode
        if rc != 0 or read(piped_out) != want:
            fail('%s: exit %d, the output differs from the named run' % (label, rc))
    # `>>` onto the input itself is the input as output.
    with open(f['plain.tif'], 'rb') as stdin, open(f['plain.tif'], 'ab') as stdout:
        r = subprocess.run([QEFLZW, '--to=lzw', '-', '-'], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
    if r.returncode != 1 or b'standard output is the input file itself' not in r.stderr:
        fail('>> onto the input: exit %d, %r' % (r.returncode, r.stderr))
    # -v on a named run: the names, and the threads asked for.
    r = qeflzw('--to=none', '-v', f['lzw.tif'], named, env=dict(os.environ, QEFLZW_THREADS='1'))
    line = r.stderr.decode()
    if r.returncode != 0 or not re.match(r'^qeflzw: %s -> %s: 1 page converted, on 1 thread; %d bytes in, %d out\n$'
                                         % (re.escape(f['lzw.tif']), re.escape(named),
                                            os.path.getsize(f['lzw.tif']), os.path.getsize(named)), line):
        fail('-v on a named run said %r' % line)


def usage(tmp, f):
    """Usage errors: 2, the reason and the pointer to --help, nothing made;
    --help and --version on standard output with 0."""
    out = os.path.join(tmp, 'usage.tif')
    for args, words in ((['--to=compress', f['plain.tif'], out], "--to takes lzw or none, not 'compress'"),
                        (['-q', '--to=lzw', f['plain.tif'], out], "unknown option '-q'"),
                        (['-v', f['plain.tif'], out], '--to=lzw or --to=none is needed'),
                        (['--to=lzw', f['plain.tif']], 'OUT is missing'),
                        (['--to=lzw', f['plain.tif'], out, out], 'one IN and one OUT are taken')):
        r = qeflzw(*args)
        err = r.stderr.decode()
        if r.returncode != 2 or words not in err or "Try 'qeflzw --help'" not in err or r.stdout:
            fail('%s: exit %d, stderr %r' % (args, r.returncode, err))
        if os.path.exists(out):
            fail('%s: an output was made' % args)
    with open(os.path.join(SRC, 'CMakeLists.txt')) as cm:
        version = re.search(r'project\(\S+ VERSION (\S+)', cm.read()).group(1)
    for args, words in ((['--help'], 'Usage: qeflzw --to=lzw|none'), (['-h'], 'Usage: qeflzw'),
                        (['--version'], 'qeflzw (Solvane Studio installation set) %s\n' % version)):
        r = qeflzw(*args)
        if r.returncode != 0 or words not in r.stdout.decode() or r.stderr:
            fail('%s: exit %d, stdout %r' % (args, r.returncode, r.stdout[:80]))
    with open('/dev/full', 'wb') as full:
        r = subprocess.run([QEFLZW, '--help'], stdout=full, stderr=subprocess.PIPE)
    if r.returncode != 1 or b'standard output could not be written: No space left on device' not in r.stderr:
        fail('--help onto a full disk: exit %d, %r' % (r.returncode, r.stderr))


def shared_strips_tiff(path, strips):
    """An uncompressed 8-bit page of `strips` strips of 64 MiB that all name
    the same bytes, a hole after the directory: an image of strips x 64 MiB
    in a sparse file of 64 MiB."""
    width, rows = 65536, 1024
    region = width * rows
    at = 8 + 2 + 9 * 12 + 4
    at += at & 1
    table = at
    at += 2 * 4 * strips
    entries = [(256, 4, 1, width), (257, 4, 1, strips * rows), (258, 3, 1, 8), (259, 3, 1, 1),
               (262, 3, 1, 1), (273, 4, strips, table), (277, 3, 1, 1), (278, 4, 1, rows),
               (279, 4, strips, table + 4 * strips)]
    head = b'II*\x00' + struct.pack('<I', 8) + struct.pack('<H', len(entries))
    for tag, typ, count, value in entries:
        field = struct.pack('<H', value) + b'\0\0' if typ == 3 else struct.pack('<I', value)
        head += struct.pack('<HHI', tag, typ, count) + field
    head += struct.pack('<I', 0)
    head += b'\0' * (table - len(head))
    data_at = at + (at & 1)
    head += struct.pack('<%dI' % strips, *([data_at] * strips))
    head += struct.pack('<%dI' % strips, *([region] * strips))
    with open(path, 'wb') as f:
        f.write(head)
        f.truncate(data_at + region)


def past_4gib(tmp):
    """An output past 4 GiB is written as BigTIFF, and -v says so (to
    /dev/null: 4 GiB go through the converter, none to the disk)."""
    src = os.path.join(tmp, 'huge.tif')
    shared_strips_tiff(src, 65)
    r = qeflzw('-v', '--to=none', src, '/dev/null')
    if r.returncode != 0 or b'written as BigTIFF' not in r.stderr:
        fail('an output past 4 GiB: exit %d, stderr %r' % (r.returncode, r.stderr))
    r = qeflzw(src, '/dev/null', '0')
    if r.returncode != 249:  # nothing to decompress, as always
        fail('the three-argument form on it: exit %d' % r.returncode)
    r = qeflzw(src, '/dev/null', '2')
    if r.returncode != 244:
        fail('the three-argument form past 4 GiB: exit %d, expected its refusal 244' % r.returncode)
    os.unlink(src)


def main():
    if not os.access(QEFLZW, os.X_OK):
        skip.skip('%s is not built' % QEFLZW)
    for tool in ('tiffcp', 'tiffinfo'):
        skip.require_program(tool, 'libtiff-tools')
    skip.require_path(TIFF_SAME, "the shared tools' tiff-same")
    with tempfile.TemporaryDirectory(prefix='qeflzw-cli-') as tmp:
        f = fixtures(tmp)
        work = os.path.join(tmp, 'work')
        os.mkdir(work)
        failures_table(work, f)
        on_a_terminal(work, f)
        successes(work, f)
        standard_streams(work, f)
        usage(work, f)
        past_4gib(work)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
