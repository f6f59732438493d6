#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix: bin/ holds only the
command-line tools and none of them hides a command of the system; the
installation set is the demo diskette, whole, in share/solvane/diskette,
and its programs run from there.

Usage: install_layout_test.py CMAKE
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 else "cmake"
BINARY = os.environ.get("SV_BINARY_DIR",
                        os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DISKETTE = os.path.join(BINARY, "diskette")
# Where the system's own commands are.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


class InstallLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = cls.tmp.name
        subprocess.run([CMAKE, "--install", BINARY, "--prefix", cls.prefix],
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_path_gets_the_tools_and_hides_nothing(self):
        bin_dir = os.path.join(self.prefix, "bin")
        self.assertEqual(sorted(os.listdir(bin_dir)), ["qeflzw", "svpack"])
        for name in os.listdir(bin_dir):
            self.assertIsNone(shutil.which(name, path=SYSTEM_PATH),
                              f"{name} hides a command of the system")
        # qeflzw: wrong usage is -8 (248), without touching anything.
        self.assertEqual(subprocess.run([os.path.join(bin_dir, "qeflzw")]).returncode, 248)

    def test_the_installation_set_is_the_diskette(self):
        installed = os.path.join(self.prefix, "share", "solvane", "diskette")
        self.assertEqual(sorted(os.listdir(installed)), sorted(os.listdir(DISKETTE)))
        for name in os.listdir(DISKETTE):
            self.assertTrue(filecmp.cmp(os.path.join(DISKETTE, name),
                                        os.path.join(installed, name), shallow=False), name)
        for program in ["INSTALL.EXE", "SVGEN.EXE", "SCRCFG.EXE", "QEFLZW.EXE"]:
            self.assertTrue(os.access(os.path.join(installed, program), os.X_OK), program)
        # Started from its folder without a terminal, INSTALL.EXE ends with 255.
        run = subprocess.run(["./INSTALL.EXE"], cwd=installed, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 255)


if __name__ == "__main__":
    unittest.main()
