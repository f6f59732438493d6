#!/usr/bin/env python3
"""`cmake --install` as a distribution runs it: DESTDIR=ROOT with a prefix
that does not exist on this machine. Everything lands below ROOT and the
prefix, nothing at the prefix itself, and exactly where GNUInstallDirs puts
it:

  bin/                   qeflzw and svpack, hiding no command of the system
  LIBDIR/solvane/diskette/  the demo diskette, whole, its programs runnable
  share/man/man1/        the manual pages in man/
  share/doc/solvane/     README.md and LICENSE

Usage: install_layout_test.py CMAKE
"""
import filecmp
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 else "cmake"
SOURCE = os.environ.get("SV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("SV_BINARY_DIR", os.path.join(SOURCE, "build"))
DISKETTE = os.path.join(BINARY, "diskette")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cmake_cache import cached  # noqa: E402
# Where the system's own commands are.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def files_below(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


class InstallLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.tmp.name, "root")
        cls.prefix_on_host = os.path.join(cls.tmp.name, "usr")
        env = dict(os.environ, DESTDIR=cls.root)
        subprocess.run([CMAKE, "--install", BINARY, "--prefix", cls.prefix_on_host],
                       check=True, stdout=subprocess.DEVNULL, env=env)
        cls.prefix = cls.root + cls.prefix_on_host
        cls.libdir = cached(BINARY, "CMAKE_INSTALL_LIBDIR")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def at(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_destdir_takes_everything(self):
        self.assertFalse(os.path.exists(self.prefix_on_host), "installed outside DESTDIR")
        below_prefix = os.path.relpath(self.prefix_on_host, "/")
        self.assertEqual(files_below(self.root),
                         [os.path.join(below_prefix, f) for f in files_below(self.prefix)])

    def test_every_file_is_where_the_layout_puts_it(self):
        diskette = os.path.join(self.libdir, "solvane", "diskette")
        man_pages = [os.path.join("share", "man", "man1", os.path.basename(p))
                     for p in glob.glob(os.path.join(SOURCE, "man", "*.1"))]
        want = (["bin/qeflzw", "bin/svpack", "share/doc/solvane/LICENSE",
                 "share/doc/solvane/README.md"] + man_pages +
                [os.path.join(diskette, n) for n in os.listdir(DISKETTE)])
        self.assertEqual(files_below(self.prefix), sorted(want))

    def test_the_path_gets_the_tools_and_hides_nothing(self):
        bin_dir = self.at("bin")
        for name in os.listdir(bin_dir):
            self.assertIsNone(shutil.which(name, path=SYSTEM_PATH),
                              f"{name} hides a command of the system")
        # qeflzw: wrong usage is -8 (248), without touching anything.
        self.assertEqual(subprocess.run([os.path.join(bin_dir, "qeflzw")]).returncode, 248)
        run = subprocess.run([os.path.join(bin_dir, "qeflzw"), "--version"],
                             capture_output=True, text=True)
        self.assertIn(cached(BINARY, "CMAKE_PROJECT_VERSION"), run.stdout)

    def test_the_installation_set_is_the_diskette(self):
        installed = self.at(self.libdir, "solvane", "diskette")
        for name in os.listdir(DISKETTE):
            self.assertTrue(filecmp.cmp(os.path.join(DISKETTE, name),
                                        os.path.join(installed, name), shallow=False), name)
        for program in ["INSTALL.EXE", "SVGEN.EXE", "SCRCFG.EXE", "QEFLZW.EXE"]:
            self.assertTrue(os.access(os.path.join(installed, program), os.X_OK), program)
        # Started from its folder without a terminal, INSTALL.EXE ends with 255.
        run = subprocess.run(["./INSTALL.EXE"], cwd=installed, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 255)

    def test_documents_are_the_sources(self):
        for name in ("README.md", "LICENSE"):
            self.assertTrue(filecmp.cmp(os.path.join(SOURCE, name),
                                        self.at("share", "doc", "solvane", name), shallow=False))
        for page in glob.glob(os.path.join(SOURCE, "man", "*.1")):
            self.assertTrue(filecmp.cmp(page, self.at("share", "man", "man1", os.path.basename(page)),
                                        shallow=False))


if __name__ == "__main__":
    unittest.main()
