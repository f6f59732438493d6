"""The benchmark behind bench/qeflzw/run.sh (see there)."""
import os
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image, ImageChops, ImageDraw

QEFLZW = os.environ['QEFLZW']
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3


def photo(path):
    """RGB 4000 x 3000: smooth gradients with sensor-like noise."""
    size = (4000, 3000)
    radial = Image.radial_gradient('L').resize(size)
    linear = Image.linear_gradient('L').rotate(90).resize(size)
    noise = Image.effect_noise(size, 12)
    r = ImageChops.add(radial, noise, 2.0)
    g = ImageChops.blend(linear, noise, 0.25)
    b = ImageChops.multiply(radial, linear)
    Image.merge('RGB', (r, g, b)).save(path, compression='raw')


def document(path):
    """8-bit grey 5000 x 7000: black words on white paper."""
    im = Image.new('L', (5000, 7000), 255)
    d = ImageDraw.Draw(im)
    for line in range(300, 6700, 60):
        x = 300
        while x < 4600:
            w = 40 + (x * 7 + line * 3) % 160
            d.rectangle([x, line, x + w, line + 30], fill=20)
            x += w + 30
    im.save(path, compression='raw')


def grey16(path):
    """16-bit grey 2000 x 2000: a gradient in the high byte, noise in the low."""
    size = (2000, 2000)
    hi = Image.radial_gradient('L').resize(size).tobytes()
    lo = Image.effect_noise(size, 40).tobytes()
    b = bytearray(len(hi) * 2)
    b[0::2] = lo
    b[1::2] = hi
    Image.frombytes('I;16', size, bytes(b)).save(path, compression='raw')


def random_bytes(path):
    """8-bit grey 3000 x 3000 of random bytes: LZW's worst case."""
    Image.frombytes('L', (3000, 3000), os.urandom(9_000_000)).save(path, compression='raw')


def tiled(path):
    """RGB 8192 x 8192 in tiles of 256 x 256: the photograph scaled up."""
    flat = path + '.flat.tif'
    photo(flat)
    with Image.open(flat) as im:
        im.resize((8192, 8192)).save(flat, compression='raw')
    subprocess.run(['tiffcp', '-t', '-w', '256', '-l', '256', flat, path], check=True)
    os.remove(flat)


def timed(cmd, env=None):
    """Seconds and peak resident KiB of one run (through /usr/bin/time: a
    child forked from this large process would count its pages)."""
    t = time.perf_counter()
    r = subprocess.run(['/usr/bin/time', '-f', '%M'] + cmd, env=env, capture_output=True, text=True)
    elapsed = time.perf_counter() - t
    if r.returncode != (1 if cmd[0] == QEFLZW else 0):
        sys.exit('failed (%d): %s\n%s' % (r.returncode, ' '.join(cmd), r.stderr))
    return elapsed, int(r.stderr.strip().split('\n')[-1])


def with_threads(n):
    """The environment for n threads; None: the program's own choice."""
    env = dict(os.environ)
    env.pop('QEFLZW_THREADS', None)
    if n is not None:
        env['QEFLZW_THREADS'] = str(n)
    return env


def load():
    return '%.2f %.2f %.2f' % os.getloadavg()


