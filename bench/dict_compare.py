#!/usr/bin/env python3
"""Times one million string-key insertions followed by one million lookups in Roriv's
dictionary and in CPython's dict, and prints both.

Roriv's side is the micro-benchmark binary's "--million-strings" mode (a C++ loop over the
Dict API). CPython's side is measured twice: as a Python loop (what a script does) and with
C-level iteration (dict(zip(...)) and map(d.__getitem__, ...)), which leaves almost only the
dictionary's own cost. Every figure is the best of --runs runs.

Usage: bench/dict_compare.py [--runs N] [--bench PATH]
"""
import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
N = 1_000_000


def roriv_times(bench, runs):
    best = {}
    for _ in range(runs):
        out = subprocess.run([bench, "--million-strings"], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            name, *rest = line.split()
            if name in ("insert", "lookup", "lookup_copies"):
                best[name] = min(best.get(name, float("inf")), float(rest[0]))
    return best


def python_times(runs):
    loop = {}
    clevel = {}
    for _ in range(runs):
        keys = ["key%d" % i for i in range(N)]
        copies = ["key%d" % i for i in range(N)]

        t = time.perf_counter()
        d = {}
        for i, k in enumerate(keys):
            d[k] = i
        loop["insert"] = min(loop.get("insert", 1e9), time.perf_counter() - t)
        t = time.perf_counter()
        s = 0
        for k in keys:
            s += d[k]
        loop["lookup"] = min(loop.get("lookup", 1e9), time.perf_counter() - t)
        t = time.perf_counter()
        s2 = 0
        for k in copies:
            s2 += d[k]
        loop["lookup_copies"] = min(loop.get("lookup_copies", 1e9), time.perf_counter() - t)
        assert s == s2 == N * (N - 1) // 2

        copies = ["key%d" % i for i in range(N)]  # fresh objects: hashes not cached yet
        t = time.perf_counter()
        d = dict(zip(keys, range(N)))
        clevel["insert"] = min(clevel.get("insert", 1e9), time.perf_counter() - t)
        t = time.perf_counter()
        s = sum(map(d.__getitem__, keys))
        clevel["lookup"] = min(clevel.get("lookup", 1e9), time.perf_counter() - t)
        t = time.perf_counter()
        s2 = sum(map(d.__getitem__, copies))
        clevel["lookup_copies"] = min(clevel.get("lookup_copies", 1e9), time.perf_counter() - t)
        assert s == s2 == N * (N - 1) // 2
    return loop, clevel


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bench", default=os.path.join(ROOT, "build/release/roriv_micro_bench"))
    args = ap.parse_args()
    if not os.path.exists(args.bench):
        subprocess.run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build/release"), "-G",
                        "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", os.path.join(ROOT, "build/release"), "-j2",
                        "--target", "roriv_micro_bench"], check=True)
    ours = roriv_times(args.bench, args.runs)
    loop, clevel = python_times(args.runs)
    print("CPython %s, %d string keys, best of %d runs (seconds), load average %.1f" %
          (sys.version.split()[0], N, args.runs, os.getloadavg()[0]))
    print("%-28s %10s %12s %12s" % ("phase", "Roriv Dict", "CPython loop", "CPython C"))
    rows = [("insert", "insert"), ("lookup (same key objects)", "lookup"),
            ("lookup (equal copies)", "lookup_copies")]
    for label, key in rows:
        print("%-28s %10.4f %12.4f %12.4f" % (label, ours[key], loop[key], clevel[key]))
    total_ours = ours["insert"] + ours["lookup"]
    total_c = clevel["insert"] + clevel["lookup"]
    total_loop = loop["insert"] + loop["lookup"]
    print("%-28s %10.4f %12.4f %12.4f" % ("insert + lookup", total_ours, total_loop, total_c))
    print("Roriv is %.2fx faster than the CPython loop, %.2fx faster than C-level CPython" %
          (total_loop / total_ours, total_c / total_ours))


if __name__ == "__main__":
    main()
