#!/usr/bin/env python3
"""Formats copies of the script tests and the examples with `roriv fmt` and checks the result:

  * every file that parses is formatted without an internal error; one that does not parse is
    left byte for byte as it was;
  * the token stream of each formatted file equals the original's apart from NEWLINE tokens and
    line numbers (`roriv --tokens`), and its comments are the original's in the same order
    (trailing blanks aside);
  * formatting is idempotent: `roriv fmt --check` over the formatted copies names no file;
  * meaning is kept: the formatted script tests pass on the tree-walker against their own
    expectations (line numbers in messages aside), and each formatted example prints what the
    original prints.

    python3 tests/fmt/corpus_test.py --roriv build/release/roriv tests/scripts examples docs/examples
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_PY = os.path.join(HERE, "..", "scripts", "run.py")
LINE_NUMBER = re.compile(rb"line \d+")


def comments(data):
    """The comments of a source text: from "#" to the line end, trailing blanks removed."""
    out, i, n = [], 0, len(data)
    while i < n:
        c = data[i:i + 1]
        if c == b'"':
            i += 1
            while i < n and data[i:i + 1] not in (b'"', b"\0"):
                i += 2 if data[i:i + 1] == b"\\" else 1
            i += 1
        elif c == b"#":
            j = data.find(b"\n", i)
            j = n if j < 0 else j
            out.append(data[i:j].rstrip(b" \t\r"))
            i = j
        else:
            i += 1
    return out


def tokens(roriv, path):
    p = subprocess.run([roriv, "--tokens", path], capture_output=True, check=True)
    rows = []
    for line in p.stdout.split(b"\n"):
        kind_and_literal = re.sub(rb"^line \d+ +", b"", line)
        if line and not kind_and_literal.startswith(b"NEWLINE"):
            rows.append(kind_and_literal)
    return rows


def read_or(path, default):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def sources(root):
    for folder, _, files in os.walk(root):
        for f in sorted(files):
            if f.endswith(".roriv"):
                yield os.path.join(folder, f)


def copy_if_present(src, dst):
    try:
        return shutil.copy2(src, dst)
    except FileNotFoundError:
        return dst


def free_port():
    """A loopback port nobody listens on now, for example programs that serve."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", required=True)
    ap.add_argument("roots", nargs="+")
    a = ap.parse_args()
    roriv = os.path.abspath(a.roriv)
    problems = []
    tmp = tempfile.mkdtemp(prefix="roriv-fmt-corpus-")
    try:
        pairs = []  # (original, copy)
        copies = []
        for n, root in enumerate(a.roots):
            root = os.path.abspath(root)
            copy = os.path.join(tmp, f"{n}-{os.path.basename(root)}")
            # Other tests may be writing compiled files (and their temporary files) beside the
            # sources while this one copies them: leave those out, and let a file that vanished
            # meanwhile go.
            shutil.copytree(root, copy, ignore=shutil.ignore_patterns("*.zududo", "*.tmp"),
                            copy_function=copy_if_present)
            copies.append((root, copy))
            for src in sources(root):
                pairs.append((src, os.path.join(copy, os.path.relpath(src, root))))

        # One call over every copy; the files that do not parse are named on standard error.
        p = subprocess.run([roriv, "fmt"] + [c for _, c in copies], capture_output=True)
        unparsed = set()
        for line in p.stderr.decode("utf-8", "replace").splitlines():
            m = re.match(r"(.*\.roriv): parse error: line \d+: ", line)
            if m:
                unparsed.add(m.group(1))
            else:
                problems.append(f"fmt: unexpected message: {line}")
        if p.stdout:
            problems.append(f"fmt wrote to standard output: {p.stdout[:200]!r}")

        formatted = 0
        for src, copy in pairs:
            with open(src, "rb") as f:
                before = f.read()
            with open(copy, "rb") as f:
                after = f.read()
            if copy in unparsed:
                if before != after:
                    problems.append(f"{src}: does not parse, yet was changed")
                continue
            formatted += 1
            if tokens(roriv, src) != tokens(roriv, copy):
                problems.append(f"{src}: the token stream changed")
            if comments(before) != comments(after):
                problems.append(f"{src}: the comments changed")

        p = subprocess.run([roriv, "fmt", "--check"] + [c for _, c in copies],
                           capture_output=True)
        for name in p.stdout.decode("utf-8", "replace").splitlines():
            problems.append(f"not idempotent: a second formatting changes {name}")

        # Meaning: the formatted script tests against their expectations, the examples
        # against the originals' output.
        for root, copy in copies:
            if os.path.basename(root) == "scripts":
                p = subprocess.run([sys.executable, RUN_PY, "--roriv", roriv, "--engine", "eval",
                                    "--ignore-line-numbers", "-j", "2", copy],
                                   capture_output=True, text=True)
                if p.returncode != 0:
                    problems.append("formatted script tests fail:\n" + p.stdout + p.stderr)
                continue
            for src in sources(root):
                dup = os.path.join(copy, os.path.relpath(src, root))
                if dup in unparsed:
                    continue
                stem = src[:-len(".roriv")]
                args = read_or(stem + ".args", b"").decode().split("\n")
                stdin = read_or(stem + ".in", b"")
                runs = [subprocess.run([roriv, os.path.basename(f)] + [x for x in args if x],
                                       cwd=os.path.dirname(f), input=stdin, capture_output=True,
                                       env=dict(os.environ, PORT=str(free_port())),
                                       timeout=120) for f in (src, dup)]
                got = [(LINE_NUMBER.sub(b"line N", r.stdout), LINE_NUMBER.sub(b"line N", r.stderr),
                        r.returncode) for r in runs]
                if got[0] != got[1]:
                    problems.append(f"{src}: the formatted program prints something else")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    for pr in problems:
        print(pr)
    print(f"fmt corpus: {formatted} files formatted, {len(unparsed)} left as they were "
          f"(they do not parse), {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
