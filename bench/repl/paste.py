#!/usr/bin/env python3
"""Time of the interactive loop reading long pieces from standard input, as when a long
literal or definition is pasted in.

  bench/repl/paste.py [--roriv build/release/roriv] [--lines 10000] [--runs 3]

Feeds three inputs to `roriv` (no file: the interactive loop) and prints the median wall time
of each: a list literal of N lines, a definition of N lines, and N one-line statements (the
baseline without unfinished pieces). The time per piece should grow in proportion to its
length.
"""
import argparse
import statistics
import subprocess
import time


def inputs(n):
    literal = "let x = [\n" + "".join(f"  {i},\n" for i in range(n - 1)) + f"  {n - 1}\n]\nlen(x)\n"
    define = ("def big()\n  let t = 0\n" + "".join(f"  t = t + {i}\n" for i in range(n)) +
              "  return t\nend\nbig()\n")
    lines = "let t = 0\n" + "".join(f"t = t + {i}\n" for i in range(n)) + "t\n"
    return {"literal": literal, "definition": define, "one-line statements": lines}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", default="build/release/roriv")
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    for name, text in inputs(args.lines).items():
        times = []
        for _ in range(args.runs):
            start = time.monotonic()
            subprocess.run([args.roriv], input=text.encode(), stdout=subprocess.DEVNULL,
                           check=True)
            times.append(time.monotonic() - start)
        print(f"{name:22} {args.lines} lines  {statistics.median(times):8.3f} s")


if __name__ == "__main__":
    main()
