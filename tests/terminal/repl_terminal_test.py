#!/usr/bin/env python3
"""Drives the interactive loop on a real pseudo-terminal inside tmux and checks the screen.

  repl_terminal_test.py --roriv PATH [--engine-flag FLAG]

Each step types keys into the loop and waits (a few seconds at most) until the screen shows
what the step expects. HOME points at a fresh folder, which also holds the socket of a tmux
server private to this run: the history file starts empty, nothing of the user's is read or
written, and nothing is left behind.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

WAIT = 10.0  # seconds a step may take before it fails


def last_rows(screen, n):
    """The last `n` non-empty rows of a captured screen."""
    return [l.rstrip() for l in screen.split("\n") if l.strip()][-n:]


class Screen:
    def __init__(self, socket, home, command):
        self.socket = socket
        self.home = home
        self.command = command
        self.session = None

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args],
                              check=check, capture_output=True, text=True)

    def start(self, name):
        self.session = name
        # The loop's exit status is printed after it ends, and the pane stays for a look.
        # LC_ALL=C: the loop must keep UTF-8 input whatever the user's locale says.
        shell = (f"cd {self.home} && env HOME={self.home} LC_ALL=C {self.command}; "
                 f"echo LOOP-EXITED-$?; sleep 60")
        self.tmux("new-session", "-d", "-s", name, "-x", "100", "-y", "40", shell)

    def start_shell(self, name):
        self.session = name
        shell = (f"cd {self.home} && env HOME={self.home} LC_ALL=C PS1='$ ' "
                 f"bash --norc --noprofile -i")
        self.tmux("new-session", "-d", "-s", name, "-x", "100", "-y", "40", shell)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", self.session, *keys)

    def text(self, text):
        self.tmux("send-keys", "-t", self.session, "-l", text)

    def capture(self):
        return self.tmux("capture-pane", "-p", "-t", self.session).stdout

    def lines(self):
        return [l.rstrip() for l in self.capture().split("\n")]

    def wait_for(self, what, predicate):
        deadline = time.monotonic() + WAIT
        while True:
            screen = self.capture()
            if predicate(screen):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}: the screen never showed it; it shows:\n{screen}")
            time.sleep(0.05)

    def wait_line(self, what, line):
        return self.wait_for(what, lambda s: line in [l.rstrip() for l in s.split("\n")])

    def wait_last_prompt(self, what, line):
        """Waits until the last non-empty line on the screen is exactly `line`."""
        def last_is(s):
            rows = [l.rstrip() for l in s.split("\n") if l.strip()]
            return bool(rows) and rows[-1] == line
        return self.wait_for(what, last_is)

    def stop(self):
        self.tmux("kill-server", check=False)


def run(roriv, flag):
    home = tempfile.mkdtemp(prefix="roriv-term-")
    # The server's socket lives in the test's folder, so nothing is left behind.
    screen = Screen(os.path.join(home, "tmux.sock"), home, f"{roriv} {flag}".strip())
    try:
        screen.start("first")
        screen.wait_line("banner", "Roriv v0.1 \u2014 type Roriv code, Ctrl-D to exit"
                         if not flag else
                         "Roriv v0.1 (VM) \u2014 type Roriv code, Ctrl-D to exit")
        screen.wait_last_prompt("first prompt", ">>")

        # A multi-line definition: the prompt turns to ".. " until "end".
        screen.text("def twice(x)")
        screen.keys("Enter")
        screen.wait_last_prompt("continuation prompt", "..")
        screen.text("  return x * 2")
        screen.keys("Enter")
        screen.text("end")
        screen.keys("Enter")
        screen.text("twice(4)")
        screen.keys("Enter")
        screen.wait_line("the definition works", "8")

        # Up recalls the whole definition as one entry; its body is edited in place and
        # Enter runs all of it again.
        screen.keys("Up", "Up")
        screen.wait_for("up arrow recalls the whole block",
                        lambda s: last_rows(s, 3) == [">> def twice(x)", "  return x * 2", "end"])
        screen.keys("Left", "Left", "Left", "Left", "BSpace")
        screen.text("3")
        screen.wait_for("the block is edited",
                        lambda s: last_rows(s, 3) == [">> def twice(x)", "  return x * 3", "end"])
        screen.keys("Enter")
        screen.wait_last_prompt("prompt after the recalled block", ">>")
        screen.text("twice(4)")
        screen.keys("Enter")
        screen.wait_line("the edited definition works", "12")
        screen.wait_last_prompt("prompt after the call", ">>")

        # Characters of two, three and four bytes are kept, and the cursor and deletion step
        # over whole characters.
        screen.text('print("na\u00efve caf\u00e9 \u2713 \U0001d11e")')
        screen.keys("Enter")
        screen.wait_line("non-ASCII text is printed", "na\u00efve caf\u00e9 \u2713 \U0001d11e")
        screen.wait_last_prompt("prompt after non-ASCII", ">>")
        screen.text('len("a\u2713\u00e9\U0001d11e")')
        screen.keys("Left", "Left", "Left", "Left", "BSpace")
        screen.wait_last_prompt("one character deleted", '>> len("a\u00e9\U0001d11e")')
        screen.keys("Enter")
        screen.wait_line("bytes of the kept characters", "7")
        screen.wait_last_prompt("prompt after len", ">>")
        screen.keys("Up")
        screen.wait_last_prompt("history keeps them", '>> len("a\u00e9\U0001d11e")')
        screen.keys("C-u")

        # Tab offers an instance's fields and its struct's methods.
        for line in ["struct Pt", "  def init(x)", "    self.xval = x", "  end",
                     "  def norm()", "    return 0", "  end", "end"]:
            screen.text(line)
            screen.keys("Enter")
        screen.wait_last_prompt("prompt after the struct", ">>")
        screen.text("let pt = Pt(5)")
        screen.keys("Enter")
        screen.wait_last_prompt("prompt after the instance", ">>")
        screen.text("pt.")
        screen.keys("Tab")
        screen.wait_line("tab lists the instance's members", "init  norm  xval")
        screen.text("xv")
        screen.keys("Tab")
        screen.wait_last_prompt("tab completes a field", ">> pt.xval")
        screen.keys("Enter")
        screen.wait_line("the completed field", "5")
        screen.wait_last_prompt("prompt after the field", ">>")

        # A native module's members are offered only once it is imported.
        screen.text("math.sq")
        screen.keys("Tab")
        screen.text("Z")  # lands behind whatever Tab inserted
        screen.wait_last_prompt("no member before the import", ">> math.sqZ")
        screen.keys("C-u")

        # Tab completes a module member.
        # Keys typed before the next prompt would reach the terminal, not the line editor, so
        # each step waits for the prompt first.
        screen.text('import "math"')
        screen.keys("Enter")
        screen.wait_last_prompt("prompt after the import", ">>")
        screen.text("math.sq")
        screen.keys("Tab")
        screen.wait_last_prompt("tab completes the member", ">> math.sqrt")
        screen.text("(16)")
        screen.keys("Enter")
        screen.wait_line("the completed call runs", "4.0")
        screen.wait_last_prompt("prompt after the call", ">>")
        # Tab after a name the loop defined.
        screen.text("twi")
        screen.keys("Tab")
        screen.wait_last_prompt("tab completes a name defined in the loop", ">> twice")
        screen.keys("C-u")

        # Ctrl-C while a piece runs interrupts it and the loop keeps its definitions: in a
        # busy loop that a try around it cannot hold, in time.sleep, and in a child process
        # that ignores the signal (ended by the loop). Each piece prints a mark first, so the
        # key goes out only once the piece runs.
        screen.text("let kept = 41")
        screen.keys("Enter")
        screen.wait_last_prompt("prompt after the definition", ">>")
        pieces = [
            ["while true", "  try", "    kept = kept", "  catch e", "    print(e)", "  end",
             "end"],
            ['import "time"', "time.sleep(60)"],
            ['import "proc"', """proc.run("sh", ["-c", "trap '' INT; sleep 60"])"""],
        ]
        for count, body in enumerate(pieces, 1):
            mark = f"running-{count}"
            lines = ["if true", f'  print("{mark}")'] + ["  " + l for l in body] + \
                    ['  print("went on")', "end"]
            for line in lines:
                screen.text(line)
                screen.keys("Enter")
                if line != "end":
                    screen.wait_last_prompt("continuation prompt", "..")
            screen.wait_line("the piece runs", mark)
            screen.keys("C-c")
            screen.wait_for("Ctrl-C interrupts the piece",
                            lambda s: [l.rstrip() for l in s.split("\n")].count("interrupted")
                            == 1)
            screen.wait_last_prompt("prompt after the interrupt", ">>")
            if "went on" in screen.lines():
                raise AssertionError(f"piece {count} went on after Ctrl-C")
            screen.keys("C-l")
            screen.wait_for("the screen is cleared", lambda s: last_rows(s, 2) == [">>"])
        screen.text("kept + 1")
        screen.keys("Enter")
        screen.wait_line("definitions survive the interrupts", "42")
        screen.wait_last_prompt("prompt after the interrupts", ">>")

        # Ctrl-C drops an unfinished block: the prompt is ">> " again and nothing of the
        # block runs.
        screen.text("if true")
        screen.keys("Enter")
        screen.text('  print("never")')
        screen.keys("Enter")
        screen.text("1 +")
        screen.keys("C-c")
        screen.wait_line("Ctrl-C marks the dropped line", ".. 1 +^C")
        screen.wait_last_prompt("Ctrl-C returns to the first prompt", ">>")
        screen.text("40 + 2")
        screen.keys("Enter")
        screen.wait_line("the loop goes on after Ctrl-C", "42")
        if "never" in screen.lines():
            raise AssertionError("the interrupted block ran")

        # Ctrl-D on an empty prompt ends the loop with status 0.
        screen.keys("C-d")
        screen.wait_line("Ctrl-D ends the loop", "LOOP-EXITED-0")

        # The history is kept across runs.
        screen.start("second")
        screen.wait_last_prompt("second run's prompt", ">>")
        screen.keys("Up")
        screen.wait_last_prompt("history survives a restart", ">> 40 + 2")
        screen.keys("Up")
        # The lines of the block dropped by Ctrl-C are kept as one entry.
        screen.wait_for("older history survives a restart",
                        lambda s: last_rows(s, 2) == [">> if true", '  print("never")'])
        # "exit" alone on a line ends the loop.
        screen.keys("C-u")
        screen.text("  exit ")
        screen.keys("Enter")
        screen.wait_line("second run ends", "LOOP-EXITED-0")
        # Ctrl-Z stops the loop under a shell with job control; "fg" brings back the line.
        screen.start_shell("third")
        screen.wait_last_prompt("shell prompt", "$")
        screen.text(screen.command)
        screen.keys("Enter")
        screen.wait_last_prompt("loop under the shell", ">>")
        screen.text("6 *")
        screen.keys("C-z")
        screen.wait_for("Ctrl-Z stops the loop", lambda s: "Stopped" in s)
        screen.text("fg")
        screen.keys("Enter")
        screen.wait_last_prompt("fg shows the line again", ">> 6 *")
        screen.text(" 7")
        screen.keys("Enter")
        screen.wait_line("the line goes on after fg", "42")
        screen.keys("C-d")
        screen.wait_last_prompt("the loop ended back in the shell", "$")

        history = open(os.path.join(home, ".roriv_history")).read().split("\n")
        if ("def twice(x)\x1e  return x * 3\x1eend" not in history or "1 +" in history
                or "6 * 7" not in history):
            raise AssertionError(f"history file holds {history!r}")
        mode = os.stat(os.path.join(home, ".roriv_history")).st_mode & 0o777
        if mode != 0o600:
            raise AssertionError(f"history file mode {oct(mode)}")
    finally:
        screen.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", required=True)
    ap.add_argument("--engine-flag", default="")
    args = ap.parse_args()
    try:
        run(os.path.abspath(args.roriv), args.engine_flag)
    except AssertionError as e:
        print(f"FAIL: {e}")
        return 1
    print("terminal test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
