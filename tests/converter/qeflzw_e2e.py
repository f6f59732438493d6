#!/usr/bin/python3
"""End-to-end tests of qeflzw against libtiff and Pillow.

qeflzw_e2e.py generated   images made here, in every class the converter handles
qeflzw_e2e.py flavours    multi-page, tiled, BigTIFF and FillOrder 2 files made
                          with tiffcp, pointer tags and broken entries, in every mode
qeflzw_e2e.py pyramids    SubIFDs pyramids written by vips and tifffile (both byte
                          orders, TIFF and BigTIFF, strips and tiles), every level
                          checked, on one thread and on several
qeflzw_e2e.py refusals    inputs it must refuse, with their exit codes
qeflzw_e2e.py corpus      every file of ../shared/corpus/tiff, both directions
qeflzw_e2e.py layout      the option form's --predictor and --strip-size, both ways

Each check of a converted file: the exit status is 1; libtiff (tiffinfo -D)
reports nothing on the output that it does not report on the input;
../shared/tools/tiff-same --all finds the same samples and every tag kept in
every page; Pillow decodes the same pixels where it reads the input; no
value or directory stands at an odd offset where the layout does not pin it.
The input is never changed.
"""
import concurrent.futures
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile

SRC = os.environ.get('SV_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
BIN = os.environ.get('SV_BIN_DIR', os.path.join(SRC, 'build', 'bin'))
SHARED = os.environ.get('SV_SHARED_DIR', os.path.join(SRC, '..', 'shared'))
QEFLZW = os.path.join(BIN, 'qeflzw')
TIFF_SAME = os.path.join(SHARED, 'tools', 'tiff-same')
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import skip  # noqa: E402

# Exit statuses the converter documents (README, converter section).
DOCUMENTED = {1, 241, 242, 243, 244, 247, 248, 249, 250, 251, 252, 253, 254}

failures = []


def fail(what):
    failures.append(what)
    print('FAIL', what)


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, errors='replace')


def sha1(path):
    with open(path, 'rb') as f:
        return hashlib.sha1(f.read()).hexdigest()


def qeflzw(src, dst, mode, threads=None):
    before = sha1(src)
    env = dict(os.environ)
    if threads is not None:
        env['QEFLZW_THREADS'] = str(threads)
    rc = subprocess.run([QEFLZW, src, dst, mode], env=env).returncode
    if sha1(src) != before:
        fail('%s: the input was changed' % src)
    return rc


def libtiff_problems(path):
    err = run('tiffinfo', '-D', path).stderr
    return set(l for l in err.split('\n') if 'Error' in l or 'Warning' in l)


def first_dir_value(path, name):
    for line in run('tiffinfo', path).stdout.split('\n'):
        if name in line:
            return line
    return ''


def planar_separate(path):
    return 'separate image planes' in first_dir_value(path, 'Planar Configuration')


def same_samples_any_layout(a, b, tmp, pages=None):
    """The samples of pages (numbered from 1; all when None) compared one
    page at a time, each first put by libtiff in one strip per plane. Two
    cases need it: for separate planes tiffinfo -d lists strips by row across
    planes, so its dump depends on the strip layout; and libtiff decodes a
    damaged fax page differently depending on the page read before it."""
    count = len(directories(a)[0])
    for page in pages or range(1, count + 1):
        dumps = []
        for i, p in enumerate((a, b)):
            n = os.path.join(tmp, 'norm%d.tif' % i)
            run('tiffcp', '-c', 'none', '-r', '1000000', '%s,%d' % (p, page - 1), n)
            dump = run('tiffinfo', '-d', n).stdout.split('\n')
            dumps.append([l for l in dump if re.match(r'^ [0-9a-f][0-9a-f]|^ *Strip ', l)])
        if dumps[0] != dumps[1] or not dumps[0]:
            return False
    return True


def pillow_pixels(path):
    """What Pillow decodes; None where it cannot read the file (Pillow 9
    reads no big-endian BigTIFF, and warns as it gives up)."""
    import warnings
    try:
        from PIL import Image
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            with Image.open(path) as im:
                im.load()
                return im.mode, im.size, im.tobytes()
    except Exception:
        return None


def pillow_exif(path):
    from PIL import Image
    with Image.open(path) as im:
        return dict(im.getexif().get_ifd(0x8769))


SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4, 16: 8, 17: 8, 18: 8}


def directories(path):
    """The main chain: [(offset, [(tag, type, count, value offset or None, size)])]."""
    b = open(path, 'rb').read()
    bo = '<' if b[:2] == b'II' else '>'
    big = struct.unpack(bo + 'H', b[2:4])[0] == 43
    cnt, ent, off, room = ('Q', 20, 'Q', 8) if big else ('H', 12, 'I', 4)
    at = struct.unpack(bo + off, b[8:16] if big else b[4:8])[0]
    out, seen = [], set()
    while at and at not in seen and at + struct.calcsize(cnt) <= len(b):
        seen.add(at)
        n = struct.unpack(bo + cnt, b[at:at + struct.calcsize(cnt)])[0]
        first = at + struct.calcsize(cnt)
        entries = []
        for i in range(n):
            e = b[first + ent * i:first + ent * (i + 1)]
            if len(e) < ent:
                break
            tag, typ = struct.unpack(bo + 'HH', e[:4])
            count = struct.unpack(bo + off, e[4:4 + room])[0]
            size = SIZES.get(typ, 1) * count
            value = struct.unpack(bo + off, e[4 + room:])[0] if size > room else None
            entries.append((tag, typ, count, value, size))
        out.append((at, entries))
        nxt = first + ent * n
        at = struct.unpack(bo + off, b[nxt:nxt + room])[0] if nxt + room <= len(b) else 0
    return out, len(b), big


