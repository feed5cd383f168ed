#!/usr/bin/env python3
"""Memory and time of the two engines on inputs made of many small pieces.

Two inputs, generated here so the figures can be reproduced:
  loop     N one-line function definitions (and a call of the last) piped to the interactive
           loop: `roriv` against `roriv --vm`;
  imports  a chain of M modules, each importing the next, run as a file: `roriv FILE` against
           `roriv --vm FILE`.
For each it prints the peak resident memory and the processor time of both engines (and the
wall time) and their ratios, and with --max-ratio R fails when the machine needs more than R
times the tree-walker's memory or processor time on either input.

With --max-memory-ratio R it fails when the machine needs more than R times the tree-walker's
memory (the CTest engine-memory runs it so on small inputs; memory, unlike time, does not
depend on what else the machine is doing).

Usage: engine_growth.py --roriv build/release/roriv [--defs 20000] [--modules 30000]
                        [--max-ratio 2] [--max-memory-ratio R] [--only loop|imports]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def loop_input(n):
    parts = [f"def f{i}(x)\n  return x + {i}\nend\n" for i in range(n)]
    parts.append(f"f{n - 1}(1)\n")
    return "".join(parts)


def write_chain(folder, m):
    """m modules m0 .. m{m-1}; each imports the next, calls its function and defines one."""
    for i in range(m):
        with open(os.path.join(folder, f"m{i}.roriv"), "w") as f:
            if i + 1 < m:
                f.write(f'import "m{i + 1}.roriv"\nlet below = m{i + 1}.get(1)\n')
            else:
                f.write("let below = 0\n")
            f.write(f"def get(x)\n  return x + below\nend\n")
    main = os.path.join(folder, "main.roriv")
    with open(main, "w") as f:
        f.write('import "m0.roriv"\nprint(m0.get(0))\n')
    return main


def measure(argv, stdin_text=None):
    """Peak resident memory (MB), processor seconds (user and system), output and wall seconds
    of one run. Processor time stays steady while other work shares the machine."""
    with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as out:
        if stdin_text is not None:
            stdin.write(stdin_text.encode())
            stdin.seek(0)
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - start
        out.seek(0)
        text = out.read().decode(errors="replace")
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{' '.join(argv)} failed ({code}):\n{text[-2000:]}")
    return usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime, text, seconds


def compare(name, tw, vm, max_ratio, max_memory_ratio):
    mem, secs = vm[0] / tw[0], vm[1] / tw[1]
    print(f"{name:8} tree-walker {tw[0]:8.1f} MB {tw[1]:7.2f} s cpu ({tw[3]:.2f} s wall)   "
          f"machine {vm[0]:8.1f} MB {vm[1]:7.2f} s cpu ({vm[3]:.2f} s wall)   "
          f"ratio {mem:5.2f}x memory {secs:5.2f}x time")
    if tw[2].strip().splitlines()[-1:] != vm[2].strip().splitlines()[-1:]:
        sys.exit(f"{name}: the engines' last lines differ:\n{tw[2][-300:]}\n{vm[2][-300:]}")
    if max_memory_ratio is not None and mem > max_memory_ratio:
        return False
    return max_ratio is None or (mem <= max_ratio and secs <= max_ratio)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", required=True)
    ap.add_argument("--defs", type=int, default=20000)
    ap.add_argument("--modules", type=int, default=30000)
    ap.add_argument("--max-ratio", type=float)
    ap.add_argument("--max-memory-ratio", type=float)
    ap.add_argument("--only", choices=["loop", "imports"])
    args = ap.parse_args()
    roriv = os.path.abspath(args.roriv)
    ok = True
    if args.only in (None, "loop"):
        text = loop_input(args.defs)
        ok &= compare("loop", measure([roriv], text), measure([roriv, "--vm"], text),
                      args.max_ratio, args.max_memory_ratio)
    if args.only in (None, "imports"):
        folder = tempfile.mkdtemp(prefix="roriv-chain-")
        try:
            main_file = write_chain(folder, args.modules)
            ok &= compare("imports", measure([roriv, main_file]),
                          measure([roriv, "--vm", main_file]), args.max_ratio,
                          args.max_memory_ratio)
        finally:
            shutil.rmtree(folder)
    if not ok:
        sys.exit("the machine needs more than the allowed multiple of the tree-walker's memory "
                 "or time")


if __name__ == "__main__":
    main()
