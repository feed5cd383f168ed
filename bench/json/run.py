#!/usr/bin/env python3
"""JSON benchmark: json.parse and json.stringify in Roriv against CPython's json module.

Generates one document of about 20 MB (records with integers, floats, booleans, nulls, short
and long strings with escapes and non-ASCII text, nested lists and objects), then times, in the
same run, CPython's json.loads and json.dumps (compact separators, non-ASCII written as is: the
same work as Roriv's compact output) and Roriv's json.parse and json.stringify on it. Each side
reports the best of --runs runs.

  bench/json/run.py [--roriv build/release/roriv] [--mb 20] [--runs 3]
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

WORDS = ["alpha", "beta", "gamma", "delta", "Zürich", "naïve", "東京", "emoji 😀", "tab\there",
         "quote \"q\"", "back\\slash", "line\nbreak", "<tag>", "a&b", "plain"]


def record(rng, i):
    return {
        "id": i,
        "name": "user_%d" % i,
        "email": "user%d@example.com" % i,
        "active": rng.random() < 0.5,
        "score": round(rng.uniform(-1000, 1000), 6),
        "ratio": rng.random(),
        "big": rng.randrange(-2**62, 2**62),
        "nothing": None,
        "tags": [rng.choice(WORDS) for _ in range(rng.randrange(0, 6))],
        "address": {"street": "%d Main Street" % rng.randrange(1, 9999),
                    "city": rng.choice(WORDS), "zip": "%05d" % rng.randrange(100000)},
        "history": [{"t": 1700000000 + rng.randrange(10**6), "v": rng.uniform(0, 1)}
                    for _ in range(rng.randrange(0, 5))],
        "note": " ".join(rng.choice(WORDS) for _ in range(rng.randrange(0, 20))),
    }


def make_document(mb):
    rng = random.Random(42)
    records = []
    size = 0
    i = 0
    while size < mb * 1_000_000:
        r = record(rng, i)
        size += len(json.dumps(r, ensure_ascii=False).encode("utf-8")) + 1
        records.append(r)
        i += 1
    return json.dumps({"count": len(records), "records": records}, ensure_ascii=False)


def best(fn, runs):
    times = []
    result = None
    for _ in range(runs):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--roriv", default=os.path.join(ROOT, "build", "release", "roriv"))
    ap.add_argument("--mb", type=float, default=20)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    text = make_document(args.mb)
    data = text.encode("utf-8")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "doc.json")
        with open(path, "wb") as f:
            f.write(data)

        py_parse, obj = best(lambda: json.loads(text), args.runs)
        py_stringify, out = best(
            lambda: json.dumps(obj, separators=(",", ":"), ensure_ascii=False), args.runs)
        py_default, _ = best(lambda: json.dumps(obj), args.runs)

        proc = subprocess.run([args.roriv, os.path.join(HERE, "json_bench.roriv"), path,
                               str(args.runs)], capture_output=True, text=True)
        if proc.returncode != 0:
            sys.exit("roriv failed:\n" + proc.stdout + proc.stderr)
        figures = dict(line.split(" ", 1) for line in proc.stdout.splitlines())
        rv_parse = float(figures["parse"])
        rv_stringify = float(figures["stringify"])

    print("document: %.1f MB, %d records" % (len(data) / 1e6, obj["count"]))
    print("%-10s %12s %12s %8s" % ("", "roriv (s)", "python (s)", "ratio"))
    for name, rv, py in [("parse", rv_parse, py_parse),
                         ("stringify", rv_stringify, py_stringify),
                         ("stringify*", rv_stringify, py_default)]:
        print("%-10s %12.3f %12.3f %8.2f" % (name, rv, py, rv / py))
    print("(stringify*: CPython's json.dumps with its default settings)")
    print("(ratio = roriv / python: below 1 means roriv is faster; CPython %s)" %
          sys.version.split()[0])


if __name__ == "__main__":
    main()
