#!/usr/bin/python3
"""The installation set on the terminals people have: 80x24, the shell's
prompt after every way out, resizing, Ctrl-C and signals at any moment.

Each case copies the assembled diskette (build/diskette) into a temporary
drive A:, makes an empty drive C:, and runs INSTALL.EXE or SVGEN.EXE from a
shell in a private tmux server. When the program has ended the shell prints
"status=N" where its prompt would start, writes `stty -a` to a file, and
prints what was left of the keys typed ahead ("typed=[...]").

At 80x25 every screen a case passes through is checked to leave row 25
blank: on a terminal of 24 rows that row is not shown.
"""
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

SOURCE = os.environ.get("SV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("SV_BINARY_DIR", os.path.join(SOURCE, "build"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from tmux_screen import TmuxScreen, child_pids  # noqa: E402
import skip  # noqa: E402

DISKETTE = os.path.join(BINARY, "diskette")
TITLE = "WELCOME TO SOLVANE STUDIO INSTALLATION"
BOX_BOTTOM = "└" + "─" * 57 + "┘"  # the abort box's

# $0 the program, $1 the file for `stty -a`. Ctrl-C reaches the shell as
# well, which stays for it.
SHELL = ('trap : INT; "$0"; echo "status=$?"; stty -a > "$1"; '
         'stty -icanon min 0 time 5; echo "typed=[$(head -c 40)]"')



def copying_big_file(target, timeout=20):
    """Waits until a large copy is under way in `target`: the new file that
    will take the copy's name (a hidden .dos-*.tmp beside it) has grown past
    1 MiB. False when none has by `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for name in os.listdir(target):
            try:
                if name.startswith(".dos-") and os.path.getsize(os.path.join(target, name)) > 1 << 20:
                    return True
            except FileNotFoundError:  # renamed or removed meanwhile
                pass
        time.sleep(0.01)
    return False


@unittest.skipUnless(os.path.isfile(os.path.join(DISKETTE, "INSTALL.EXE")),
                     "the demo diskette is not assembled")
class Terminal(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="sv-terminal-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.a = os.path.join(self.root, "a")
        self.c = os.path.join(self.root, "c")
        shutil.copytree(DISKETTE, self.a,
                        ignore=lambda folder, names: [n for n in names if n != n.upper()])
        os.makedirs(self.c)
        self.stty = os.path.join(self.root, "stty.txt")
        self.screen = None

    # ---- driving -----------------------------------------------------------

    def start(self, program="INSTALL.EXE", width=80, height=25, cwd=None, **env):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("DOSDRIVE_")}
        environment.update(DOSDRIVE_A=self.a, DOSDRIVE_C=self.c, TERM="xterm-256color")
        environment.update(env)
        environment = {k: v for k, v in environment.items() if v is not None}
        self.screen = TmuxScreen(["sh", "-c", SHELL, os.path.join(self.a, program), self.stty],
                                 cwd=cwd or self.a, env=environment, width=width, height=height)
        self.addCleanup(self.screen.close)
        if program == "INSTALL.EXE":
            self.wait(TITLE)
        return self.screen

    def wait(self, text, timeout=20):
        """Waits for `text`; at 80x25 row 25 must be blank on every screen."""
        s = self.screen
        self.assertTrue(s.wait_for(text, timeout),
                        f"waiting for {text!r}; the screen:\n{s.text()}")
        if s.height == 25:
            self.assertEqual(s.row(25).strip(), "", f"row 25 written:\n{s.text()}")

    def menu(self):
        self.screen.key("Enter")
        self.wait("Specify your choice ->")

    def to_summary(self, choice="1"):
        self.menu()
        self.screen.send(choice)
        self.wait("Do you want to install in this directory")
        self.screen.send("y")
        self.wait("Enter 'y' to continue, or 'n' to quit.")

    def path_prompt(self):
        """SVGEN.EXE up to its path prompt (choice 1, not the suggestion)."""
        s = self.start("SVGEN.EXE")
        self.wait("Specify your choice ->")
        s.send("1")
        self.wait("Do you want to install in this directory")
        s.send("n")
        self.wait("Specify the path")
        return s

    # ---- the end -------------------------------------------------------------

    def ended(self, status):
        """Waits for the shell's line after the program; checks the status,
        that the line starts in column 1 right below the last text (no blank
        row between, nothing cleared), and that the terminal is cooked again.
        Returns the screen's rows above that line."""
        s = self.screen
        self.assertTrue(s.wait_for("typed=[", 20), s.text())
        lines = s.lines()
        row = next(i for i, line in enumerate(lines) if line.startswith("status="))
        self.assertEqual(lines[row].rstrip(), f"status={status}", s.text())
        self.assertNotEqual(lines[row - 1].strip(), "", f"a blank row above:\n{s.text()}")
        with open(self.stty) as f:
            modes = f.read().split()
        for flag in ("icanon", "echo", "isig", "icrnl", "opost"):
            self.assertIn(flag, modes)
            self.assertNotIn("-" + flag, modes)
        return lines[:row]

    def typed_left(self):
        line = next(line for line in self.screen.lines() if line.startswith("typed=["))
        return line.rstrip()[len("typed=["):-1]

    # ---- the cases -----------------------------------------------------------

    def test_whole_installation_at_80x24(self):
        s = self.start(height=24)
        self.to_summary()
        s.send("y")
        self.wait("Specify your display card")
        self.assertIn("SOLVANE STUDIO successfully installed", s.row(2))
        s.send("2")
        self.wait("load the driver to CONFIG.SYS only")
        s.send("1")
        self.wait("Guides for further information.")
        above = self.ended(0)
        self.assertEqual(len(above), 20)  # the notes end on row 20
        self.assertTrue(above[1].startswith("    The program has been installed."))
        target = os.path.join(self.c, "solvane")
        recorded = [n for n in os.listdir(target) if n.lower() == "scrcfg.cfg"]
        self.assertEqual(len(recorded), 1)
        with open(os.path.join(target, recorded[0]), "rb") as f:
            self.assertEqual(f.read(), b"DRIVER=SVGA800\r\nLOAD=CONFIG\r\n")

    def test_every_screen_leaves_row_25_blank(self):
        # The screens the other cases do not pass at 80x25: too little room
        # for the second choice, a typed path, an invalid drive, an existing
        # target, the display set-up's questions, the closing notes.
        os.makedirs(os.path.join(self.c, "SOLVANE"))
        s = self.start(DOSDRIVE_C_FREE="1000,2,512")
        self.menu()
        s.send("2")
        self.wait("Do you want to install in this directory")
        s.send("y")
        self.wait("Press any key to change your choice.")
        s.send("x")
        self.wait("Specify your choice ->")
        s.send("1")
        self.wait("Do you want to install in this directory")
        s.send("n")
        self.wait("Specify the path")
        s.send("q:\\x")
        s.key("Enter")
        self.wait("Invalid drive or directory name")
        s.send("y")
        self.wait("Specify the path")
        s.send("c:\\solvane")
        s.key("Enter")
        self.wait("overwrite existing files")
        s.send("y")
        self.wait("Enter 'y' to continue, or 'n' to quit.")
        s.send("y")
        self.wait("Specify your display card")
        s.send("2")
        self.wait("load the driver to CONFIG.SYS only")
        s.send("1")
        self.wait("Guides for further information.")
        self.assertEqual(len(self.ended(0)), 20)

    def test_prompt_below_the_last_text_on_every_way_out(self):
        def abort_at_the_menu():
            self.start()
            self.menu()
            self.screen.send("3")
            self.wait("Thank you.")
            return 0, BOX_BOTTOM

        def abort_at_the_summary():
            self.start()
            self.to_summary("2")
            self.screen.send("n")
            self.wait("Thank you.")
            return 0, BOX_BOTTOM

        def not_enough_space():
            self.start(DOSDRIVE_C_FREE="10,1,512")
            self.menu()
            self.screen.send("1")
            self.wait("Do you want to install in this directory")
            self.screen.send("y")
            self.wait("doesn't have enough space")
            return 0, "Drive C doesn't have enough space for Solvane Studio."

        def failed_run():
            for name in os.listdir(self.a):
                if name.endswith(".BAT"):
                    os.remove(os.path.join(self.a, name))
            self.start()
            self.to_summary("2")
            self.screen.send("y")
            self.wait("The installation stopped at this step:")
            return 2, "Check the diskette in drive A: and run INSTALL again."

        def ctrl_c_at_the_menu():
            self.start()
            self.menu()
            self.screen.key("C-c")
            return 130, "Specify your choice -> ^C"

        def launcher_without_the_installer():
            os.remove(os.path.join(self.a, "SVGEN.EXE"))
            self.start()
            self.screen.send("x")
            return 255, "Check the diskette: it needs SVGEN.EXE beside INSTALL."

        for case in (abort_at_the_menu, abort_at_the_summary, not_enough_space,
                     failed_run, ctrl_c_at_the_menu, launcher_without_the_installer):
            with self.subTest(case.__name__):
                status, last = case()
                above = self.ended(status)
                self.assertEqual(above[-1].strip(), last.strip())
                self.screen.close()

    def test_launcher_started_elsewhere_says_why_and_how(self):
        # Started by its path from another folder (one on drive A:, or any
        # folder when A: is the start folder): after its key it says, below
        # the title, that SVGEN is not in the current folder and how to
        # start the installation.
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        other = os.path.join(self.a, "OTHER")
        os.makedirs(other)
        for cwd, a in ((other, self.a), (home, None)):
            with self.subTest(cwd):
                s = self.start(cwd=cwd, DOSDRIVE_A=a)
                time.sleep(0.3)
                self.assertFalse(s.wait_for("status=", 0), "ended before its key")
                s.key("Enter")
                above = self.ended(255)
                self.assertEqual([line.strip() for line in above],
                                 ["", "", "", TITLE, "",
                                  f"SVGEN was not found in the current folder, {cwd}.",
                                  "To install Solvane Studio, start INSTALL from the diskette's folder:",
                                  f"cd {self.a} && ./INSTALL.EXE"])
                s.close()

    def test_sigkill_to_the_installer_leaves_the_prompt_at_a_line_start(self):
        # Killed, svgen cannot restore the terminal: the launcher does, and
        # the shell's prompt starts a line of its own, not after the text.
        for where in ("menu", "summary"):
            with self.subTest(where):
                s = self.start()
                if where == "menu":
                    self.menu()
                    last = "Specify your choice ->"
                else:
                    self.to_summary()
                    last = "Enter 'y' to continue, or 'n' to quit."
                launcher = child_pids(s.pid())[0]
                installer = child_pids(launcher)[0]
                os.kill(installer, signal.SIGKILL)
                above = self.ended(128 + signal.SIGKILL)
                self.assertEqual(above[-1].strip(), last)
                self.screen.close()

    def test_resize_round_trip(self):
        s = self.start()
        self.to_summary()
        before = s.lines()
        s.resize(70, 20)
        self.assertTrue(s.wait_for("it needs at least 80"), s.text())
        message = " ".join(line.strip() for line in s.lines() if line.strip())
        self.assertEqual(message, "The terminal has 70 columns and 20 rows; it needs at "
                                  "least 80 columns and 24 rows.")
        s.resize(80, 24)
        self.assertTrue(s.wait_for("Enter 'y' to continue"), s.text())
        self.assertEqual(s.lines(), before[:24])
        s.resize(80, 25)
        deadline = time.monotonic() + 5
        while s.lines() != before and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(s.lines(), before)
        s.send("n")  # the keys still work
        self.wait("Thank you.")
        self.ended(0)

    def test_ctrl_c_during_a_copy(self):
        # A large program on the diskette makes the copy last; it is sparse
        # on A:, not on C:.
        big = os.path.join(self.a, "BIG.EXE")
        with open(big, "wb") as f:
            f.truncate(3 << 30)
        s = self.start()
        self.to_summary()
        s.send("y")
        self.wait("Loading Solvane Studio")
        target = os.path.join(self.c, "solvane")
        self.assertTrue(copying_big_file(target), s.text())
        s.send("xyz")  # typed ahead, never read
        s.key("C-c")
        above = self.ended(130)
        text = "\n".join(above)
        self.assertIn("Loading Solvane Studio ......^C", text)
        self.assertNotIn("successfully installed", text)
        self.assertNotIn("not properly installed", text)
        left = os.listdir(target)
        self.assertNotIn("BIG.EXE", left)
        self.assertEqual([n for n in left if n.startswith(".")], [], "the half copy is left")
        self.assertEqual(self.typed_left(), "")

    def test_interrupted_at_the_summary_removes_what_the_dialog_made(self):
        # Ctrl-C, or SIGTERM to the installer, at the final question: the
        # directories the dialog made go, as for "n"; then the program ends
        # by it.
        for how, status in (("Ctrl-C", 130), ("SIGTERM", 128 + signal.SIGTERM)):
            with self.subTest(how):
                s = self.path_prompt()
                s.send("c:\\apps\\solvane")
                s.key("Enter")
                self.wait("Enter 'y' to continue, or 'n' to quit.")
                self.assertTrue(os.path.isdir(os.path.join(self.c, "apps", "solvane")))
                if how == "Ctrl-C":
                    s.key("C-c")
                else:
                    os.kill(child_pids(s.pid())[0], signal.SIGTERM)
                self.ended(status)
                self.assertEqual(os.listdir(self.c), [])
                self.screen.close()

    def test_resize_during_a_copy_shows_the_size_message(self):
        # A sparse large file on A: makes the copy last; the terminal,
        # made too small meanwhile, says so at once, and the screen comes
        # back when it has grown, the copy still going on (its file has not
        # taken its name yet).
        with open(os.path.join(self.a, "BIG.EXE"), "wb") as f:
            f.truncate(3 << 30)
        s = self.start()
        self.to_summary()
        s.send("y")
        target = os.path.join(self.c, "solvane")
        self.assertTrue(copying_big_file(target), s.text())
        copy = os.path.join(target, "BIG.EXE")
        s.resize(70, 20)
        self.assertTrue(s.wait_for("it needs at least 80", 10), s.text())
        self.assertFalse(os.path.exists(copy), "the copy ended before the message")
        s.resize(80, 25)
        self.assertTrue(s.wait_for("Loading Solvane Studio ......", 10), s.text())
        self.assertFalse(os.path.exists(copy), "the copy ended before the screen came back")
        s.key("C-c")
        self.ended(130)
        self.assertEqual([n for n in os.listdir(target) if n == "BIG.EXE" or n.startswith(".")], [])

    def test_display_set_up_waits_for_room(self):
        # Started in a terminal too small (the installer starts it in
        # whatever window there is), the display set-up shows the size
        # message and waits; keys typed meanwhile answer nothing; once the
        # terminal has grown its menu shows and works.
        s = self.start("SCRCFG.EXE", width=70, height=20)
        self.assertTrue(s.wait_for("needs at least", 10), s.text())
        s.send("3")
        time.sleep(0.3)
        self.assertFalse(s.wait_for("status=", 0), "it did not wait")
        s.resize(80, 25)
        self.wait("Specify your display card ->")
        s.send("2")
        self.wait("load the driver to CONFIG.SYS only")
        s.send("1")
        self.ended(0)
        with open(os.path.join(self.a, "SCRCFG.CFG"), "rb") as f:
            self.assertEqual(f.read(), b"DRIVER=SVGA800\r\nLOAD=CONFIG\r\n")

    def test_resize_in_the_display_set_up_keeps_the_boxes_above_it(self):
        s = self.start()
        self.to_summary("2")
        s.send("y")
        self.wait("Specify your display card")
        before = s.lines()
        self.assertIn("SOLVANE STUDIO DEMO successfully installed", before[4])
        s.resize(70, 20)
        self.assertTrue(s.wait_for("it needs at least 80"), s.text())
        s.resize(80, 25)
        deadline = time.monotonic() + 5
        while s.lines() != before and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(s.lines(), before)
        s.send("4")
        self.wait("Guides for further information.")
        self.ended(0)

    def test_keys_typed_during_the_copies_do_not_answer_the_display_set_up(self):
        # "3" and "2" typed with the go-ahead wait in the terminal while the
        # files go in; they are dropped, not taken as the set-up's answers.
        s = self.start()
        self.to_summary()
        s.send("y32")
        self.wait("Specify your display card ->")
        time.sleep(0.5)
        self.assertEqual(s.row(18)[35], " ", s.text())
        self.assertNotIn("load the driver", s.text())
        s.send("2")
        self.wait("load the driver to CONFIG.SYS only")
        s.send("1")
        self.wait("Guides for further information.")
        self.ended(0)
        with open(os.path.join(self.c, "solvane", "SCRCFG.CFG"), "rb") as f:
            self.assertEqual(f.read(), b"DRIVER=SVGA800\r\nLOAD=CONFIG\r\n")

    def test_characters_outside_code_page_437_are_refused_with_the_bell(self):
        # Typed or pasted, 日, €, Ø are not taken (the path stays c:\) and
        # ring the bell; the line goes on as typed around them.
        s = self.path_prompt()
        self.assertFalse(s.bell())
        s.send("c:\\日本€Ø")
        deadline = time.monotonic() + 5
        while not s.bell() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(s.bell(), "no bell")
        self.assertEqual(s.row(18)[6:12], "-> c:\\")
        self.assertEqual(s.row(18)[12:].strip(), "")
        s.send("x")
        s.key("Enter")
        self.wait("Enter 'y' to continue, or 'n' to quit.")
        self.assertIn("Solvane Studio will be installed in C:\\X", s.row(4))
        s.send("n")
        self.wait("Thank you.")
        self.ended(0)

    def test_ctrl_c_in_the_display_set_up(self):
        s = self.start()
        self.to_summary()
        s.send("y")
        self.wait("Specify your display card")
        s.key("C-c")
        above = self.ended(130)
        self.assertEqual(above[-1].strip(), "Specify your display card -> ^C")
        self.assertNotIn("Guides for further information.", "\n".join(above))
        self.assertNotIn("scrcfg.cfg", [n.lower() for n in os.listdir(os.path.join(self.c, "solvane"))])

    def test_ending_signal_to_the_launcher(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                s = self.start()
                self.menu()
                shell = child_pids(s.pid())
                self.assertEqual(len(shell), 1)
                launcher = shell[0]
                installer = child_pids(launcher)
                self.assertEqual(len(installer), 1)
                os.kill(launcher, sig)
                above = self.ended(128 + sig)
                # The installer got the signal too and is gone; its screen
                # stays, the shell's word on the signal below it.
                self.assertFalse(os.path.exists("/proc/%d" % installer[0]))
                self.assertEqual(above[-1].strip(), {signal.SIGTERM: "Terminated",
                                                     signal.SIGHUP: "Hangup"}[sig])
                self.assertIn("Specify your choice ->", above[-2])
                self.screen.close()

    def test_ending_signal_to_the_launcher_during_a_copy(self):
        # As in the Ctrl-C case, a sparse large file makes the copy last.
        with open(os.path.join(self.a, "BIG.EXE"), "wb") as f:
            f.truncate(3 << 30)
        s = self.start()
        self.to_summary()
        launcher = child_pids(s.pid())[0]
        s.send("y")
        target = os.path.join(self.c, "solvane")
        self.assertTrue(copying_big_file(target), s.text())
        os.kill(launcher, signal.SIGTERM)
        above = self.ended(128 + signal.SIGTERM)
        self.assertEqual(above[-1].strip(), "Terminated")
        # Neither the half copy nor the run's own log stays behind.
        left = [n.lower() for n in os.listdir(target)]
        self.assertNotIn("big.exe", left)
        self.assertNotIn("qef.log", left)
        self.assertEqual([n for n in left if n.startswith(".")], [])

    def test_warnings_are_shown_after_the_end(self):
        missing = os.path.join(self.root, "missing")
        self.start("SVGEN.EXE", DOSDRIVE_D=missing, DOSDRIVE_C_FREE="many")
        self.wait("Specify your choice ->")
        self.screen.send("3")
        self.wait("Thank you.")
        # Below the abort box, which the first screen did not wipe out.
        # (Blanks are left out: the lines are longer than the terminal.)
        joined = "".join(self.ended(0)).replace(" ", "")
        box = joined.index("Thankyou.")
        for warning in (f"DOSDRIVE_D={missing} is not a folder: there is no drive D:",
                        "DOSDRIVE_C_FREE=many is not <clusters>"):
            self.assertGreater(joined.find(warning.replace(" ", "")), box, warning)

if __name__ == "__main__":
    skip.unittest_main(verbosity=2)