# Values the original layout places in the first directory of a TIFF file:
# the strings, the rationals and the array tags it names.
PINNED = {258, 273, 279, 280, 281, 291, 297, 301, 320}


def odd_places(path):
    """Directories and values at odd offsets that the layout does not pin."""
    dirs, _, big = directories(path)
    odd = []
    for i, (at, entries) in enumerate(dirs):
        if at & 1:
            odd.append('directory %d' % (i + 1))
        for tag, typ, _, value, _ in entries:
            pinned = i == 0 and not big and (typ in (2, 5) or tag in PINNED)
            if value is not None and value & 1 and not pinned:
                odd.append('tag %d of directory %d' % (tag, i + 1))
    return odd


def allowed_changes(src):
    """Tags the output may leave out or point elsewhere: entries whose values
    lie past the end of the input (dropped), and JPEGInterchangeFormat and
    GlobalParametersIFD (what they point at is copied and pointed at anew)."""
    dirs, size, _ = directories(src)
    tags = {400, 513}
    for _, entries in dirs:
        tags |= {tag for tag, _, _, value, n in entries if value is not None and value + n > size}
    return tags


def check_converted(src, dst, label, tmp):
    new = libtiff_problems(dst) - libtiff_problems(src)
    if new:
        fail('%s: libtiff reports on the output: %s' % (label, sorted(new)[:2]))
    same = run(TIFF_SAME, '--all', src, dst)
    problems = [l for l in same.stdout.split('\n') if l]
    allowed = allowed_changes(src)
    for i, l in enumerate(problems):
        if l.startswith('tags not kept'):
            lost = [int(t) for t in l.split('[')[1].rstrip(']').split(',')]
            if not set(lost) - allowed:
                problems[i] = ''
    problems = [l for l in problems if l]
    if len(problems) == 1 and problems[0].startswith('decoded samples differ'):
        pages = [int(d) for d in problems[0].split('[')[1].rstrip(')]').split(',')]
        if same_samples_any_layout(src, dst, tmp, pages):
            problems = []
    if problems:
        fail('%s: %s' % (label, '; '.join(problems)))
    odd = odd_places(dst)
    if odd and not odd_places(src):
        fail('%s: at odd offsets: %s' % (label, odd[:3]))
    # Pillow decodes uncompressed data itself and LZW data through libtiff;
    # the two disagree on separate planes and on YCbCr, so those are left to
    # libtiff alone.
    if planar_separate(src) or 'YCbCr' in first_dir_value(src, 'Photometric'):
        return
    a = pillow_pixels(src)
    if a is not None and pillow_pixels(dst) != a:
        fail('%s: Pillow decodes other pixels' % label)


# ---- A small TIFF writer for the generated images ---------------------------

