#!/usr/bin/env python3
"""The assembled demo diskette fits a 1.44 MB floppy, and what each choice
of the installer puts on the target fits the free space its dialog asks for
(880 KB for the package, 1490 KB with the demonstration files).

A floppy counts in 512-byte sectors, the target in 1 KB clusters. What a
choice takes is counted as the most it can hold at once: every file its copy
lines take from A: (INSTALL.EXE too, deleted only after the copies), the
unpacked form of each file its list names beside the packed one, the copy
log with its new copy beside it (each line's report is written to a new file
that replaces the log), and, for choice 1, the display set-up's SCRCFG.CFG;
choice 2 adds the DEMO directory and its files.
"""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import skip  # noqa: E402

BINARY = os.environ.get("SV_BINARY_DIR",
                        os.path.join(os.path.dirname(__file__), "..", "build"))
DISKETTE = os.path.join(BINARY, "diskette")
ORIGINALS = os.path.join(BINARY, "diskette-originals")

FLOPPY_SECTORS = 2847          # 1,457,664 bytes of a 1.44 MB floppy's data area
FLOPPY_ROOT_ENTRIES = 224
CHOICE_1_KB = 880
CHOICE_2_KB = 1490

# The patterns of the run's copy lines, in the package directory and in DEMO.
PACKAGE_COPIES = ["*.EXE", "*.SYS", "*.MSG", "*.HLP", "*.MNU", "*.IPL", "*.DAT",
                  "SVLOGO.TIF"]
DEMO_COPIES = ["IMAGE1.TIF", "IMAGE2.TIF", "IMAGE3.TIF", "SVTOUR.DAT", "TOUR.DAT",
               "*.BAT"]


def units(size, unit):
    return (size + unit - 1) // unit


def matching(patterns):
    names = set()
    for pattern in patterns:
        names.update(os.path.basename(p) for p in glob.glob(os.path.join(DISKETTE, pattern)))
    return sorted(names)


def kb(folder, names):
    return sum(units(os.path.getsize(os.path.join(folder, n)), 1024) for n in names)


def listed(list_file):
    with open(os.path.join(DISKETTE, list_file), encoding="ascii") as f:
        return f.read().split()


class DisketteSizes(unittest.TestCase):
    def setUp(self):
        if not os.path.isdir(DISKETTE):
            self.fail(f"the demo diskette is not assembled in {DISKETTE}")

    def test_diskette_fits_a_floppy(self):
        names = os.listdir(DISKETTE)
        sectors = sum(units(os.path.getsize(os.path.join(DISKETTE, n)), 512) for n in names)
        print(f"diskette: {len(names)} files in {sectors} sectors "
              f"({sectors * 512} bytes of {FLOPPY_SECTORS * 512})", file=sys.stderr)
        self.assertLessEqual(sectors, FLOPPY_SECTORS)
        self.assertLessEqual(len(names), FLOPPY_ROOT_ENTRIES)

    def test_choices_fit_the_space_the_dialog_asks_for(self):
        settings = demo_directory = 1   # a cluster each
        copy_log = 2                    # the log and its new copy
        choice_1 = (kb(DISKETTE, matching(PACKAGE_COPIES)) +
                    kb(ORIGINALS, listed("SVFILE1.MSG")) + copy_log + settings)
        choice_2 = (choice_1 + demo_directory + kb(DISKETTE, matching(DEMO_COPIES)) +
                    kb(ORIGINALS, listed("SVFILE2.MSG")) + copy_log)
        print(f"choice 1: {choice_1} KB of {CHOICE_1_KB}; "
              f"choice 2: {choice_2} KB of {CHOICE_2_KB}", file=sys.stderr)
        self.assertLessEqual(choice_1, CHOICE_1_KB)
        self.assertLessEqual(choice_2, CHOICE_2_KB)


if __name__ == "__main__":
    skip.unittest_main()
