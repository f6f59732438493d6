#!/usr/bin/env python3
"""The .deb as a distribution would take it: `cpack -G DEB` from the build
folder makes solvane_VERSION_ARCH.deb with the fields a packager expects
and its dependencies worked out by dpkg-shlibdeps; unpacked into a scratch
root (dpkg-deb -x), its qeflzw runs and its diskette installs the package
on a real terminal (the installation test's own case, run on the unpacked
diskette); lintian finds no error in it.

Usage: deb_test.py CPACK
"""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CPACK = sys.argv.pop(1) if len(sys.argv) > 1 else "cpack"
SOURCE = os.environ.get("SV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("SV_BINARY_DIR", os.path.join(SOURCE, "build"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import skip  # noqa: E402
from cmake_cache import cached  # noqa: E402

INSTALLATION_TEST = os.path.join(SOURCE, "tests", "installation", "installation_tmux_test.py")
# A whole installation, package and demonstration files, through every
# screen of the dialog, the run, the display set-up and the closing notes.
WHOLE_INSTALLATION = "Installation.test_package_and_demo_into_a_typed_new_path"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


class Deb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Without these the package cannot be made at all: the whole test is
        # a skip, with the reason.
        for program, package in (("dpkg-deb", "dpkg"), ("dpkg-shlibdeps", "dpkg-dev")):
            if shutil.which(program) is None:
                raise unittest.SkipTest(f"{program} is not installed (Debian package {package})")
        cls.tmp = tempfile.TemporaryDirectory(prefix="sv-deb-")
        out = os.path.join(cls.tmp.name, "out")
        made = run([CPACK, "-G", "DEB", "--config", os.path.join(BINARY, "CPackConfig.cmake"),
                    "-B", out])
        if made.returncode != 0:
            raise AssertionError(f"cpack failed:\n{made.stdout}\n{made.stderr}")
        cls.version = cached(BINARY, "CMAKE_PROJECT_VERSION")
        cls.arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.deb = os.path.join(out, f"solvane_{cls.version}_{cls.arch}.deb")
        cls.root = os.path.join(cls.tmp.name, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields_are_a_packagers(self):
        self.assertEqual(self.field("Package"), "solvane")
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertEqual(self.field("Section"), "graphics")
        self.assertEqual(self.field("Priority"), "optional")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@ ]+@[^<> ]+\.[a-z]+>$")
        synopsis, *extended = self.field("Description").split("\n")
        self.assertLess(len(synopsis), 80)
        self.assertTrue(extended, "no extended description")
        # dpkg-shlibdeps read the programs: the C library for all, the
        # shared C++ runtime for the diskette's.
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        for package in ("libc6", "libstdc++6"):
            self.assertIn(package, depends)

    def test_unpacked_tools_run(self):
        bin_dir = os.path.join(self.root, "usr", "bin")
        self.assertEqual(sorted(os.listdir(bin_dir)), ["qeflzw", "svpack"])
        version = run([os.path.join(bin_dir, "qeflzw"), "--version"])
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^qeflzw .*" + re.escape(self.version) + r"\n$")
        doc = os.path.join(self.root, "usr", "share", "doc", "solvane")
        for name in ("copyright", "changelog.gz", "README.md", "LICENSE"):
            self.assertTrue(os.path.isfile(os.path.join(doc, name)), name)

    def test_whole_installation_from_the_unpacked_diskette(self):
        diskette = os.path.join(self.root, "usr", cached(BINARY, "CMAKE_INSTALL_LIBDIR"),
                                "solvane", "diskette")
        built = os.path.join(BINARY, "diskette")
        self.assertEqual(sorted(os.listdir(diskette)), sorted(os.listdir(built)))
        for name in os.listdir(built):
            self.assertTrue(filecmp.cmp(os.path.join(diskette, name), os.path.join(built, name),
                                        shallow=False), name)
        # The installation test reads its diskette and the unpacked
        # originals from SV_BINARY_DIR: here the diskette is the package's.
        view = os.path.join(self.tmp.name, "view")
        os.makedirs(view, exist_ok=True)
        for name, target in (("diskette", diskette),
                             ("diskette-originals", os.path.join(BINARY, "diskette-originals"))):
            if not os.path.lexists(os.path.join(view, name)):
                os.symlink(target, os.path.join(view, name))
        done = run([sys.executable, INSTALLATION_TEST, WHOLE_INSTALLATION],
                   env=dict(os.environ, SV_BINARY_DIR=view))
        if done.returncode == skip.SKIPPED:
            self.skipTest(done.stdout.strip().splitlines()[-1])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_lintian_finds_no_error(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed (Debian package lintian)")
        found = run(["lintian", "--fail-on", "error", self.deb])
        print(found.stdout, end="", file=sys.stderr)
        self.assertEqual(found.returncode, 0, found.stdout + found.stderr)
        self.assertNotRegex(found.stdout, r"(?m)^E: ")


if __name__ == "__main__":
    skip.unittest_main(verbosity=2)
