"""The benchmark behind bench/qeflzw/run.sh (see there)."""
import os
import subprocess
import sys
import tempfile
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


def timed(cmd):
    """Seconds and peak resident KiB of one run."""
    t = time.perf_counter()
    r = subprocess.run(['/usr/bin/time', '-f', '%M'] + cmd, capture_output=True, text=True)
    elapsed = time.perf_counter() - t
    if r.returncode not in (0, 1) or (cmd[0] == QEFLZW and r.returncode != 1):
        sys.exit('failed (%d): %s\n%s' % (r.returncode, ' '.join(cmd), r.stderr))
    return elapsed, int(r.stderr.strip().split('\n')[-1])


def main():
    if not os.access(QEFLZW, os.X_OK):
        sys.exit('no %s: build first' % QEFLZW)
    print('qeflzw %s, %d rounds (best of each)' % (QEFLZW, ROUNDS))
    print('%-10s %-10s %9s %9s %7s %7s %9s' % ('image', 'direction', 'qeflzw s', 'tiffcp s',
                                               'speedup', 'size', 'peak MiB'))
    with tempfile.TemporaryDirectory(prefix='qeflzw-bench-') as tmp:
        for name, make in (('photo', photo), ('document', document), ('grey16', grey16),
                           ('random', random_bytes)):
            plain = os.path.join(tmp, name + '.tif')
            make(plain)
            packed = os.path.join(tmp, name + '.lzw.tif')
            subprocess.run(['tiffcp', '-c', 'lzw', plain, packed], check=True)
            # The same with strips of 1 MB (decoded): memory must stay flat.
            with Image.open(plain) as im:
                row = im.size[0] * {'RGB': 3, 'L': 1, 'I;16': 2}[im.mode]
            packed_1m = os.path.join(tmp, name + '.lzw1m.tif')
            subprocess.run(['tiffcp', '-c', 'lzw', '-r', str((1 << 20) // row), plain, packed_1m],
                           check=True)
            for direction, src, mode, peer in (('compress', plain, '1', 'lzw'),
                                               ('decompress', packed, '0', 'none'),
                                               ('dec 1MB', packed_1m, '0', 'none')):
                q_out, t_out = os.path.join(tmp, 'q.tif'), os.path.join(tmp, 't.tif')
                q_best = t_best = float('inf')
                peak = 0
                for _ in range(ROUNDS):  # alternately, so both see the same machine
                    s, m = timed([QEFLZW, src, q_out, mode])
                    q_best, peak = min(q_best, s), max(peak, m)
                    s, _ = timed(['tiffcp', '-c', peer, src, t_out])
                    t_best = min(t_best, s)
                size = os.path.getsize(q_out) / os.path.getsize(t_out)
                print('%-10s %-10s %9.3f %9.3f %6.2fx %7.4f %9.1f' % (
                    name, direction, q_best, t_best, t_best / q_best, size, peak / 1024))
            for p in (plain, packed, packed_1m):
                os.remove(p)


if __name__ == '__main__':
    main()
