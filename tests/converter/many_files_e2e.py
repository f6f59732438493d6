#!/usr/bin/python3
"""End-to-end: the README's many-files recipes work as written.

Every shell block of the README's "qeflzw on every core, and many files"
part that starts with `find photos` is run as it stands (bash -e), in a
scratch folder whose photos/ tree holds names with blanks, two files of
one name in different folders, and both compressions. Each run must:
- end with 0 and leave, for every input, out/ + its path holding the same
  image LZW-compressed (tiffinfo; ../shared/tools/tiff-same --all), and
  nothing else;
- with damaged inputs added, end with a failure status (xargs 123, GNU
  parallel the number of failed files), name each bad file on standard
  error, and still convert the good ones.

GNU parallel's --sshlogin runs over a local stand-in for ssh
(tests/support/fake_ssh, through PARALLEL_SSH): the jobs for host1 and
host2 run in folders of their own, the files go there and back with rsync,
and the command is read again by a shell as sshd does (with SHELL set as
sshd sets it), so that quoting is tested as over a network, and nothing
may be left on the hosts afterwards. Skipped (77) where GNU parallel, rsync,
libtiff's tools or ../shared/tools/tiff-same is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SRC = os.environ.get('SV_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
BIN = os.environ.get('SV_BIN_DIR', os.path.join(SRC, 'build', 'bin'))
SHARED = os.environ.get('SV_SHARED_DIR', os.path.join(SRC, '..', 'shared'))
TIFF_SAME = os.path.join(SHARED, 'tools', 'tiff-same')
FAKE_SSH = os.path.join(SRC, 'tests', 'support', 'fake_ssh')

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qeflzw_e2e import tiff_bytes  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import skip  # noqa: E402

failures = []


def fail(what):
    failures.append(what)
    print('FAIL', what)


def readme_blocks():
    """The indented shell blocks of the many-files part that begin with
    `find photos`, each as one script."""
    with open(os.path.join(SRC, 'README.md')) as f:
        text = f.read()
    part = text[text.index('<!-- BEGIN threads -->'):text.index('<!-- END threads -->')]
    blocks, current = [], []
    for line in part.split('\n') + ['']:
        if line.startswith('    '):
            current.append(line[4:])
        elif line.strip() == '' and current:
            current.append('')
        else:
            if current:
                blocks.append('\n'.join(current).strip() + '\n')
            current = []
    scripts = []
    for block in blocks:
        # A block holds several recipes, each after its comment.
        for recipe in re.split(r'\n\n+', block):
            body = [l for l in recipe.split('\n') if l and not l.startswith('#')]
            if body and body[0].startswith('find photos'):
                scripts.append(recipe)
    return scripts


def make_tree(root):
    """photos/ with blanks in names, a name twice, both compressions;
    returns the inputs' paths relative to root."""
    inputs = ['photos/2023/a b.tif', 'photos/2024/a b.tif', 'photos/my trip/c d.tif', 'photos/x.tif'] + \
             ['photos/many/n %d.tif' % i for i in range(12)]
    for i, rel in enumerate(inputs):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Every file a different image, so that a swap shows.
        pixels = bytes((x * (i + 3) + x // 50) & 0xFF for x in range(120 * 90))
        with open(path, 'wb') as f:
            f.write(tiff_bytes(120, 90, 8, 1, 1, pixels=pixels, rows_per_strip=30))
        if i % 2:
            subprocess.run(['tiffcp', '-c', 'lzw', path, path + '.lzw'], check=True)
            os.replace(path + '.lzw', path)
    return inputs


def files_below(folder):
    found = set()
    for top, _, names in os.walk(folder):
        for n in names:
            found.add(os.path.relpath(os.path.join(top, n), folder))
    return found


def run_recipe(script, root, env):
    return subprocess.run(['bash', '-e', '-c', script], cwd=root, env=env, capture_output=True, text=True,
                          timeout=600)


def check_all_converted(label, root, inputs):
    out = os.path.join(root, 'out')
    want = {rel for rel in inputs}
    got = files_below(out) if os.path.isdir(out) else set()
    if got != want:
        fail('%s: out/ holds %s more, %s fewer' % (label, sorted(got - want), sorted(want - got)))
    for rel in sorted(want & got):
        src, dst = os.path.join(root, rel), os.path.join(out, rel)
        info = subprocess.run(['tiffinfo', dst], capture_output=True, text=True).stdout
        if 'Compression Scheme: LZW' not in info:
            fail('%s: out/%s is not LZW' % (label, rel))
        if subprocess.run([TIFF_SAME, '--all', src, dst], capture_output=True).returncode != 0:
            fail('%s: out/%s is not the image of %s' % (label, rel, rel))


def main():
    for tool in ('parallel', 'rsync', 'tiffcp', 'tiffinfo'):
        skip.require_program(tool)
    skip.require_path(TIFF_SAME, "the shared tools' tiff-same")
    if not os.access(os.path.join(BIN, 'qeflzw'), os.X_OK):
        skip.skip('qeflzw is not built')
    scripts = readme_blocks()
    if len(scripts) != 3 or not any('--sshlogin' in s for s in scripts):
        fail('the README has %d many-files recipes, expected xargs, parallel and parallel over ssh' % len(scripts))
    with tempfile.TemporaryDirectory(prefix='qeflzw-many-') as tmp:
        root = os.path.join(tmp, 'work')
        os.mkdir(root)
        inputs = make_tree(root)
        hosts = os.path.join(tmp, 'hosts')
        env = dict(os.environ, PATH=BIN + os.pathsep + os.environ['PATH'], PARALLEL_SSH=FAKE_SSH,
                   FAKE_SSH_ROOT=hosts, HOME=tmp)
        env.pop('QEFLZW_THREADS', None)
        for script in scripts:
            label = script.split('\n')[0] if not script.startswith('#') else script.split('\n')[0][2:]
            shutil.rmtree(os.path.join(root, 'out'), ignore_errors=True)
            shutil.rmtree(hosts, ignore_errors=True)
            os.mkdir(hosts)
            r = run_recipe(script, root, env)
            if r.returncode != 0:
                fail('%s: exit %d: %s' % (label, r.returncode, r.stderr[-600:]))
            check_all_converted(label, root, inputs)
            if '--sshlogin' in script:
                # The stand-in was used, and results with blanks in their
                # names came back from the "remote" hosts.
                log = ''
                if os.path.exists(os.path.join(hosts, 'log')):
                    with open(os.path.join(hosts, 'log')) as f:
                        log = f.read()
                remote = set(re.findall(r'^(host\d): .*rsync --server --sender .* \S*n \d', log, re.M))
                if not remote:
                    fail('%s: no result with a blank in its name came back from host1 or host2' % label)
                left = files_below(hosts) - {'log'}
                if left:
                    fail('%s: --cleanup left %s on the hosts' % (label, sorted(left)))

            # Two damaged inputs: a failure status, each named, the good
            # ones converted all the same.
            bad = ['photos/2023/bad one.tif', 'photos/zz/bad two.tif']
            for rel in bad:
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), 'wb') as f:
                    f.write(b'II*\0' + b'\xff' * 60)
            shutil.rmtree(os.path.join(root, 'out'), ignore_errors=True)
            r = run_recipe(script, root, env)
            want_status = 123 if 'xargs' in script else 2
            if r.returncode != want_status:
                fail('%s with two bad files: exit %d, expected %d' % (label, r.returncode, want_status))
            for rel in bad:
                if not re.search(r'^qeflzw: %s: ' % re.escape(rel), r.stderr, re.M):
                    fail('%s: no message names %s: %r' % (label, rel, r.stderr[-400:]))
                os.unlink(os.path.join(root, rel))
            got = files_below(os.path.join(root, 'out'))
            if not set(inputs) <= got or got & set(bad):
                fail('%s with two bad files: out/ holds %s' % (label, sorted(got)))
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
