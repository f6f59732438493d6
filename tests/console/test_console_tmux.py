#!/usr/bin/python3
"""The console layer on a real terminal: console_probe run in tmux at 80x25.

Usage: test_console_tmux.py PATH_TO_CONSOLE_PROBE
"""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from tmux_screen import TmuxScreen, child_pids, have_tmux  # noqa: E402
import skip  # noqa: E402

PROBE = None


@unittest.skipUnless(have_tmux(), "tmux is not installed")
class ConsoleOnTmux(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def screen(self, argv, **kwargs):
        s = TmuxScreen(argv, cwd=self.folder.name, **kwargs)
        self.addCleanup(s.close)
        return s

    def test_screen_keys_and_line(self):
        s = self.screen([PROBE])
        self.assertTrue(s.wait_for("keys:"), s.text())
        # Colours: 4 red, 19 blinking cyan, 14 yellow, 2 green for the box.
        self.assertEqual(s.row(1)[:26], "RED      BLINK     YELLOW ")
        self.assertEqual(s.colour(1, 1), (4, False))
        self.assertEqual(s.colour(1, 12), (3, True))
        self.assertEqual(s.colour(1, 20), (14, False))
        self.assertEqual(s.colour(7, 2), (2, False))
        # Standard output at the cursor: three line feeds, 22 blanks.
        self.assertEqual(s.row(4)[22:33], "PROBE TITLE")
        # CP437 bytes shown as their Unicode characters.
        self.assertEqual([s.row(r)[:4] for r in (6, 7, 8)],
                         ["┌──┐", "│éß│", "└──┘"])
        # Wrapping off cuts at column 80; nothing reaches the next row.
        self.assertEqual(s.row(10)[74:], "ABCDEF")
        self.assertEqual(s.row(11).strip(), "")

        # Keys: plain, the keys without a character code as 0 and the scan
        # code, DEL as Backspace (8), Escape alone, UTF-8 as its CP437 byte,
        # Alt-1 and Alt-x as DOS's Alt keys.
        s.send("a")
        for name in ("F1", "Up", "BSpace", "Escape", "Home", "DC", "F12",
                     "Left", "C-Right", "M-1", "M-x"):
            s.key(name)
        s.send("é")
        s.key("Enter")
        self.assertTrue(s.wait_for("name:"), s.text())
        self.assertEqual(
            s.row(12).rstrip(),
            "keys: 97 0 59 0 72 8 27 0 71 0 83 0 134 0 75 0 116 0 120 0 45 130")

        # The line editor: Backspace takes back, a full buffer (8) refuses.
        s.send("abcx")
        s.key("BSpace")
        s.send("defghijk")
        s.key("Enter")
        self.assertEqual(s.wait_exit(), 8)
        self.assertEqual(s.row(14).rstrip(), "name: abcdefgh")
        self.assertEqual(s.row(16).rstrip(), "got [abcdefgh]")

    def test_scrolling_at_row_25(self):
        s = self.screen([PROBE, "scroll"])
        self.assertTrue(s.wait_for("end"), s.text())
        self.assertEqual(s.row(1).rstrip(), "line 7")
        self.assertEqual(s.row(24).rstrip(), "line 30")
        self.assertEqual(s.row(25).rstrip(), "end")
        s.send("x")
        self.assertTrue(s.wait_for("fin"), s.text())
        self.assertEqual([s.row(r).rstrip() for r in (1, 24, 25)],
                         ["x17", "x40", "fin"])
        s.send("x")
        self.assertEqual(s.wait_exit(), 0)

    def test_started_program_shares_the_terminal(self):
        # Keys typed ahead stay for the started program; afterwards the first
        # program draws at its own text position, and scrolls rows 1-25 only,
        # though the started one reset the scroll region when it ended.
        s = self.screen([PROBE, "parent"], height=30)
        self.assertTrue(s.wait_for("before"), s.text())
        s.send("ab")
        self.assertTrue(s.wait_for("scrolled"), s.text())
        self.assertEqual(s.row(4).rstrip(), "         before key=a after")
        self.assertEqual(s.row(19).rstrip(), "child key=b")
        self.assertEqual(s.row(24).rstrip(), "bottom")
        self.assertEqual(s.row(25).rstrip(), "scrolled")
        self.assertEqual(s.row(28).rstrip(), "below")
        s.send("x")
        self.assertEqual(s.wait_exit(), 7)

    def test_terminal_restored_on_every_way_out(self):
        # A shell around the probe reports its status and the terminal's
        # mode afterwards: cooked again (icanon, echo, isig). Ctrl-C goes to
        # the shell as well, which stays for that.
        for how, status in (("Ctrl-C", 130), ("SIGTERM", 128 + 15)):
            with self.subTest(how=how):
                s = self.screen(["sh", "-c", 'trap : INT; "$0"; echo "status=$?"; stty -a',
                                 PROBE])
                self.assertTrue(s.wait_for("keys:"), s.text())
                if how == "Ctrl-C":
                    s.key("C-c")
                else:
                    for pid in child_pids(s.pid()):
                        os.kill(pid, 15)
                self.assertTrue(s.wait_for("status=%d" % status), s.text())
                if how == "Ctrl-C":
                    self.assertIn("keys:^C", s.text())
                modes = s.text().split()
                for flag in ("icanon", "echo", "isig", "icrnl"):
                    self.assertIn(flag, modes)
                    self.assertNotIn("-" + flag, modes)
                # What the program drew stays: no alternate screen.
                self.assertIn("PROBE TITLE", s.text())

    def test_the_end_below_the_last_row_scrolls(self):
        # On 24 rows the row below row 24 is made by scrolling: the shell's
        # line comes right below the last text, the top row goes. (The
        # shell's own line feed scrolls once more.)
        s = self.screen(["sh", "-c", '"$0" bottom; echo "status=$?"', PROBE], height=24)
        self.assertTrue(s.wait_for("status=0"), s.text())
        lines = [line.rstrip() for line in s.lines()]
        self.assertEqual(lines[-3:], ["last", "status=0", ""])
        self.assertNotIn("top", lines)

    def test_small_terminal_refused(self):
        # Below 80x24 the program ends with a message broken between words
        # to fit the terminal.
        for width, height in ((70, 25), (80, 23), (40, 30)):
            with self.subTest(size=(width, height)):
                s = self.screen(["sh", "-c", '"$0"; echo "status=$?"', PROBE],
                                width=width, height=height)
                self.assertTrue(s.wait_for("status=2"), s.text())
                lines = [line.rstrip() for line in s.lines() if line.strip()]
                self.assertEqual(lines[-1], "status=2")
                self.assertEqual(
                    " ".join(lines[:-1]),
                    "console_probe: the terminal has %d columns and %d rows; it "
                    "needs at least 80 columns and 24 rows." % (width, height))


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    skip.unittest_main()
