#!/usr/bin/python3
"""Whole installations from the demo diskette, as a person sees them.

Each case copies the assembled diskette (build/diskette) into a temporary
drive A:, makes an empty drive C:, starts INSTALL.EXE (or SVGEN.EXE) from A:
in a private tmux server at 80x25, answers the questions, and checks the
screens at their key moments (rows, columns, colours), the exit code, and
the tree left on drive C: against the diskette's unpacked originals
(build/diskette-originals).
"""
import os
import shutil
import stat
import sys
import tempfile
import unittest

SOURCE = os.environ.get("SV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("SV_BINARY_DIR", os.path.join(SOURCE, "build"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from tmux_screen import TmuxScreen, recording_modes, terminal_modes  # noqa: E402
import skip  # noqa: E402

DISKETTE = os.path.join(BINARY, "diskette")
ORIGINALS = os.path.join(BINARY, "diskette-originals")

GREEN, CYAN, RED, BROWN = 2, 3, 4, 6
TITLE = "WELCOME TO SOLVANE STUDIO INSTALLATION"
PACKAGE_BOX = ["┌" + "─" * 45 + "┐",
               "│    SOLVANE STUDIO successfully installed !  │",
               "└" + "─" * 45 + "┘"]
DEMO_BOX = ["┌" + "─" * 48 + "┐",
            "│  SOLVANE STUDIO DEMO successfully installed !  │",
            "└" + "─" * 48 + "┘"]
FAILED_BOX = ["┌" + "─" * 46 + "┐",
              "│  SOLVANE STUDIO is not properly installed !  │",
              "└" + "─" * 46 + "┘"]
NOTES = {
    2: "The program has been installed. If, in SCRCFG, you chose option 1 - ",
    3: "to load your VGA driver to CONFIG.SYS only, remember to re-boot your",
    7: "the program, typing SCRCFG and pressing <RETURN>.   ",
    9: "Check that the lines FILES=n and BUFFERS=m in your CONFIG.SYS file  ",
    13: "Check also that your mouse driver is loaded.                    ",
    16: "the DOS prompt. (The current directory is the directory where you have",
    20: "Guides for further information.                          ",
}
NOT_RECORDED = "SCRCFG did not record the display set-up: run SCRCFG again (see above)."
PACKAGE_GROUPS = (".exe", ".sys", ".msg", ".hlp", ".mnu", ".ipl", ".dat")
DEMO_FILES = ("image1.tif", "image2.tif", "image3.tif", "svtour.dat", "tour.dat")


def listing(folder):
    """{lower-case name: host path} of the entries of `folder` that are not
    folders."""
    return {n.lower(): os.path.join(folder, n) for n in os.listdir(folder)
            if not os.path.isdir(os.path.join(folder, n))}


def entry(folder, name):
    """The host path of `name` in `folder`, case ignored as DOS does."""
    for n in os.listdir(folder):
        if n.lower() == name.lower():
            return os.path.join(folder, n)
    return os.path.join(folder, name)


def content(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(folder, leave_out=None):
    """{relative path: bytes, or None for a folder} of everything below
    `folder`, but for the folder `leave_out`."""
    tree = {}
    for top, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if os.path.join(top, d) != leave_out]
        for d in dirs:
            tree[os.path.relpath(os.path.join(top, d), folder)] = None
        for f in files:
            tree[os.path.relpath(os.path.join(top, f), folder)] = content(os.path.join(top, f))
    return tree


class ScreenCase(unittest.TestCase):
    """A program on a private tmux screen, and a folder for its drives."""
    root = None
    screen = None

    def tearDown(self):
        if self.screen:
            self.screen.close()
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)

    def wait(self, text, timeout=10):
        self.assertTrue(self.screen.wait_for(text, timeout),
                        f"waiting for {text!r}; the screen:\n{self.screen.text()}")


@unittest.skipUnless(os.path.isfile(os.path.join(DISKETTE, "INSTALL.EXE")),
                     "the demo diskette is not assembled")
