"""Run a program on a real terminal (tmux) and read its screen back.

    from tmux_screen import TmuxScreen

    with TmuxScreen([prog], cwd=folder, drives={"A": disk, "C": hard}) as s:
        assert s.wait_for("Specify your choice")
        s.send("1")                 # literal text, typed as is
        s.key("Enter")              # a tmux key name: Enter, Escape, BSpace,
                                    # Tab, Up, Down, Left, Right, Home, End,
                                    # F1..F12, C-c, ...
        s.row(14)                   # row 14 (1-based), 80 characters
        s.text()                    # the whole screen, rows joined by "\\n"
        s.colour(14, 7)             # (foreground 0-15, blink) of a cell
        s.resize(70, 20)            # a new size for the terminal
        s.bell()                    # whether the program rang the bell
        child_pids(s.pid())         # what the program started, from /proc
        status = s.wait_exit()      # exit status, None on time-out

TmuxScreen(argv, cwd, env=None, width=80, height=25, drives=None)
    Starts argv in a private tmux server (tmux -L <unique name>) whose one
    window is width x height with no status line. env, when given, is the
    program's whole environment (as for subprocess); otherwise it gets this
    process's environment. drives maps drive letters to host folders and sets
    DOSDRIVE_<letter> on top of that environment. The pane stays after the
    program ends (remain-on-exit), so the last screen and the exit status can
    still be read.

Colours come back in the console's numbering (0 black, 1 blue, 2 green,
3 cyan, 4 red, 5 magenta, 6 brown, 7 white, 8-15 the bright ones). The screen
text is Unicode: the code page 437 box characters read as "┌ ─ ┐ │ └ ┘".

exit status: a program that ended normally gives its status (0-255); one
killed by a signal gives 128 + the signal number, as a shell reports it.
tmux now and then fails to reap a pane's process, so the program runs under
a small sh that writes its status to a file; the program itself is started
with exec from a child of that sh, and .pid() gives its process id.

recording_modes(argv, path) wraps argv so that the terminal's settings
after the program (`stty -a`) land in `path`; terminal_modes(path) reads
them back as words, to check that a program left the terminal cooked.

close() kills the server; leaving the with block does the same. Every test
uses its own server, so tests may run in parallel.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

__all__ = ["TmuxScreen", "have_tmux", "child_pids", "recording_modes", "terminal_modes"]

# DOS colour numbers of the ANSI colours 0-7 (red is 1 in ANSI, 4 in DOS).
_DOS_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
_SGR = re.compile(r"\x1b\[([0-9;:]*)m")
_OTHER_ESCAPE = re.compile(r"\x1b(\[[0-9;:?]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|.)")

# $1 the pid file, $2 the status file, then the program's argv. A caught
# (not ignored) SIGINT in the outer sh keeps it alive to write the status,
# while the program gets the default disposition back at exec.
_WRAPPER = (
    'p=$1; st=$2; shift 2; trap : INT QUIT; '
    '/bin/sh -c \'echo $$ > "$0"; exec "$@"\' "$p" "$@"; '
    'echo $? > "$st.tmp"; mv "$st.tmp" "$st"')

_CONFIG = """\
set -g status off
set -g remain-on-exit on
set -g remain-on-exit-format ""
set -g history-limit 0
set -sg escape-time 0
set -g default-terminal "tmux-256color"
"""


def have_tmux():
    """True when a tmux binary is on PATH."""
    return shutil.which("tmux") is not None


class TmuxScreen:
    def __init__(self, argv, cwd, env=None, width=80, height=25, drives=None):
        if not have_tmux():
            # A skip with its reason (skip.unittest_main), not a traceback.
            raise unittest.SkipTest("tmux is not installed (Debian package tmux)")
        self.width = width
        self.height = height
        self._server = "sv-%d-%s" % (os.getpid(), uuid.uuid4().hex[:10])
        self._config = tempfile.NamedTemporaryFile(
            "w", prefix="tmux-screen-", suffix=".conf", delete=False)
        self._config.write(_CONFIG)
        self._config.close()
        self._pid_file = self._config.name + ".pid"
        self._status_file = self._config.name + ".status"
        environment = dict(os.environ if env is None else env)
        environment.setdefault("LANG", "C.UTF-8")
        for letter, folder in (drives or {}).items():
            environment["DOSDRIVE_" + letter.upper()] = str(folder)
        # The server inherits this environment and hands it to the program.
        environment.pop("TMUX", None)
        self._env = environment
        self._target = self._server + ":0.0"
        try:
            self._tmux("new-session", "-d", "-s", self._server,
                       "-x", str(width), "-y", str(height), "-c", str(cwd),
                       "--", "/bin/sh", "-c", _WRAPPER, "sh", self._pid_file,
                       self._status_file, *[str(a) for a in argv])
        except Exception:
            self.close()  # no server or temporary files left behind
            raise
        # The window is sized by the session; fix it so no client changes it.
        self._tmux("set-option", "-t", self._server, "window-size", "manual",
                   check=False)
        self._tmux("resize-window", "-t", self._server, "-x", str(width),
                   "-y", str(height), check=False)

    # ---- driving ---------------------------------------------------------

    def send(self, text):
        """Types `text` literally (no key names)."""
        if text:
            self._tmux("send-keys", "-t", self._target, "-l", "--", text)

    def key(self, name):
        """Sends one tmux key name: Enter, Escape, BSpace, Up, F1, C-c..."""
        self._tmux("send-keys", "-t", self._target, name)

    def wait_for(self, text, timeout=10):
        """Waits until `text` shows somewhere on the screen; False on time-out."""
        deadline = time.monotonic() + timeout
        while True:
            if text in self.text():
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def wait_exit(self, timeout=10):
        """Waits for the program to end and returns its exit status (None on
        time-out)."""
        return _wait_for_number(self._status_file, timeout)

    def pid(self, timeout=10):
        """The program's process id (None when it did not start in time)."""
        return _wait_for_number(self._pid_file, timeout)

    # ---- reading ---------------------------------------------------------

    def lines(self):
        """The screen as a list of `height` strings of `width` characters."""
        out = self._tmux("capture-pane", "-p", "-t", self._target)
        rows = out.split("\n")[: self.height]
        rows += [""] * (self.height - len(rows))
        return [r.ljust(self.width)[: self.width] for r in rows]

    def text(self):
        """The whole screen, rows joined by line feeds."""
        return "\n".join(self.lines())

    def row(self, r):
        """Row r (1-based) as a string of `width` characters."""
        return self.lines()[r - 1]

    def colour(self, r, c):
        """(foreground 0-15, blink) of the cell at row r, column c (1-based),
        read from the pane's escape sequences."""
        return self.colours(r)[c - 1]

    def colours(self, r):
        """(foreground, blink) of every cell of row r, `width` of them."""
        out = self._tmux("capture-pane", "-p", "-e", "-t", self._target)
        fg, bold, blink = 7, False, False
        for number, line in enumerate(out.split("\n")[: self.height], 1):
            cells = []
            pos = 0
            while pos < len(line):
                if line[pos] == "\x1b":
                    m = _SGR.match(line, pos)
                    if m:
                        fg, bold, blink = _apply_sgr(m.group(1), fg, bold, blink)
                        pos = m.end()
                        continue
                    m = _OTHER_ESCAPE.match(line, pos)
                    pos = m.end() if m else pos + 1
                    continue
                shown = fg + 8 if bold and fg < 8 else fg
                cells.append((shown, blink))
                pos += 1
            if number == r:
                cells += [(fg, blink)] * (self.width - len(cells))
                return cells[: self.width]
        return [(7, False)] * self.width

    def bell(self):
        """True once the program has rung the terminal's bell (tmux's bell
        flag of the window)."""
        flag = self._tmux("display-message", "-p", "-t", self._target, "#{window_bell_flag}")
        return flag.strip() == "1"

    def resize(self, width, height):
        """Gives the window (and the program's terminal) a new size."""
        self._tmux("resize-window", "-t", self._server, "-x", str(width),
                   "-y", str(height))
        self.width = width
        self.height = height

    # ---- life ------------------------------------------------------------

    def close(self):
        """Kills the private server (and the program, if it still runs)."""
        try:
            subprocess.run(["tmux", "-L", self._server, "kill-server"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=self._env)
        except OSError:
            pass  # no tmux to run: no server either
        for name in (self._config.name, self._pid_file, self._status_file):
            try:
                os.unlink(name)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _tmux(self, *args, check=True):
        result = subprocess.run(
            ["tmux", "-u", "-L", self._server, "-f", self._config.name, *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self._env)
        if check and result.returncode != 0:
            raise RuntimeError("tmux %s failed: %s" % (
                args[0], result.stderr.decode("utf-8", "replace").strip()))
        return result.stdout.decode("utf-8", "replace")


def child_pids(pid):
    """The processes whose parent is `pid`, from /proc (for example the
    program that .pid()'s shell started)."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid ...; comm may hold blanks and parentheses.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            children.append(int(entry))
    return children


def recording_modes(argv, modes_file):
    """argv run by a shell that, once the program has ended, writes the
    terminal's settings (`stty -a`) to modes_file and ends with the
    program's own status. Pass the result to TmuxScreen, then read the file
    with terminal_modes()."""
    return ["/bin/sh", "-c", '"$@"; status=$?; stty -a > "$0"; exit $status',
            str(modes_file), *[str(a) for a in argv]]


def terminal_modes(modes_file, timeout=10):
    """The words of what recording_modes wrote ("icanon", "-echo", ...);
    None when nothing came in time."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(modes_file) as f:
                text = f.read()
            if text.endswith("\n"):
                return text.replace(";", " ").split()
        except OSError:
            pass
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.02)


def _wait_for_number(path, timeout):
    """The number the wrapper writes into `path`, or None after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(path) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            pass
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.02)


def _apply_sgr(params, fg, bold, blink):
    """The state after one SGR sequence; background changes are ignored."""
    numbers = [int(p) if p.isdigit() else 0 for p in re.split("[;:]", params)] \
        if params else [0]
    i = 0
    while i < len(numbers):
        n = numbers[i]
        if n == 0:
            fg, bold, blink = 7, False, False
        elif n == 1:
            bold = True
        elif n == 22:
            bold = False
        elif n in (5, 6):
            blink = True
        elif n == 25:
            blink = False
        elif 30 <= n <= 37:
            fg = _DOS_OF_ANSI[n - 30]
        elif n == 39:
            fg = 7
        elif 90 <= n <= 97:
            fg = _DOS_OF_ANSI[n - 90] + 8
        elif n in (38, 48):
            # 38;5;n (256 colours) or 38;2;r;g;b; only 38;5;0-15 maps back.
            if i + 1 < len(numbers) and numbers[i + 1] == 5:
                if n == 38 and i + 2 < len(numbers):
                    v = numbers[i + 2]
                    if v < 8:
                        fg = _DOS_OF_ANSI[v]
                    elif v < 16:
                        fg = _DOS_OF_ANSI[v - 8] + 8
                i += 2
            elif i + 1 < len(numbers) and numbers[i + 1] == 2:
                i += 4
        i += 1
    return fg, bold, blink
