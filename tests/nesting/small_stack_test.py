#!/usr/bin/env python3
"""Deeply nested source under a small process stack: every mode ends cleanly.

The parser accepts a list literal nested a few thousand deep, and the parser, the compiler,
the printers and the tree's destructor all recurse with that nesting. With the process stack
limited to 1 MB, each mode must still finish with its normal result (the runners and the
printers do that work on the large stack they make for evaluation), never die by a signal.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile

DEPTH = 2990


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, 1 << 20))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", required=True)
    args = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "deep.roriv")
        with open(src, "w") as f:
            f.write("let x = " + "[" * DEPTH + "1" + "]" * DEPTH + "\nprint(len(x))\n")
        out = os.path.join(tmp, "deep.zududo")
        # (arguments, expected status, expected start of standard output)
        modes = [
            ([src], 0, "1\n"),
            (["--vm", src], 0, "1\n"),
            (["build", src, out], 0, "wrote "),
            ([out], 0, "1\n"),
            (["--dis", src], 0, "== main =="),
            (["--dis", out], 0, "== main =="),
            (["--ast", src], 0, "let x = "),
        ]
        for argv, status, start in modes:
            p = subprocess.run([args.roriv] + argv, capture_output=True, preexec_fn=small_stack,
                               timeout=300)
            text = p.stdout.decode("utf-8", "replace")
            if p.returncode != status or not text.startswith(start):
                failures.append(f"roriv {' '.join(argv)}: status {p.returncode}, "
                                f"output {text[:60]!r}, errors {p.stderr[:200]!r}")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