class Installation(ScreenCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="sv-install-")
        self.a = os.path.join(self.root, "a")
        self.c = os.path.join(self.root, "c")
        shutil.copytree(DISKETTE, self.a)
        os.makedirs(self.c)

    # ---- driving -----------------------------------------------------------

    def start(self, program="INSTALL.EXE", c=None):
        """Starts `program` from A: with C: at self.c (or `c`); the
        terminal's settings after it land in self.modes."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("DOSDRIVE_")}
        env.update(DOSDRIVE_A=self.a, DOSDRIVE_C=c or self.c, TERM="xterm-256color")
        self.modes = os.path.join(self.root, "modes")
        if os.path.exists(self.modes):
            os.remove(self.modes)
        self.screen = TmuxScreen(recording_modes([os.path.join(self.a, program)], self.modes),
                                 cwd=self.a, env=env)
        if program == "INSTALL.EXE":
            self.wait(TITLE, 10)
            self.expect_at(4, 23, TITLE, None)
            self.screen.key("Enter")
        self.wait("Specify your choice", 10)
        self.expect_at(11, 12, "│        '2'  to install Solvane Studio and Demo.   │", BROWN)
        self.expect_at(14, 7, "Specify your choice ->", BROWN)

    def choose(self, choice, path=None, existing=False):
        """Menu choice, then the suggested directory or a typed path."""
        s = self.screen
        s.send(str(choice))
        self.wait("Do you want to install in this directory", 10)
        if path is None:
            s.send("y")
        else:
            s.send("n")
            self.wait("Specify the path", 10)
            s.send(path)
            s.key("Enter")
        if existing:
            self.wait("overwrite existing files", 10)
            s.send("y")
        self.wait("Enter 'y' to continue, or 'n' to quit.", 10)

    def set_up_display(self, demo):
        """The package's display set-up, below the success boxes."""
        s = self.screen
        self.wait("Specify your display card", 20)
        for r, line in enumerate(PACKAGE_BOX, start=1):
            self.expect_at(r, 15, line, CYAN)
        if demo:
            for r, line in enumerate(DEMO_BOX, start=4):
                self.expect_at(r, 15, line, CYAN)
        else:
            self.assertEqual(s.row(4).strip(), "")
        s.send("2")
        self.wait("load the driver to CONFIG.SYS only", 10)
        s.send("1")

    def expect_notes(self, status=0):
        """The closing notes; below them, for status 5, the word that the
        display set-up recorded nothing."""
        s = self.screen
        self.wait("Guides for further information.", 20)
        self.assertEqual(s.wait_exit(10), status)
        for row, text in NOTES.items():
            self.expect_at(row, 5, text, GREEN)
        if status == 5:
            self.expect_at(22, 5, NOT_RECORDED, RED)
        for row in (1, 8, 12, 14, 18, 21) + (() if status == 5 else (22,)):
            self.assertEqual(s.row(row).strip(), "", f"row {row}")

    def expect_cooked_terminal(self):
        """The terminal as the shell wants it back after the program."""
        modes = terminal_modes(self.modes)
        self.assertIsNotNone(modes, "no stty -a after the program")
        for flag in ("icanon", "echo", "isig", "icrnl", "opost"):
            self.assertIn(flag, modes)
            self.assertNotIn("-" + flag, modes)

    def expect_at(self, row, column, text, colour):
        line = self.screen.row(row)
        self.assertEqual(line[column - 1:column - 1 + len(text)], text,
                         f"row {row}: {line!r}; the screen:\n{self.screen.text()}")
        if colour is None:
            return
        for i, ch in enumerate(text):
            if ch != " ":
                self.assertEqual(self.screen.colour(row, column + i), (colour, False),
                                 f"colour at ({row}, {column + i})")

    # ---- the tree on C: ----------------------------------------------------

    def expect_installed(self, target, demo, demo_dir=None):
        originals = listing(ORIGINALS)
        disk = listing(self.a)
        got = listing(target)
        want = {n for n in disk if n.endswith(PACKAGE_GROUPS) or n == "svlogo.tif"}
        want -= {"install.exe", "svfile1.msg"}
        if demo:
            want.discard("svfile2.msg")
        want.add("scrcfg.cfg")
        self.assertEqual(set(got), want)
        for name in want - {"scrcfg.cfg"}:
            # The programs are not packed: compare them with the diskette.
            expected = content(originals.get(name, disk[name]))
            self.assertEqual(content(got[name]), expected, name)
        self.assertEqual(content(got["scrcfg.cfg"]), b"DRIVER=SVGA800\r\nLOAD=CONFIG\r\n")
        demo_dir = demo_dir or entry(target, "DEMO")
        if not demo:
            self.assertFalse(os.path.exists(demo_dir))
            return
        got = listing(demo_dir)
        want = set(DEMO_FILES) | {n for n in disk if n.endswith(".bat")}
        self.assertEqual(set(got), want)
        for name in want:
            expected = content(originals[name])
            self.assertEqual(content(got[name]), expected, name)

    # ---- the cases ---------------------------------------------------------

    def test_package_into_the_suggested_directory(self):
        self.start()
        self.choose(1)
        self.screen.send("y")
        self.set_up_display(demo=False)
        self.expect_notes()
        self.expect_installed(os.path.join(self.c, "solvane"), demo=False)

    def test_package_and_demo_into_a_typed_new_path(self):
        self.start()
        self.choose(2, "c:\\apps\\solvane")
        self.expect_at(4, 8, "Solvane Studio will be installed in C:\\APPS\\SOLVANE", GREEN)
        self.expect_at(5, 8, "Solvane Studio DEMO will be installed in C:\\APPS\\SOLVANE\\DEMO", GREEN)
        self.screen.send("y")
        self.set_up_display(demo=True)
        self.expect_notes()
        self.expect_installed(entry(entry(self.c, "APPS"), "SOLVANE"), demo=True)

    def test_package_and_demo_into_an_existing_directory(self):
        target = os.path.join(self.c, "SOLVANE")
        os.makedirs(os.path.join(target, "DEMO"))
        with open(os.path.join(target, "SVHELP.HLP"), "wb") as f:
            f.write(b"an older help file")
        self.start()
        self.choose(2, "c:\\solvane", existing=True)
        self.expect_at(7, 8, "Existing files having the same name will be overwritten.", RED)
        self.screen.send("y")
        self.set_up_display(demo=True)
        self.expect_notes()
        self.expect_installed(target, demo=True)

    def test_demo_into_the_root_of_the_drive(self):
        self.start()
        self.choose(2, "c:\\")
        self.expect_at(5, 8, "Solvane Studio DEMO will be installed in C:\\DEMO", GREEN)
        self.screen.send("y")
        self.set_up_display(demo=True)
        self.expect_notes()
        self.expect_installed(self.c, demo=True, demo_dir=entry(self.c, "DEMO"))

    def test_accented_name_is_utf8_on_the_host(self):
        # é is typed as UTF-8, reaches the installer as CP437 0x82, and the
        # host folder is named in UTF-8 again.
        self.start()
        self.choose(1, "c:\\café")
        self.expect_at(4, 8, "Solvane Studio will be installed in C:\\CAFé", GREEN)
        self.screen.send("y")
        self.set_up_display(demo=False)
        self.expect_notes()
        self.assertEqual(os.listdir(self.c), ["café"])
        self.expect_installed(os.path.join(self.c, "café"), demo=False)

    def test_display_set_up_that_records_nothing_is_seen(self):
        # A read-only SCRCFG.CFG in the target: the set-up says it cannot
        # write it and waits for a key, so that the closing notes do not
        # wipe the message unread; the notes say it again, and the exit
        # code is not 0. The file stays as it was.
        target = os.path.join(self.c, "SOLVANE")
        os.makedirs(target)
        recorded = os.path.join(target, "SCRCFG.CFG")
        with open(recorded, "wb") as f:
            f.write(b"DRIVER=KEEP\r\nLOAD=NONE\r\n")
        os.chmod(recorded, 0o444)
        self.start()
        self.choose(1, "c:\\solvane", existing=True)
        self.screen.send("y")
        self.wait("Specify your display card", 20)
        self.screen.send("2")
        self.wait("load the driver to CONFIG.SYS only")
        self.screen.send("1")
        self.wait("Unable to write SCRCFG.CFG")
        self.expect_at(23, 7, "Unable to write SCRCFG.CFG : the display set-up is not recorded !", RED)
        self.expect_at(24, 7, "Press any key.", RED)
        self.assertIsNone(self.screen.wait_exit(0.5), "it did not wait")
        self.assertNotIn("Guides for further information.", self.screen.text())
        self.screen.send("x")
        self.expect_notes(status=5)
        with open(recorded, "rb") as f:
            self.assertEqual(f.read(), b"DRIVER=KEEP\r\nLOAD=NONE\r\n")

    def test_links_under_the_names_the_run_writes(self):
        # Each kind of link under every name the run writes, in an existing
        # target: the run ends as it would without them, and nothing outside
        # the target differs. A hard link is to a file, so it has no DEMO (a
        # file of that name is in the way, a failure of its own).
        outside = os.path.join(self.root, "outside")
        other = os.path.join(self.c, "OTHER")
        target = os.path.join(self.c, "SOLVANE")
        kinds = {
            "symbolic, to the diskette": (os.symlink, os.path.join(self.a, "SVSVGA.SYS"), self.a),
            "symbolic, beside the target": (os.symlink, os.path.join(other, "KEEP.TXT"), other),
            "symbolic, dangling": (os.symlink, os.path.join(other, "MISSING"),
                                   os.path.join(other, "MISSING")),
            "symbolic, off the drive": (os.symlink, os.path.join(outside, "KEEP.TXT"), outside),
            "hard, to the diskette": (os.link, os.path.join(self.a, "SVSVGA.SYS"), None),
            "hard, beside the target": (os.link, os.path.join(other, "KEEP.TXT"), None),
        }
        for kind, (make, to_file, to_folder) in kinds.items():
            with self.subTest(kind=kind):
                for folder in (outside, other, target):
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                for folder in (outside, other):
                    with open(os.path.join(folder, "KEEP.TXT"), "wb") as f:
                        f.write(b"the user's own file\r\n")
                names = ["SVVGA.SYS", "SVHELP.HLP", "QEF.LOG", "TEST.EXT", "SCRCFG.CFG"]
                for name in names:
                    make(to_file, os.path.join(target, name))
                if to_folder:
                    os.symlink(to_folder, os.path.join(target, "DEMO"))
                before = {"A:": snapshot(self.a), "C:": snapshot(self.c, leave_out=target),
                          "outside": snapshot(outside)}
                self.start()
                self.choose(2, "c:\\solvane", existing=True)
                self.screen.send("y")
                self.set_up_display(demo=True)
                self.expect_notes()
                self.assertEqual({"A:": snapshot(self.a), "C:": snapshot(self.c, leave_out=target),
                                  "outside": snapshot(outside)}, before)
                # The user's own QEF.LOG and TEST.EXT stay as they were; the
                # run's log and temporary file took other names, and went.
                for name in ("QEF.LOG", "TEST.EXT"):
                    path = os.path.join(target, name)
                    if make is os.symlink:
                        self.assertEqual(os.readlink(path), to_file)
                    else:
                        self.assertTrue(os.path.samefile(path, to_file), name)
                    os.remove(path)
                for name in ("SVVGA.SYS", "SVHELP.HLP", "SCRCFG.CFG", "DEMO"):
                    self.assertFalse(os.path.islink(os.path.join(target, name)), name)
                self.expect_installed(target, demo=True)
                self.screen.close()
                self.screen = None

    def test_missing_display_set_up_is_passed_over(self):
        os.remove(os.path.join(self.a, "SCRCFG.EXE"))
        self.start()
        self.choose(1)
        self.screen.send("y")
        self.expect_notes()
        self.assertNotIn("scrcfg.exe", listing(os.path.join(self.c, "solvane")))

    def failed_run(self, status, step, reason,
                   advice="Check the diskette in drive A: and run INSTALL again."):
        s = self.screen
        self.wait("The installation stopped at this step:", 20)
        self.assertEqual(s.wait_exit(10), status)
        for r, line in enumerate(FAILED_BOX, start=1):
            self.expect_at(r, 15, line, RED)
        self.expect_at(7, 9, step, GREEN)
        self.expect_at(8, 9, reason, GREEN)
        self.expect_at(11, 5, advice, GREEN)
        self.assertNotIn("Specify your display card", s.text())

    def test_damaged_packed_file_fails_the_run(self):
        packed = os.path.join(self.a, "SVHELP.HLP")
        with open(packed, "r+b") as f:
            f.truncate(os.path.getsize(packed) // 2)  # cut off mid-stream
        self.start()
        self.choose(1)
        self.screen.send("y")
        self.failed_run(3, "unpacking the files named in svfile1.msg",
                        "SVHELP.HLP is damaged on the diskette.")
        target = listing(os.path.join(self.c, "solvane"))
        self.assertEqual(content(target["svhelp.hlp"]), content(packed))  # kept as shipped
        for gone in ("qef.log", "test.ext", "install.exe", "scrcfg.cfg"):
            self.assertNotIn(gone, target)

    def test_missing_copy_group_fails_the_run(self):
        for name in listing(self.a):
            if name.endswith(".bat"):
                os.remove(os.path.join(self.a, name.upper()))
        self.start("SVGEN.EXE")  # the installer's own exit code
        self.choose(2)
        self.screen.send("y")
        self.failed_run(2, "copy a:\\*.bat  >> qef.log",
                        "No file on the diskette matches a:\\*.bat.")
        demo = listing(entry(os.path.join(self.c, "solvane"), "DEMO"))
        self.assertNotIn("qef.log", demo)

    def test_list_names_outside_the_target_are_left_alone(self):
        # The list names files on the diskette, in the target's parent and
        # in the root of C:, each a packed stream the unpacker would take.
        packed = content(os.path.join(self.a, "SVHELP.HLP"))
        with open(os.path.join(self.c, "PACKED.DAT"), "wb") as f:
            f.write(packed)
        with open(os.path.join(self.a, "SVFILE1.MSG"), "ab") as f:
            f.write(b"A:\\SVMAIN.MNU\r\n..\\PACKED.DAT\r\n\\PACKED.DAT C:SVPAL.DAT\r\n")
        diskette = snapshot(self.a)
        self.start()
        self.choose(1)
        self.screen.send("y")
        self.failed_run(3, "unpacking the files named in svfile1.msg",
                        "The diskette's list names A:\\SVMAIN.MNU, not a file of the target.")
        self.expect_cooked_terminal()
        self.assertEqual(snapshot(self.a), diskette)
        self.assertEqual(content(os.path.join(self.c, "PACKED.DAT")), packed)
        self.assertEqual(sorted(os.listdir(self.c)), ["PACKED.DAT", "solvane"])
        target = listing(os.path.join(self.c, "solvane"))
        self.assertNotIn("test.ext", target)
        # The bare names of the list are unpacked all the same.
        for name in ("svhelp.hlp", "svmain.mnu"):
            self.assertEqual(content(target[name]), content(os.path.join(ORIGINALS, name.upper())), name)

    def test_diskette_under_another_letter_is_refused(self):
        # A: itself below a new folder, C: being A:'s folder, A:'s folder
        # on C: by its name: each the invalid-drive question, nothing made,
        # the diskette as it was.
        diskal = os.path.join(self.c, "DISKAL")
        cases = (("a:\\sub", None, False), ("c:\\", self.a, False),
                 ("c:\\solvane", self.a, False), ("c:\\diskal\\new", None, True))
        for path, c, move in cases:
            with self.subTest(path=path):
                if move:
                    shutil.move(self.a, diskal)
                    self.a = diskal
                diskette = snapshot(self.a)
                drive_c = snapshot(self.c)
                self.start(c=c)
                self.screen.send("1")
                self.wait("Do you want to install in this directory", 10)
                self.screen.send("n")
                self.wait("Specify the path", 10)
                self.screen.send(path)
                self.screen.key("Enter")
                self.wait("Invalid drive or directory name, Specify again (Y/N)?", 10)
                self.expect_at(19, 7, "Invalid drive or directory name, Specify again (Y/N)?", BROWN)
                self.screen.send("n")
                self.wait("Thank you.", 10)
                self.assertEqual(self.screen.wait_exit(10), 0)
                self.expect_cooked_terminal()
                self.assertEqual(snapshot(self.a), diskette)
                self.assertEqual(snapshot(self.c), drive_c)
                self.screen.close()
                self.screen = None

    def expect_aborted(self, created=()):
        s = self.screen
        self.wait("Thank you.", 10)
        self.assertEqual(s.wait_exit(10), 0)
        self.expect_at(2, 7, "│ Solvane Studio is not properly installed on your system.│", RED)
        self.assertEqual(sorted(os.listdir(self.c)), sorted(created))

    def test_abort_at_the_menu(self):
        self.start()
        self.screen.send("3")
        self.expect_aborted()

    def test_abort_at_the_invalid_drive_question(self):
        self.start()
        self.screen.send("1")
        self.wait("Do you want to install in this directory", 10)
        self.screen.send("n")
        self.wait("Specify the path", 10)
        self.screen.send("q:\\solvane")
        self.screen.key("Enter")
        self.wait("Invalid drive or directory name", 10)
        self.screen.send("n")
        self.expect_aborted()

    def test_abort_at_the_final_question(self):
        self.start()
        self.choose(2)
        self.screen.send("n")
        self.expect_aborted()


SCRIPT = "#!/bin/sh\necho \"$#\" > {out}\nexit {code}\n"


class Launcher(ScreenCase):
    """install on its own, with stand-ins for the installer."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="sv-launcher-")
        self.a = os.path.join(self.root, "a")
        os.makedirs(self.a)
        shutil.copy(os.path.join(BINARY, "bin", "install"), os.path.join(self.a, "INSTALL.EXE"))

    def stand_in(self, name, code):
        path = os.path.join(self.a, name)
        with open(path, "w") as f:
            f.write(SCRIPT.format(out=name + ".RAN", code=code))
        os.chmod(path, stat.S_IRWXU)

    def run_install(self, key, cwd=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("DOSDRIVE_")}
        env.update(DOSDRIVE_A=self.a, TERM="xterm-256color")
        self.screen = TmuxScreen([os.path.join(self.a, "INSTALL.EXE")], cwd=cwd or self.a, env=env)
        self.wait(TITLE, 10)
        row = self.screen.row(4)
        self.assertEqual(row, " " * 22 + TITLE + " " * 20)
        for r in (1, 2, 3, 5):
            self.assertEqual(self.screen.row(r).strip(), "")
        self.screen.send(key) if len(key) == 1 else self.screen.key(key)
        return self.screen.wait_exit(10)

    def test_com_wins_and_its_exit_code_is_passed_on(self):
        self.stand_in("SVGEN.COM", 42)
        self.stand_in("SVGEN.EXE", 9)
        self.assertEqual(self.run_install("x"), 42)
        self.assertEqual(self.screen.row(4)[60], "x")  # echoed behind the title
        with open(os.path.join(self.a, "SVGEN.COM.RAN")) as f:
            self.assertEqual(f.read(), "0\n")  # an empty command line
        self.assertFalse(os.path.exists(os.path.join(self.a, "SVGEN.EXE.RAN")))

    def test_enter_starts_the_exe(self):
        self.stand_in("SVGEN.EXE", 0)
        self.assertEqual(self.run_install("Enter"), 0)
        self.assertTrue(os.path.exists(os.path.join(self.a, "SVGEN.EXE.RAN")))

    def test_started_elsewhere_ends_with_255(self):
        self.stand_in("SVGEN.EXE", 0)
        elsewhere = os.path.join(self.a, "OTHER")
        os.makedirs(elsewhere)
        self.assertEqual(self.run_install("Enter", cwd=elsewhere), 255)
        self.assertFalse(os.path.exists(os.path.join(self.a, "SVGEN.EXE.RAN")))
        self.assertIn(TITLE, self.screen.row(4))


if __name__ == "__main__":
    skip.unittest_main(verbosity=2)