def tiff_bytes(width, height, bits, spp, photometric, big=False, planar=1, rows_per_strip=None,
               sample_format=1, pixels=None, extra=(), exif=(), bits_each=None):
    """An uncompressed TIFF. extra: (tag, type, count, value bytes in file order);
    exif: the same, for an Exif directory placed after the values."""
    bo = '>' if big else '<'
    row = (width * bits * (1 if planar == 2 else spp) + 7) // 8
    planes = spp if planar == 2 else 1
    if pixels is None:
        pixels = bytes((x * 7 + (x // 13) * 31) & 0xFF for x in range(row * height * planes))
    rps = rows_per_strip or height
    strips = []
    for p in range(planes):
        for r in range(0, height, rps):
            n = min(rps, height - r)
            start = p * row * height + r * row
            strips.append(pixels[start:start + n * row])
    entries = []

    def add(tag, typ, count, raw):
        entries.append((tag, typ, count, raw))

    def shorts(tag, *v):
        add(tag, 3, len(v), struct.pack(bo + '%dH' % len(v), *v))

    def longs(tag, *v):
        add(tag, 4, len(v), struct.pack(bo + '%dI' % len(v), *v))

    longs(256, width)
    longs(257, height)
    shorts(258, *(bits_each or [bits] * spp))
    shorts(259, 1)
    shorts(262, photometric)
    shorts(277, spp)
    longs(278, rps)
    shorts(284, planar)
    if sample_format != 1:
        shorts(339, *([sample_format] * spp))
    if photometric == 3:
        n = 1 << bits
        shorts(320, *([(i * 65535) // (n - 1) for i in range(n)] * 3))
    if photometric == 2 and spp == 4:
        shorts(338, 2)
    for e in extra:
        add(*e)
    if exif:
        longs(34665, 0)  # pointed at the Exif directory below
    data = b''.join(strips)
    offsets, at = [], 8
    for s in strips:
        offsets.append(at)
        at += len(s)
    longs(273, *offsets)
    longs(279, *[len(s) for s in strips])
    entries.sort()
    ifd = 8 + len(data)
    ifd += ifd & 1
    values_at = ifd + 2 + 12 * len(entries) + 4
    head = (b'MM' if big else b'II') + struct.pack(bo + 'HI', 42, ifd)
    body = bytearray(data + b'\0' * (ifd - 8 - len(data)))
    directory = struct.pack(bo + 'H', len(entries))
    values = b''
    for tag, typ, count, raw in entries:
        if len(raw) <= 4:
            field = raw + b'\0' * (4 - len(raw))
        else:
            field = struct.pack(bo + 'I', values_at + len(values))
            values += raw + (b'\0' if len(raw) & 1 else b'')
        directory += struct.pack(bo + 'HHI', tag, typ, count) + field
    directory += b'\0\0\0\0'
    if exif:
        values += b'\0' * ((values_at + len(values)) & 1)
        sub_at = values_at + len(values)
        i = [t for t, _, _, _ in entries].index(34665)
        at = 2 + 12 * i + 8
        directory = directory[:at] + struct.pack(bo + 'I', sub_at) + directory[at + 4:]
        sub_values_at = sub_at + 2 + 12 * len(exif) + 4
        sub, sub_values = struct.pack(bo + 'H', len(exif)), b''
        for tag, typ, count, raw in sorted(exif):
            if len(raw) <= 4:
                field = raw + b'\0' * (4 - len(raw))
            else:
                field = struct.pack(bo + 'I', sub_values_at + len(sub_values))
                sub_values += raw
            sub += struct.pack(bo + 'HHI', tag, typ, count) + field
        values += sub + b'\0\0\0\0' + sub_values
    return head + bytes(body) + directory + values


def generated(tmp):
    big_row = 9000  # rows over 8192 bytes
    private = [
        (700, 1, 40, b'<x:xmpmeta>' + b'x' * 29),              # XMP
        (33432, 2, 21, b'(c) made for a test.\0'),            # Copyright
        (34675, 7, 600, bytes(range(256)) * 2 + bytes(88)),   # ICC profile (as bytes)
        (42112, 2, 3, b'ab\0'),                               # a short string, in its entry
        (65000, 4, 5, struct.pack('<5I', 1, 2, 3, 4, 5)),     # private LONG array
        (65001, 12, 2, struct.pack('<2d', 1.5, -2.25)),       # private DOUBLEs
    ]
    private_mm = [(t, ty, c, v if ty not in (4, 12) else
                   (struct.pack('>5I', 1, 2, 3, 4, 5) if ty == 4 else struct.pack('>2d', 1.5, -2.25)))
                  for t, ty, c, v in private]
    cases = [
        # name, tiff_bytes arguments, tiffcp LZW option
        ('grey1', dict(width=301, height=77, bits=1, spp=1, photometric=0), 'lzw'),
        ('grey4', dict(width=155, height=60, bits=4, spp=1, photometric=1), 'lzw'),
        ('palette8', dict(width=200, height=50, bits=8, spp=1, photometric=3), 'lzw'),
        ('grey8-strips', dict(width=640, height=480, bits=8, spp=1, photometric=1, rows_per_strip=7), 'lzw'),
        ('rgb8-pred2', dict(width=320, height=200, bits=8, spp=3, photometric=2), 'lzw:2'),
        ('rgba8-mm', dict(width=123, height=45, bits=8, spp=4, photometric=2, big=True), 'lzw:2'),
        ('cmyk8', dict(width=90, height=70, bits=8, spp=4, photometric=5), 'lzw'),
        ('grey16-mm-pred2', dict(width=257, height=99, bits=16, spp=1, photometric=1, big=True), 'lzw:2'),
        ('rgb16-pred2', dict(width=100, height=40, bits=16, spp=3, photometric=2), 'lzw:2'),
        ('float32-pred3', dict(width=150, height=50, bits=32, spp=1, photometric=1, sample_format=3), 'lzw:3'),
        ('float32-mm-pred3', dict(width=99, height=33, bits=32, spp=3, photometric=2, sample_format=3,
                                  big=True), 'lzw:3'),
        ('rgb8-planar2', dict(width=210, height=90, bits=8, spp=3, photometric=2, planar=2,
                              rows_per_strip=16), 'lzw:2'),
        ('strip-over-64k', dict(width=1000, height=300, bits=8, spp=1, photometric=1), 'lzw'),
        ('rows-over-8192', dict(width=big_row, height=12, bits=8, spp=1, photometric=1,
                                rows_per_strip=5), 'lzw'),
        ('private-tags', dict(width=64, height=64, bits=8, spp=1, photometric=1, extra=private), 'lzw'),
        ('private-tags-mm', dict(width=64, height=64, bits=8, spp=1, photometric=1, big=True,
                                 extra=private_mm), 'lzw:2'),
        ('exif', dict(width=48, height=32, bits=8, spp=3, photometric=2, extra=private[:2],
                      exif=[(33434, 5, 1, struct.pack('<2I', 1, 125)),
                            (36867, 2, 20, b'2026:12:22 10:00:00\0'),
                            (37386, 5, 1, struct.pack('<2I', 50, 10)),
                            (42035, 2, 4, b'ABC\0')]), 'lzw'),
    ]
    for name, args, lzw_opt in cases:
        plain = os.path.join(tmp, name + '.tif')
        with open(plain, 'wb') as f:
            f.write(tiff_bytes(**args))
        packed = os.path.join(tmp, name + '.lzw.tif')
        r = run('tiffcp', '-c', lzw_opt, plain, packed)
        if r.returncode != 0:
            fail('%s: tiffcp could not make the LZW input: %s' % (name, r.stderr.strip()))
            continue
        out1 = os.path.join(tmp, name + '.q1.tif')
        out0 = os.path.join(tmp, name + '.q0.tif')
        back = os.path.join(tmp, name + '.back.tif')
        for src, dst, mode in ((plain, out1, '1'), (packed, out0, '0'), (out1, back, '0')):
            rc = qeflzw(src, dst, mode)
            if rc != 1:
                fail('%s: %s mode %s exit %d' % (name, os.path.basename(src), mode, rc))
            else:
                check_converted(src, dst, '%s (%s, mode %s)' % (name, os.path.basename(src), mode), tmp)
        if os.path.exists(back) and open(back, 'rb').read() != open(plain, 'rb').read():
            # The layout differs (tags added, one strip); the samples must not.
            if run(TIFF_SAME, plain, back).returncode != 0 and not same_samples_any_layout(plain, back, tmp):
                fail('%s: round trip changed the image' % name)
    # The Exif directory comes through, as Pillow reads it.
    exif_in = pillow_exif(os.path.join(tmp, 'exif.tif'))
    for out in ('exif.q1.tif', 'exif.back.tif'):
        if pillow_exif(os.path.join(tmp, out)) != exif_in or not exif_in:
            fail('%s: the Exif directory differs: %s' % (out, pillow_exif(os.path.join(tmp, out))))
    # Predictor and byte order: libtiff must find Predictor gone (or 1).
    for name in ('rgb8-pred2', 'float32-pred3'):
        line = first_dir_value(os.path.join(tmp, name + '.q0.tif'), 'Predictor')
        if line and 'none' not in line and '1' not in line:
            fail('%s: the decompressed output still names a predictor: %s' % (name, line))


def tiff_tag(path, name):
    """The value tiffinfo gives the first page's tag `name` ('' when absent)."""
    line = first_dir_value(path, name)
    return line.split(':', 1)[1].strip() if ':' in line else ''


def layout(tmp):
    """--predictor and --strip-size: the same image both ways, as libtiff,
    tiff-same and Pillow read it, with the strips and the Predictor asked for."""
    cases = [
        # name, tiff_bytes arguments, the predictor --predictor gives
        ('grey8', dict(width=640, height=480, bits=8, spp=1, photometric=1, rows_per_strip=7), '2'),
        ('rgb8', dict(width=320, height=200, bits=8, spp=3, photometric=2, rows_per_strip=64), '2'),
        ('grey16-mm', dict(width=257, height=99, bits=16, spp=1, photometric=1, big=True), '2'),
        ('float32', dict(width=150, height=50, bits=32, spp=1, photometric=1, sample_format=3), '3'),
        ('float32-mm', dict(width=99, height=33, bits=32, spp=3, photometric=2, sample_format=3,
                            big=True, rows_per_strip=5), '3'),
        ('rgb8-planar2', dict(width=210, height=90, bits=8, spp=3, photometric=2, planar=2,
                              rows_per_strip=16), '2'),
        ('grey1', dict(width=301, height=77, bits=1, spp=1, photometric=0), None),
        ('rows-over-8192', dict(width=9000, height=12, bits=8, spp=1, photometric=1, rows_per_strip=5), '2'),
    ]
    for name, args, predictor in cases:
        plain = os.path.join(tmp, name + '.tif')
        with open(plain, 'wb') as f:
            f.write(tiff_bytes(**args))
        row = (args['width'] * args['bits'] * (1 if args.get('planar', 1) == 2 else args['spp']) + 7) // 8
        input_rows = tiff_tag(plain, 'Rows/Strip')
        # The option, and the rows per strip it must give.
        strips = [([], None), (['--strip-size=65536'], str(min(max(1, 65536 // row), args['height']))),
                  (['--strip-size=1'], '1'), (['--strip-size=input'], input_rows)]
        for extra, rows in strips:
            for pred in ([], ['--predictor']):
                label = '%s %s' % (name, ' '.join(pred + extra) or 'defaults')
                packed = os.path.join(tmp, name + '.p.tif')
                back = os.path.join(tmp, name + '.b.tif')
                r = run(QEFLZW, '--to=lzw', *pred, *extra, plain, packed)
                if r.returncode != 0:
                    fail('%s: exit %d %s' % (label, r.returncode, r.stderr.strip()))
                    continue
                check_converted(plain, packed, label, tmp)
                want = (predictor or '') if pred else ''
                got = tiff_tag(packed, 'Predictor')
                if want and not got.startswith({'2': 'horizontal', '3': 'floating'}[want]):
                    fail('%s: Predictor %r, not %s' % (label, got, want))
                if not want and got and 'none' not in got:
                    fail('%s: Predictor %r where none applies' % (label, got))
                if rows and tiff_tag(packed, 'Rows/Strip') != rows:
                    fail('%s: %s rows per strip, not %s' % (label, tiff_tag(packed, 'Rows/Strip'), rows))
                # Back with the same strips asked for.
                r = run(QEFLZW, '--to=none', *extra, packed, back)
                if r.returncode != 0:
                    fail('%s back: exit %d %s' % (label, r.returncode, r.stderr.strip()))
                    continue
                check_converted(packed, back, label + ' back', tmp)
                if run(TIFF_SAME, plain, back).returncode != 0 and not same_samples_any_layout(plain, back, tmp):
                    fail('%s: the round trip changed the image' % label)
                if rows and tiff_tag(back, 'Rows/Strip') != rows:
                    fail('%s back: %s rows per strip, not %s' % (label, tiff_tag(back, 'Rows/Strip'), rows))
    # A tiled image stays tiled: the options touch strips only.
    plain = os.path.join(tmp, 'tiled.tif')
    run('tiffcp', '-t', '-w', '32', '-l', '32', os.path.join(tmp, 'rgb8.tif'), plain)
    packed = os.path.join(tmp, 'tiled.p.tif')
    r = run(QEFLZW, '--to=lzw', '--predictor', '--strip-size=100', plain, packed)
    if r.returncode != 0:
        fail('tiled: exit %d %s' % (r.returncode, r.stderr.strip()))
    else:
        check_converted(plain, packed, 'tiled --predictor', tmp)
        if tiff_tag(packed, 'Tile Width') != tiff_tag(plain, 'Tile Width'):
            fail('tiled: the tiles changed')


def compressions(path):
    """Each page's compression as tiffinfo names it (sub-directories, which
    it prints inside a page after a "--- " line, left out)."""
    found, inside = [], False
    for line in run('tiffinfo', path).stdout.split('\n'):
        if line.startswith('=== TIFF directory'):
            found.append(None)
            inside = True
        elif line.startswith('--- '):
            inside = False
        m = re.search(r'Compression Scheme: (\S+)', line)
        if m and inside and found[-1] is None:
            found[-1] = m.group(1)
    return found


def sub_image_samples(path):
    """The samples of every image SubIFDs chains lead to, as libtiff decodes them."""
    offsets = re.findall(r'SubIFD Offsets:\s+(\d+)', run('tiffinfo', path).stdout)
    dumps = [run('tiffinfo', '-o', o, '-d', path).stdout.split('\n') for o in offsets]
    return [[l for l in d if re.match(r'^ [0-9a-f][0-9a-f]', l)] for d in dumps]


def patch_entry(b, tag, count=None, value=None):
    """Sets the count and/or value field of `tag` in the first directory of a
    little-endian TIFF file held in bytearray b."""
    ifd = struct.unpack('<I', b[4:8])[0]
    for i in range(struct.unpack('<H', b[ifd:ifd + 2])[0]):
        at = ifd + 2 + 12 * i
        if struct.unpack('<H', b[at:at + 2])[0] == tag:
            if count is not None:
                b[at + 4:at + 8] = struct.pack('<I', count)
            if value is not None:
                b[at + 8:at + 12] = struct.pack('<I', value)


def flavours(tmp):
    def write(name, data):
        path = os.path.join(tmp, name)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    rgb = write('rgb.tif', tiff_bytes(width=70, height=45, bits=8, spp=3, photometric=2))
    grey = write('grey.tif', tiff_bytes(width=50, height=30, bits=8, spp=1, photometric=1))
    grey16 = write('grey16.tif', tiff_bytes(width=33, height=20, bits=16, spp=1, photometric=1))
    bilevel = write('bilevel.tif', tiff_bytes(width=61, height=40, bits=1, spp=1, photometric=0))
    tile = ['-t', '-w', '16', '-l', '16']  # 70 x 45: edge tiles on the right and at the bottom
    made = [
        # name, [(tiffcp options, input)], one per page
        ('three-pages', [(['-c', 'none'], rgb), (['-c', 'lzw:2'], grey), (['-c', 'lzw'], grey16)]),
        ('with-fax-page', [(['-c', 'lzw'], grey), (['-c', 'g4'], bilevel)]),  # the fax page is copied
        ('tiled-contig-lzw', [(['-c', 'lzw:2'] + tile, rgb)]),
        ('tiled-contig-none', [(['-c', 'none'] + tile, rgb)]),
        ('tiled-planar-lzw', [(['-c', 'lzw', '-p', 'separate'] + tile, rgb)]),
        ('tiled-planar-none', [(['-c', 'none', '-p', 'separate'] + tile, rgb)]),
        ('bigtiff-strips', [(['-8', '-c', 'lzw', '-r', '7'], rgb), (['-8', '-c', 'none'], grey)]),
        ('bigtiff-tiles', [(['-8', '-c', 'lzw:2'] + tile, rgb)]),
        ('fill2-none', [(['-c', 'none', '-f', 'lsb2msb'], grey)]),
        ('fill2-lzw', [(['-c', 'lzw', '-f', 'lsb2msb'], rgb)]),
        ('fill2-bilevel-lzw', [(['-c', 'lzw', '-f', 'lsb2msb'], bilevel)]),
    ]
    inputs = []
    for name, pages in made:
        path = os.path.join(tmp, name + '.tif')
        for i, (opts, src) in enumerate(pages):
            r = run('tiffcp', *(['-a'] if i else []), *opts, src, path)
            if r.returncode != 0:
                fail('%s: tiffcp could not make it: %s' % (name, r.stderr.strip()))
        inputs.append(path)

    # JPEGInterchangeFormat and GlobalParametersIFD typed LONG, a Software
    # string past the end of the file and a private tag of 2^30 values.
    b = bytearray(tiff_bytes(width=40, height=20, bits=8, spp=1, photometric=1,
                             extra=[(305, 2, 20, b'a broken Software!!\0'),
                                    (400, 4, 1, b'\0\0\0\0'), (513, 4, 1, b'\0\0\0\0'),
                                    (514, 4, 1, struct.pack('<I', 9)),
                                    (65000, 4, 3, struct.pack('<3I', 1, 2, 3))]))
    b += b'\0' * (len(b) & 1)
    patch_entry(b, 513, value=len(b))
    b += b'\xff\xd8JPEG!\xff\xd9' + b'\0'
    patch_entry(b, 400, value=len(b))
    b += struct.pack('<HHHII', 1, 700, 1, 2, 0x4241) + b'\0\0\0\0'
    patch_entry(b, 305, value=len(b) + 1000)
    patch_entry(b, 65000, count=1 << 30)
    pointers = write('pointers-broken.tif', bytes(b))
    inputs.append(pointers)

    # SubIFDs: a chain of two reduced images, copied with their strips.
    b = bytearray(tiff_bytes(width=40, height=20, bits=8, spp=1, photometric=1,
                             extra=[(330, 13, 1, b'\0\0\0\0')]))
    at = len(b) + (len(b) & 1)
    patch_entry(b, 330, value=at)
    for i, (w, h) in enumerate(((20, 10), (10, 5))):
        b += b'\0' * (len(b) & 1)
        here = len(b)
        entries = [(254, 4, 1), (256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, 1), (262, 3, 1),
                   (273, 4, here + 2 + 12 * 10 + 4), (277, 3, 1), (278, 4, h), (279, 4, w * h)]
        d = struct.pack('<H', len(entries))
        for tag, typ, v in entries:
            d += struct.pack('<HHI', tag, typ, 1) + struct.pack('<I' if typ == 4 else '<HH', *([v] if typ == 4 else [v, 0]))
        last = i == 1
        d += struct.pack('<I', 0 if last else here + len(d) + 4 + w * h + ((here + len(d) + 4 + w * h) & 1))
        b += d + bytes((x * 37 + i) & 0xFF for x in range(w * h))
    sub_images = write('subifds.tif', bytes(b))
    inputs.append(sub_images)

    for src in inputs:
        name = os.path.basename(src)
        pages = compressions(src)
        for mode in '012':
            out = os.path.join(tmp, name + '.m%s.tif' % mode)
            want = {'0': 1 if 'LZW' in pages else 249, '1': 1 if 'None' in pages else 250, '2': 1}[mode]
            rc = qeflzw(src, out, mode)
            if rc != want:
                fail('%s mode %s: exit %d, expected %d' % (name, mode, rc, want))
                continue
            if rc != 1:
                continue
            check_converted(src, out, '%s mode %s' % (name, mode), tmp)
            turned = {'0': {'LZW': 'None'}, '1': {'None': 'LZW'}, '2': {'LZW': 'None', 'None': 'LZW'}}[mode]
            expected = [turned.get(c, c) for c in pages]
            if compressions(out) != expected:
                fail('%s mode %s: pages %s, expected %s' % (name, mode, compressions(out), expected))
            with open(src, 'rb') as f, open(out, 'rb') as g:
                if (f.read(4)[2] == 43) != (g.read(4)[2] == 43):
                    fail('%s mode %s: BigTIFF in and out differ' % (name, mode))
            if ('Tile Width' in run('tiffinfo', src).stdout) != ('Tile Width' in run('tiffinfo', out).stdout):
                fail('%s mode %s: tiles not kept' % (name, mode))
            if sub_image_samples(src) != sub_image_samples(out):
                fail('%s mode %s: the SubIFDs images differ' % (name, mode))
            if sub_image_samples(src) != sub_image_samples(out):
                fail('%s mode %s: the SubIFDs images differ' % (name, mode))
        back = os.path.join(tmp, name + '.back.tif')
        if qeflzw(os.path.join(tmp, name + '.m2.tif'), back, '2') != 1:
            fail('%s: converting back failed' % name)
        else:
            check_converted(src, back, name + ' (back)', tmp)

    # The pointers lead to copies of what they pointed at; the broken
    # entries are gone.
    out = os.path.join(tmp, 'pointers-broken.tif.m2.tif')
    dirs, _, _ = directories(out)
    fields = {}
    with open(out, 'rb') as f:
        data = f.read()
    at = dirs[0][0]
    for i in range(len(dirs[0][1])):
        tag, _, _, v = struct.unpack('<HHII', data[at + 2 + 12 * i:at + 14 + 12 * i])
        fields[tag] = v
    if 305 in fields or 65000 in fields:
        fail('pointers-broken: a broken entry was kept')
    if data[fields.get(513, 0):fields.get(513, 0) + 9] != b'\xff\xd8JPEG!\xff\xd9':
        fail('pointers-broken: JPEGInterchangeFormat does not lead to its stream')
    g = fields.get(400, 0)
    if data[g:g + 12] != struct.pack('<HHHII', 1, 700, 1, 2, 0x4241)[:12]:
        fail('pointers-broken: GlobalParametersIFD does not lead to its directory')


def sub_ifd_heads(path):
    """The offsets SubIFDs values lead to, in every directory reached from
    the main chain (SubIFDs images too), depth first, each offset once."""
    b = open(path, 'rb').read()
    bo = '<' if b[:2] == b'II' else '>'
    big = struct.unpack(bo + 'H', b[2:4])[0] == 43
    cnt, ent, off, room = ('Q', 20, 'Q', 8) if big else ('H', 12, 'I', 4)
    heads, seen = [], set()

    def walk(at):
        while at and at not in seen and at + struct.calcsize(cnt) <= len(b):
            seen.add(at)
            n = struct.unpack(bo + cnt, b[at:at + struct.calcsize(cnt)])[0]
            first = at + struct.calcsize(cnt)
            for i in range(n):
                e = b[first + ent * i:first + ent * (i + 1)]
                tag, typ = struct.unpack(bo + 'HH', e[:4])
                count = struct.unpack(bo + off, e[4:4 + room])[0]
                if tag != 330:
                    continue
                size = 8 if typ in (16, 18) else 4
                where = struct.unpack(bo + off, e[4 + room:])[0] if size * count > room else first + ent * i + 4 + room
                for k in range(count):
                    v = struct.unpack(bo + ('Q' if size == 8 else 'I'), b[where + size * k:where + size * (k + 1)])[0]
                    if v not in heads:
                        heads.append(v)
                        walk(v)
            nxt = first + ent * n
            at = struct.unpack(bo + off, b[nxt:nxt + room])[0]
    walk(struct.unpack(bo + off, b[8:16] if big else b[4:8])[0])
    return heads


def rerooted(path, head, dst):
    """A copy of the file whose main chain starts at `head`: libtiff's tools
    then read a SubIFDs chain as pages."""
    b = bytearray(open(path, 'rb').read())
    bo = '<' if b[:2] == b'II' else '>'
    if struct.unpack(bo + 'H', b[2:4])[0] == 43:
        b[8:16] = struct.pack(bo + 'Q', head)
    else:
        b[4:8] = struct.pack(bo + 'I', head)
    with open(dst, 'wb') as f:
        f.write(b)
    return dst


def all_compressions(path):
    """Every directory's compression as tiffinfo names it, SubIFDs images included."""
    return re.findall(r'Compression Scheme: (\S+)', run('tiffinfo', path).stdout)


def check_levels(src, dst, label, tmp):
    """Every SubIFDs chain of dst holds what the same chain of src holds, as
    libtiff reads them, and the main chains too."""
    check_converted(src, dst, label, tmp)
    a, b = sub_ifd_heads(src), sub_ifd_heads(dst)
    if len(a) != len(b) or not a:
        fail('%s: SubIFDs chains %d in, %d out' % (label, len(a), len(b)))
        return
    for i, (x, y) in enumerate(zip(a, b)):
        check_converted(rerooted(src, x, os.path.join(tmp, 'level-in.tif')),
                        rerooted(dst, y, os.path.join(tmp, 'level-out.tif')), '%s level %d' % (label, i + 1), tmp)


def pyramids(tmp):
    skip.require_program('vips', 'libvips-tools')
    try:
        import numpy
        import tifffile
    except ImportError:
        skip.skip('tifffile is not installed (Debian package python3-tifffile)')
    inputs = []
    # Large enough (4 MB) that compressing it takes several threads.
    base = os.path.join(tmp, 'base.tif')
    with open(base, 'wb') as f:
        f.write(tiff_bytes(width=1500, height=950, bits=8, spp=3, photometric=2))
    for name, opts in (('vips-lzw-tiles', ['--compression', 'lzw', '--predictor', 'horizontal', '--tile',
                                           '--tile-width', '64', '--tile-height', '64']),
                       ('vips-lzw-strips', ['--compression', 'lzw']),
                       ('vips-none-bigtiff', ['--compression', 'none', '--bigtiff']),
                       ('vips-lzw-bigtiff-tiles', ['--compression', 'lzw', '--tile', '--bigtiff'])):
        path = os.path.join(tmp, name + '.tif')
        r = run('vips', 'tiffsave', base, path, '--pyramid', '--subifd', *opts)
        if r.returncode != 0:
            fail('%s: vips could not make it: %s' % (name, r.stderr.strip()))
            continue
        inputs.append(path)
    # tifffile lists the levels as SubIFDs values and chains them too (the
    # first level's next directory is the second).
    grey = numpy.fromfunction(lambda y, x: (x * 3 + y * 5) % 251, (120, 160)).astype(numpy.uint16)
    for order in '<>':
        for big in (False, True):
            for tile in (None, (32, 32)):
                name = 'tifffile-%s%s%s' % ('le' if order == '<' else 'be', '-bigtiff' if big else '',
                                            '-tiles' if tile else '')
                path = os.path.join(tmp, name + '.tif')
                with tifffile.TiffWriter(path, byteorder=order, bigtiff=big) as t:
                    t.write(grey, subifds=2, tile=tile, photometric='minisblack')
                    t.write(grey[::2, ::2], subfiletype=1, tile=tile, photometric='minisblack')
                    t.write(grey[::4, ::4], subfiletype=1, tile=tile, photometric='minisblack')
                inputs.append(path)
    for src in inputs:
        name = os.path.basename(src)
        out = {}
        for threads in (1, 4):
            out[threads] = os.path.join(tmp, '%s.t%d.tif' % (name, threads))
            rc = qeflzw(src, out[threads], '2', threads)
            if rc != 1:
                fail('%s on %d threads: exit %d' % (name, threads, rc))
        if not all(os.path.exists(o) for o in out.values()):
            continue
        if sha1(out[1]) != sha1(out[4]):
            fail('%s: one thread and four give different bytes' % name)
        turned = {'LZW': 'None', 'None': 'LZW'}
        if all_compressions(out[1]) != [turned.get(c, c) for c in all_compressions(src)]:
            fail('%s: compressions %s from %s' % (name, all_compressions(out[1]), all_compressions(src)))
        check_levels(src, out[1], name, tmp)
        back = os.path.join(tmp, name + '.back.tif')
        if qeflzw(out[1], back, '2') != 1:
            fail('%s: converting back failed' % name)
            continue
        if all_compressions(back) != all_compressions(src):
            fail('%s: back, compressions %s' % (name, all_compressions(back)))
        check_levels(src, back, name + ' (back)', tmp)
        with open(src, 'rb') as f, open(out[1], 'rb') as g:
            if (f.read(4)[2:4] in (b'\0+', b'+\0')) != (g.read(4)[2:4] in (b'\0+', b'+\0')):
                fail('%s: BigTIFF in and out differ' % name)


def lzw_claim(width, height):
    """An 8-bit grey LZW file of one small strip that claims width x height."""
    strip = bytes([0x80, 0x00, 0x20, 0x20])  # clear, then codes; never decoded
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 5),
               (262, 3, 1, 1), (273, 4, 1, 8), (278, 4, 1, height), (279, 4, 1, len(strip))]
    ifd = 8 + len(strip)
    d = struct.pack('<H', len(entries))
    for tag, typ, count, v in entries:
        d += struct.pack('<HHI', tag, typ, count) + struct.pack('<I' if typ == 4 else '<HH', *([v] if typ == 4 else [v, 0]))
    return b'II' + struct.pack('<HI', 42, ifd) + strip + d + b'\0\0\0\0'


def refusals(tmp):
    base = os.path.join(tmp, 'base.tif')
    with open(base, 'wb') as f:
        f.write(tiff_bytes(width=64, height=64, bits=8, spp=1, photometric=1))
    made = {}
    for name, opts in (('packbits', ['-c', 'packbits']),
                       ('lzw', ['-c', 'lzw'])):
        made[name] = os.path.join(tmp, name + '.tif')
        run('tiffcp', *opts, base, made[name])
    # Our own output has its directory first: cut short, its last strip
    # runs past the end of the file.
    ours, cut = os.path.join(tmp, 'ours.tif'), os.path.join(tmp, 'cut.tif')
    qeflzw(base, ours, '1')
    with open(ours, 'rb') as f, open(cut, 'wb') as g:
        g.write(f.read()[:-100])
    unequal = os.path.join(tmp, 'unequal-bits.tif')
    with open(unequal, 'wb') as f:
        f.write(tiff_bytes(width=64, height=8, bits=8, spp=3, photometric=2, bits_each=(8, 16, 8)))
    # 66000 x 65100 bytes of LZW data would pass 4 GiB uncompressed: refused
    # before anything is decoded.
    huge = os.path.join(tmp, 'huge.tif')
    with open(huge, 'wb') as f:
        f.write(lzw_claim(66000, 65100))
    text = os.path.join(tmp, 'text.tif')
    with open(text, 'w') as f:
        f.write('not a picture at all\n')
    cases = [
        (made['packbits'], '0', 251), (made['packbits'], '2', 251), (text, '2', 247),
        (made['lzw'], '1', 250), (base, '0', 249), (os.path.join(tmp, 'missing.tif'), '2', 254),
        (unequal, '2', 244), (huge, '0', 244), (cut, '0', 243),
    ]
    for src, mode, want in cases:
        out = os.path.join(tmp, 'refused.tif')
        with open(out, 'wb') as f:
            f.write(b'old contents')
        rc = qeflzw(src, out, mode) if os.path.exists(src) else subprocess.run([QEFLZW, src, out, mode]).returncode
        if rc != want:
            fail('%s mode %s: exit %d, expected %d' % (os.path.basename(src), mode, rc, want))
        elif open(out, 'rb').read() != b'old contents':
            fail('%s mode %s: the old output was changed' % (os.path.basename(src), mode))
    rc = subprocess.run([QEFLZW, base, os.path.join(tmp, 'x.tif')]).returncode
    if rc != 248:
        fail('two arguments: exit %d' % rc)
    if qeflzw(base, base, '2') != 241:
        fail('output named as the input: not refused')
    if os.path.exists('/dev/full') and qeflzw(base, '/dev/full', '2') != 242:
        fail('a full disk: not reported')


def corpus(tmp):
    folder = os.path.join(SHARED, 'corpus', 'tiff')
    skip.require_path(folder, 'the shared corpus')
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(('.tif', '.tiff')))

    global corpus_tmp, corpus_folder
    corpus_tmp, corpus_folder = tmp, folder
    # Four files at a time, each in a process of its own (Pillow's decoders
    # are not safe to share between threads).
    with concurrent.futures.ProcessPoolExecutor(4) as pool:
        results = list(pool.map(corpus_file, range(len(names)), names))
    for _, found in results:
        for f in found:
            fail(f)
    converted = sum(n for n, _ in results)
    print('corpus: %d of %d files converted both ways' % (converted, len(names)))


def corpus_file(index, name):
    """Converts one corpus file both ways: (1 when converted, failures)."""
    del failures[:]
    return corpus_one(index, name, corpus_tmp, corpus_folder), list(failures)


# Corpus files that must convert whatever else is refused: old-style LZW
# strips are read.
MUST_CONVERT = {'libtiff__quad-lzw-compat.tiff'}


def corpus_one(index, name, tmp, folder):
    work = os.path.join(tmp, str(index))
    os.mkdir(work)
    src = os.path.join(folder, name)
    out = os.path.join(work, 'c.tif')
    back = os.path.join(work, 'c.back.tif')
    rc = qeflzw(src, out, '2')
    if rc not in DOCUMENTED:
        fail('%s: exit %d is no documented result' % (name, rc))
        return 0
    if rc != 1:
        if name in MUST_CONVERT:
            fail('%s: exit %d, but it must convert' % (name, rc))
        if os.path.exists(out):
            fail('%s: exit %d left output behind' % (name, rc))
        return 0
    check_converted(src, out, name, work)
    rc = qeflzw(out, back, '2')
    if rc != 1:
        fail('%s: converting the output back: exit %d' % (name, rc))
    else:
        check_converted(src, back, name + ' (back)', work)
    return 1


def main():
    if not os.access(QEFLZW, os.X_OK):
        skip.skip('%s is not built' % QEFLZW)
    what = sys.argv[1] if len(sys.argv) > 1 else 'generated'
    # The peers every part checks against.
    skip.require_program('tiffcp', 'libtiff-tools')
    skip.require_program('tiffinfo', 'libtiff-tools')
    try:
        import PIL  # noqa: F401
    except ImportError:
        skip.skip('Pillow is not installed (Debian package python3-pil)')
    if what != 'refusals':
        skip.require_path(TIFF_SAME, "the shared tools' tiff-same")
    with tempfile.TemporaryDirectory(prefix='qeflzw-e2e-') as tmp:
        {'generated': generated, 'flavours': flavours, 'pyramids': pyramids, 'refusals': refusals,
         'corpus': corpus, 'layout': layout}[what](tmp)
    print('%s: %d failures' % (what, len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
