#!/usr/bin/env python3
"""`roriv fmt` on the command line: files in place, --check, standard input, folders, and files
that do not parse.

The fixture messy_input.txt (tabs, mixed indentation, trailing blanks, runs of blank lines,
operators without spaces, comments) must format to messy_formatted.txt. The fixtures are not
named .roriv, so that formatting the tests folder leaves them alone.

    python3 tests/fmt/fmt_test.py --roriv build/release/roriv
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RORIV = None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


MESSY = read(os.path.join(HERE, "messy_input.txt"))
FORMATTED = read(os.path.join(HERE, "messy_formatted.txt"))
BAD = b"x = 1\nlet = 2\nprint(  x )\n"


def roriv(*args, stdin=b"", cwd=None):
    return subprocess.run([RORIV, *args], input=stdin, capture_output=True, cwd=cwd, timeout=60)


class Fmt(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="roriv-fmt-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name, data=None):
        p = os.path.join(self.dir, name)
        if data is not None:
            write(p, data)
        return p

    def test_messy_file_in_place(self):
        p = self.path("messy.roriv", MESSY)
        r = roriv("fmt", "--check", p)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, p.encode() + b"\n", b""))
        self.assertEqual(read(p), MESSY, "--check changed the file")
        r = roriv("fmt", p)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        self.assertEqual(read(p), FORMATTED)
        r = roriv("fmt", "--check", p)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        # Same meaning: the program prints what the messy one printed.
        orig = self.path("orig.roriv", MESSY)
        self.assertEqual(roriv(p).stdout, roriv(orig).stdout)
        self.assertNotEqual(roriv(p).stdout, b"")

    def test_standard_input(self):
        r = roriv("fmt", "-", stdin=MESSY)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, FORMATTED, b""))
        r = roriv("fmt", "--check", "-", stdin=FORMATTED)
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        r = roriv("fmt", "--check", "-", stdin=MESSY)
        self.assertEqual((r.returncode, r.stdout), (1, b"-\n"))

    def test_syntax_error_left_alone(self):
        bad = self.path("bad.roriv", BAD)
        good = self.path("good.roriv", MESSY)
        r = roriv("fmt", bad, good)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(read(bad), BAD)
        self.assertEqual(read(good), FORMATTED, "the other file of the call is still formatted")
        err = r.stderr.decode()
        self.assertTrue(err.startswith(bad + ": parse error: line 2: "), err)
        self.assertEqual(r.stdout, b"")
        # Standard input: nothing on standard output, the runners' form on standard error.
        r = roriv("fmt", "-", stdin=BAD)
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertTrue(r.stderr.startswith(b"parse error: line 2: "), r.stderr)

    def test_folders_are_walked(self):
        a = self.path("proj/a.roriv", b"x=1\n")
        b = self.path("proj/sub/b.roriv", b"y=2\n")
        other = self.path("proj/notes.txt", b"z=3\n")
        r = roriv("fmt", "--check", os.path.join(self.dir, "proj"))
        self.assertEqual(r.stdout.decode().splitlines(), [a, b])
        self.assertEqual(r.returncode, 1)
        r = roriv("fmt", os.path.join(self.dir, "proj"))
        self.assertEqual((r.returncode, read(a), read(b), read(other)),
                         (0, b"x = 1\n", b"y = 2\n", b"z=3\n"))

    def test_usage_and_missing_files(self):
        for args in (["fmt"], ["fmt", "--diff", "x.roriv"], ["fmt", "-", "x.roriv"]):
            r = roriv(*args)
            self.assertEqual(r.returncode, 1, args)
            self.assertTrue(r.stderr.startswith(b"usage: roriv fmt"), (args, r.stderr))
        missing = self.path("missing.roriv")
        good = self.path("good.roriv", b"x=1\n")
        r = roriv("fmt", missing, good)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith(b"roriv: open " + missing.encode()), r.stderr)
        self.assertEqual(read(good), b"x = 1\n")


def main():
    global RORIV
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", required=True)
    a, rest = ap.parse_known_args()
    RORIV = os.path.abspath(a.roriv)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
