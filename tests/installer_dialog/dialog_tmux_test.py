#!/usr/bin/python3
"""svgen's dialog as a person sees it: the real program in tmux (80x25).

Each case starts svgen in a private tmux server with drives A: and C: in
temporary folders, types keys, and compares the screen at the rows and
columns where the dialog writes, colours included.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ.get("SV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                                "tests", "support"))
from tmux_screen import TmuxScreen  # noqa: E402
import skip  # noqa: E402

SVGEN = os.path.join(os.environ.get("SV_BIN_DIR", "build/bin"), "svgen")

GREEN, CYAN, RED, BROWN = 2, 3, 4, 6
TITLE = ">>-----------  TARVEK SOLVANE STUDIO V2.1 INSTALLATION  ----------<<"
MENU_BOX = [
    "┌" + "─" * 51 + "┐",
    "│  Enter '1'  to install Solvane Studio.            │",
    "│        '2'  to install Solvane Studio and Demo.   │",
    "│        '3'  to quit.                              │",
    "└" + "─" * 51 + "┘",
]
ABORT_BOX = [
    "┌" + "─" * 57 + "┐",
    "│ Solvane Studio is not properly installed on your system.│",
    "│ To install Solvane Studio, please run INSTALL again.    │",
    "│" + " " * 24 + "Thank you." + " " * 23 + "│",
    "└" + "─" * 57 + "┘",
]


class SvgenDialog(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="svgen-tmux-")
        self.a = os.path.join(self.root, "a")
        self.c = os.path.join(self.root, "c")
        os.makedirs(self.a)
        os.makedirs(self.c)
        env = {k: v for k, v in os.environ.items() if not k.startswith("DOSDRIVE_")}
        env.update(DOSDRIVE_A=self.a, DOSDRIVE_C=self.c, TERM="xterm-256color")
        self.screen = TmuxScreen([SVGEN], cwd=self.a, env=env)

    def tearDown(self):
        self.screen.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def expect_at(self, row, column, text, colour):
        """`text` stands at (row, column), every cell of it in `colour`."""
        line = self.screen.row(row)
        self.assertEqual(line[column - 1:column - 1 + len(text)], text, f"row {row}: {line!r}")
        for i, ch in enumerate(text):
            if ch != " ":
                self.assertEqual(self.screen.colour(row, column + i), (colour, False),
                                 f"colour at ({row}, {column + i})")

    def expect_abort_screen(self):
        self.assertTrue(self.screen.wait_for("Thank you.", 10))
        self.assertEqual(self.screen.wait_exit(10), 0)
        for r, line in enumerate(ABORT_BOX, start=1):
            self.expect_at(r, 7, line, RED)
            self.assertEqual(self.screen.row(r)[:6].strip() + self.screen.row(r)[65:].strip(), "")
        for r in range(6, 26):
            self.assertEqual(self.screen.row(r).strip(), "", f"row {r}")

    def test_title_menu_summary_then_no(self):
        s = self.screen
        self.assertTrue(s.wait_for("Specify your choice", 10))
        self.expect_at(3, 7, TITLE, GREEN)
        notice = s.row(4)[6:74]
        self.assertTrue(notice.strip())
        self.expect_at(4, 7, notice, GREEN)
        self.expect_at(6, 7, "We help you to install Solvane Studio on your hard disk by", GREEN)
        self.expect_at(7, 7, "copying Solvane Studio and Demo files.", GREEN)
        for r, line in enumerate(MENU_BOX, start=9):
            self.expect_at(r, 12, line, BROWN)
        self.expect_at(14, 7, "Specify your choice ->", BROWN)

        s.send("7")  # not a choice: nothing shows
        s.send("1")
        self.assertTrue(s.wait_for("We suggest the following directory", 10))
        self.expect_at(14, 30, "1", BROWN)
        self.expect_at(16, 7, "We suggest the following directory ->", BROWN)
        self.expect_at(16, 45, "C:\\SOLVANE", GREEN)
        self.expect_at(17, 7, "Do you want to install in this directory (Y/N)?", BROWN)

        s.send("n")
        self.assertTrue(s.wait_for("Specify the path", 10))
        self.expect_at(17, 7, "Specify the path (Drive:\\Directory) for Solvane Studio installation.", BROWN)
        self.expect_at(18, 7, "->", GREEN)
        s.send("c:\\programs\\paintbox2")
        self.assertTrue(s.wait_for("paintbox2", 10))
        self.expect_at(18, 10, "c:\\programs\\paintbox2", GREEN)
        s.key("Enter")
        self.assertTrue(s.wait_for("Enter 'y' to continue", 10))
        self.expect_at(4, 8, "Solvane Studio will be installed in C:\\PROGRAMS\\PAINTBOX", GREEN)
        self.expect_at(6, 8, "Solvane Studio will configure your other hardware and peripherals", GREEN)
        self.expect_at(7, 8, "after this installation.", GREEN)
        self.expect_at(9, 8, "Enter 'y' to continue, or 'n' to quit.", CYAN)
        self.assertTrue(os.path.isdir(os.path.join(self.c, "programs", "paintbox")))

        s.send("n")
        self.expect_abort_screen()
        self.assertEqual(os.listdir(self.c), [])

    def test_quit_at_the_menu(self):
        self.assertTrue(self.screen.wait_for("Specify your choice", 10))
        self.screen.send("3")
        self.expect_abort_screen()
        self.assertEqual(os.listdir(self.c), [])


if __name__ == "__main__":
    skip.unittest_main()