def timed_shell(script):
    """Seconds of one run of a shell script (the many-files rows)."""
    t = time.perf_counter()
    r = subprocess.run(['sh', '-c', script], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit('failed (%d): %s\n%s' % (r.returncode, script, r.stderr))
    return time.perf_counter() - t


def many_files(tmp, count=2000):
    """COUNT files of about 100 KB (RGB 200 x 170, pieces of the photograph),
    both directions: the batch form (one process) against one process per
    file under xargs -P (tiffcp, and qeflzw itself), every CPU busy."""
    src = os.path.join(tmp, 'photo-many.tif')
    photo(src)
    plain, packed = os.path.join(tmp, 'plain'), os.path.join(tmp, 'packed')
    os.mkdir(plain)
    os.mkdir(packed)
    with Image.open(src) as im:
        for i in range(count):
            x, y = (i * 197) % 3800, (i * 131) % 2830
            im.crop((x, y, x + 200, y + 170)).save(os.path.join(plain, 'f%04d.tif' % i), compression='raw')
    os.remove(src)
    cpus = os.cpu_count()
    subprocess.run(['sh', '-c', 'cd %s && ls | xargs -P %d -I{} tiffcp -c lzw {} %s/{}' % (plain, cpus, packed)],
                   check=True)
    print('%d files of %d KB, %d at a time, load %s' % (
        count, os.path.getsize(os.path.join(plain, 'f0000.tif')) // 1000, cpus, load()))
    print('%-10s %8s %8s %8s | %7s %7s' % ('direction', 'tiffcp', 'qeflzw', 'batch', 'x tiffcp', 'x qeflzw'))
    for direction, folder, to, peer in (('compress', plain, 'lzw', 'lzw'), ('decompress', packed, 'none', 'none')):
        outs = {k: os.path.join(tmp, 'out-' + k) for k in ('t', 'q', 'b')}
        per_file = 'cd %s && ls | xargs -P %d -I{} ' % (folder, cpus)
        scripts = {'t': per_file + 'tiffcp -c %s {} %s/{}' % (peer, outs['t']),
                   'q': per_file + '%s --to=%s {} %s/{}' % (QEFLZW, to, outs['q']),
                   'b': 'cd %s && %s --to=%s -o %s *.tif' % (folder, QEFLZW, to, outs['b'])}
        best = {k: float('inf') for k in scripts}
        for _ in range(ROUNDS):  # in turn, each into an empty folder
            for key, script in scripts.items():
                subprocess.run(['rm', '-rf', outs[key]], check=True)
                os.mkdir(outs[key])
                best[key] = min(best[key], timed_shell(script))
        for name in os.listdir(folder):
            with open(os.path.join(outs['q'], name), 'rb') as a, open(os.path.join(outs['b'], name), 'rb') as b:
                if a.read() != b.read():
                    sys.exit('%s %s: the batch wrote other bytes than one call' % (direction, name))
        print('%-10s %8.3f %8.3f %8.3f | %6.2fx %6.2fx' % (
            direction, best['t'], best['q'], best['b'], best['t'] / best['b'], best['q'] / best['b']))


def main():
    if not os.access(QEFLZW, os.X_OK):
        sys.exit('no %s: build first' % QEFLZW)
    cpus = os.cpu_count()
    print('qeflzw %s, %d online CPUs, %d rounds (best of each), load %s' % (QEFLZW, cpus, ROUNDS, load()))
    print('speedup: tiffcp s / qeflzw s; x cp: qeflzw s / cp s of the uncompressed image;')
    print('peak: resident MiB; all: QEFLZW_THREADS unset (one thread a CPU, fewer where the')
    print('coding is little work); eff8: the 8-thread run\'s efficiency, t=1 s / (8 x t=8 s)')
    print('%-9s %-10s %7s %7s | %7s %7s %6s | %7s %7s %6s | %7s %5s | %5s %5s %6s' % (
        'image', 'direction', 'tiffcp', 'cp', 't=1 s', 'speedup', 'peak',
        'all s', 'speedup', 'peak', 't=8 s', 'eff8', 'x cp', 'x t=1', 'size'))
    with tempfile.TemporaryDirectory(prefix='qeflzw-bench-') as tmp:
        for name, make in (('photo', photo), ('document', document), ('grey16', grey16),
                           ('random', random_bytes), ('tiled', tiled)):
            plain = os.path.join(tmp, name + '.tif')
            make(plain)
            packed = os.path.join(tmp, name + '.lzw.tif')
            subprocess.run(['tiffcp', '-c', 'lzw', plain, packed], check=True)
            directions = [('compress', plain, '1', 'lzw'), ('decompress', packed, '0', 'none')]
            if name != 'tiled':
                # The same with strips of 1 MB (decoded): memory must stay flat.
                with Image.open(plain) as im:
                    row = im.size[0] * {'RGB': 3, 'L': 1, 'I;16': 2}[im.mode]
                packed_1m = os.path.join(tmp, name + '.lzw1m.tif')
                subprocess.run(['tiffcp', '-c', 'lzw', '-r', str((1 << 20) // row), plain, packed_1m],
                               check=True)
                directions.append(('dec 1MB', packed_1m, '0', 'none'))
            for direction, src, mode, peer in directions:
                outs = {k: os.path.join(tmp, k + '.tif') for k in ('q1', 'qn', 'q8', 't', 'cp')}
                best = {k: float('inf') for k in outs}
                peak = {'q1': 0, 'qn': 0}
                # cp of the uncompressed image, both ways: the floor of a
                # program that reads or writes it.
                runs = (('q1', [QEFLZW, src, outs['q1'], mode], with_threads(1)),
                        ('qn', [QEFLZW, src, outs['qn'], mode], with_threads(None)),
                        ('q8', [QEFLZW, src, outs['q8'], mode], with_threads(8)),
                        ('t', ['tiffcp', '-c', peer, src, outs['t']], None),
                        ('cp', ['cp', plain, outs['cp']], None))
                for _ in range(ROUNDS):  # in turn, so all see the same machine
                    for key, cmd, env in runs:
                        # Each writes a new file: getting rid of the last
                        # round's (its pages) is not timed, for any of them.
                        if os.path.exists(outs[key]):
                            os.remove(outs[key])
                        s, m = timed(cmd, env)
                        best[key] = min(best[key], s)
                        if key in peak:
                            peak[key] = max(peak[key], m)
                for other in ('qn', 'q8'):
                    with open(outs['q1'], 'rb') as a, open(outs[other], 'rb') as b:
                        if a.read() != b.read():
                            sys.exit('%s %s: several threads wrote other bytes than one' %
                                     (name, direction))
                size = os.path.getsize(outs['q1']) / os.path.getsize(outs['t'])
                print('%-9s %-10s %7.3f %7.3f | %7.3f %6.2fx %6.1f | %7.3f %6.2fx %6.1f | '
                      '%7.3f %5.2f | %5.2f %5.2f %6.4f' % (
                          name, direction, best['t'], best['cp'],
                          best['q1'], best['t'] / best['q1'], peak['q1'] / 1024,
                          best['qn'], best['t'] / best['qn'], peak['qn'] / 1024,
                          best['q8'], best['q1'] / (8 * best['q8']),
                          best['qn'] / best['cp'], best['q1'] / best['qn'], size))
            for p in [plain, packed] + ([packed_1m] if name != 'tiled' else []):
                os.remove(p)
        print()
        many_files(tmp)
    print('load %s' % load())


def replacing_vs_new():
    """What a durable replacement costs: qeflzw (its own choice of threads)
    writing a new name, against replacing an existing output, whose new
    content is flushed to the disk before the rename and the folder after.
    Runs in turn, best of ROUNDS each, on the folder's file system."""
    print('\nreplacing an existing output (flushed before the rename) vs a new name, '
          'in %s' % tempfile.gettempdir())
    print('%-9s %-10s %8s %8s | %8s %8s %7s' % (
        'image', 'direction', 'MB out', 'new s', 'replace', 'cost s', 'ratio'))
    with tempfile.TemporaryDirectory(prefix='qeflzw-bench-') as tmp:
        for name, make in (('photo', photo), ('document', document)):
            plain = os.path.join(tmp, name + '.tif')
            make(plain)
            packed = os.path.join(tmp, name + '.lzw.tif')
            subprocess.run(['tiffcp', '-c', 'lzw', plain, packed], check=True)
            for direction, src, mode in (('compress', plain, '1'), ('decompress', packed, '0')):
                new, old = os.path.join(tmp, 'new.tif'), os.path.join(tmp, 'old.tif')
                best = {'new': float('inf'), 'replace': float('inf')}
                for _ in range(ROUNDS):
                    if os.path.exists(new):
                        os.remove(new)
                    best['new'] = min(best['new'], timed([QEFLZW, src, new, mode])[0])
                    # The old output is the last round's, on the disk.
                    if not os.path.exists(old):
                        os.rename(new, old)
                        subprocess.run(['sync', old], check=True)
                    best['replace'] = min(best['replace'], timed([QEFLZW, src, old, mode])[0])
                mb = os.path.getsize(old) / 1e6
                print('%-9s %-10s %8.1f %8.3f | %8.3f %8.3f %6.2fx' % (
                    name, direction, mb, best['new'], best['replace'],
                    best['replace'] - best['new'], best['replace'] / best['new']))
                for f in (new, old):
                    if os.path.exists(f):
                        os.remove(f)
            for p in (plain, packed):
                os.remove(p)


def write_file(path, data, writers):
    """Seconds to write `data` into a new file in pieces of 1 MB at their
    places (blocks reserved first, as qeflzw does for a large output), the
    pieces dealt out to `writers` threads at once. Every byte comes from
    memory once, as a program's own output does."""
    piece = 1 << 20
    t = time.perf_counter()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.posix_fallocate(fd, 0, len(data))

    def write(first):
        for at in range(first * piece, len(data), writers * piece):
            os.pwrite(fd, data[at:at + piece], at)

    threads = [threading.Thread(target=write, args=(i,)) for i in range(writers)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    os.close(fd)
    elapsed = time.perf_counter() - t
    os.remove(path)  # untimed: getting rid of its pages
    return elapsed


def floors():
    """What this machine allows: (1) writing one file of the photograph's
    and of the tiled image's uncompressed size, by one thread and by eight
    at once (the kernel lets one thread at a time write into a file, so
    eight take as long as one); (2) a one-thread compression of the
    photograph alone, against one on every CPU at once (the CPUs share
    caches, memory and power: each then runs slower); (3) qeflzw on every
    CPU writing the photograph into a new file, against writing it to
    /dev/null (which takes the bytes without storing them): what the
    writes cost it, beside cp of the same bytes. Best of ROUNDS."""
    cpus = os.cpu_count()
    print('\nfloors of this machine, in %s, load %s' % (tempfile.gettempdir(), load()))
    with tempfile.TemporaryDirectory(prefix='qeflzw-bench-') as tmp:
        out = os.path.join(tmp, 'out')
        print('%-28s %10s %10s' % ('writing one new file', '1 writer', '8 writers'))
        for name, size in (('photograph, 36 MB', 36_000_000), ('tiled image, 201 MB', 201_326_592)):
            data = memoryview(bytes(range(256)) * (size // 256 + 1))[:size]
            best = {1: float('inf'), 8: float('inf')}
            for _ in range(ROUNDS):
                for writers in best:
                    best[writers] = min(best[writers], write_file(out, data, writers))
            print('%-28s %9.4fs %9.4fs' % (name, best[1], best[8]))
            del data
        plain = os.path.join(tmp, 'photo.tif')
        photo(plain)
        packed = os.path.join(tmp, 'photo.lzw.tif')
        subprocess.run(['tiffcp', '-c', 'lzw', plain, packed], check=True)
        outs = [os.path.join(tmp, 'c%d.tif' % i) for i in range(cpus)]
        alone = together = float('inf')
        for _ in range(ROUNDS):
            for group in (1, cpus):
                for o in outs:
                    if os.path.exists(o):
                        os.remove(o)
                t = time.perf_counter()
                runs = [subprocess.Popen([QEFLZW, plain, o, '1'], env=with_threads(1))
                        for o in outs[:group]]
                if any(r.wait() != 1 for r in runs):
                    sys.exit('failed: qeflzw %s ... 1' % plain)
                s = time.perf_counter() - t
                if group == 1:
                    alone = min(alone, s)
                else:
                    together = min(together, s)
        print('one-thread photograph compressions: one alone %.4fs, %d at once %.4fs '
              '(each has %.0f%% of a CPU alone; %d CPUs do the work of %.1f)' % (
                  alone, cpus, together, 100 * alone / together, cpus, cpus * alone / together))
        print('%-28s %10s %10s' % ('qeflzw, every CPU, photo', 'new file', '/dev/null'))
        for direction, src, mode in (('compress', plain, '1'), ('decompress', packed, '0')):
            best = {'file': float('inf'), 'null': float('inf')}
            for _ in range(ROUNDS):
                if os.path.exists(out):
                    os.remove(out)
                best['file'] = min(best['file'], timed([QEFLZW, src, out, mode])[0])
                best['null'] = min(best['null'], timed([QEFLZW, src, '/dev/null', mode])[0])
            print('%-28s %9.4fs %9.4fs' % (direction, best['file'], best['null']))
        copied = float('inf')
        for _ in range(ROUNDS):
            if os.path.exists(out):
                os.remove(out)
            copied = min(copied, timed(['cp', plain, out])[0])
        print('%-28s %9.4fs' % ('cp of the photograph', copied))


if __name__ == '__main__':
    part = sys.argv[2:]
    if not part:
        main()
    if not part or 'replace' in part:
        replacing_vs_new()
    if not part or 'floors' in part:
        floors()
