#!/usr/bin/env python3
"""Times json.parse of an object whose keys all share one unkeyed 32-bit FNV-1a hash.

The keys are built from pairs: for each step a pair of short strings is found (a birthday
search) that take the FNV-1a state reached so far to the same next state. FNV-1a has no
length or finalisation step, so choosing one string of each of 16 pairs gives 2^16 keys that
all end in the same state: a table indexed by that hash puts every key in one probe chain.

    bench/flood/hash_flood.py [--roriv build/release/roriv] [--pairs 16] [--keep FILE]

prints the key count, the wall seconds that json.parse takes inside `roriv` (and `roriv --vm`)
and the CPU seconds of the whole process (steadier on a shared machine), with an ordinary body
of as many keys beside it.
"""

import argparse
import itertools
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

BASIS = 2166136261
PRIME = 16777619
ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def fnv1a(data, h=BASIS):
    for b in data:
        h = ((h ^ b) * PRIME) & 0xFFFFFFFF
    return h


def colliding_pair(state, rng):
    """Two different 6-character strings that take `state` to the same FNV-1a state."""
    seen = {}
    while True:
        s = "".join(rng.choice(ALPHABET) for _ in range(6)).encode()
        h = fnv1a(s, state)
        other = seen.get(h)
        if other is not None and other != s:
            return other, s, h
        seen[h] = s


def flood_keys(pairs, seed=1):
    rng = random.Random(seed)
    state = BASIS
    steps = []
    for _ in range(pairs):
        a, b, state = colliding_pair(state, rng)
        steps.append((a, b))
    keys = [b"".join(choice).decode() for choice in itertools.product(*steps)]
    assert len({fnv1a(k.encode()) for k in keys}) == 1
    return keys


def body(keys):
    return json.dumps({k: i for i, k in enumerate(keys)}, separators=(",", ":"))


def time_parse(roriv, engine_args, path):
    script = (
        'import "fs"\nimport "json"\nimport "os"\n'
        "let t = os.time()\n"
        "let d = json.parse(fs.read(os.args()[1]))\n"
        'print(len(d), os.time() - t)\n'
    )
    with tempfile.NamedTemporaryFile("w", suffix=".roriv", delete=False) as f:
        f.write(script)
        prog = f.name
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    try:
        out = subprocess.run([roriv, *engine_args, prog, path], capture_output=True, text=True,
                             check=True).stdout.split()
    finally:
        os.unlink(prog)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return int(out[0]), float(out[1]), cpu


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--roriv", default=os.path.join(root, "build", "release", "roriv"))
    ap.add_argument("--pairs", type=int, default=16, help="2^pairs keys (default 16)")
    ap.add_argument("--keep", help="also write the flood body to this file")
    args = ap.parse_args()

    keys = flood_keys(args.pairs)
    ordinary = ["k%06d" % i for i in range(len(keys))]
    with tempfile.TemporaryDirectory() as tmp:
        for name, ks in (("ordinary", ordinary), ("flood", keys)):
            path = os.path.join(tmp, name + ".json")
            with open(path, "w") as f:
                f.write(body(ks))
            if name == "flood" and args.keep:
                with open(args.keep, "w") as f:
                    f.write(body(ks))
            for engine, extra in (("eval", []), ("vm", ["--vm"])):
                n, secs, cpu = time_parse(args.roriv, extra, path)
                print(f"{name:9s} {engine:5s} keys={n} parse={secs:.3f}s (wall)"
                      f" process={cpu:.3f}s (cpu)", flush=True)


if __name__ == "__main__":
    sys.exit(main())
