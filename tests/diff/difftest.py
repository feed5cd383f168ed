#!/usr/bin/env python3
"""Runs generated programs on every engine the binary has and compares what they do.

For each seed: generate a program (gen.py), run it with the tree-walking evaluator, with
--vm, and through `build` then the compiled file (each only when the binary supports it,
found out at start), and compare standard output, standard error and exit status. A program
that differs is shrunk (statements and blocks dropped while the same difference remains) and
the smallest one is written to the output folder with what each engine did.

Every program is also checked on its own: exit status 0 or 1, standard error empty or one
"runtime error: " line, no parse error or undefined name (those are generator faults), no
timeout, and (with --repeat) the same result twice on the evaluator.

    difftest.py --roriv build/release/roriv --seeds 1000 [--start 0] [-j 2] [--out DIR]

Prints one line per failing seed, then the feature mix (the share of programs that use each
construct, counted over the programs that ran) and a summary; the status is 1 if any seed
failed.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

TIMEOUT = 10.0
TIMEOUT_STATUS = "timeout"


def run(cmd, cwd, timeout):
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
        return (p.stdout, p.stderr, p.returncode)
    except subprocess.TimeoutExpired:
        return (b"", b"", TIMEOUT_STATUS)


def run_engine(roriv, engine, path, timeout):
    folder = os.path.dirname(path)
    if engine == "eval":
        return run([roriv, path], folder, timeout)
    if engine == "vm":
        return run([roriv, "--vm", path], folder, timeout)
    compiled = path[: -len(".roriv")] + ".zududo"
    out, err, status = run([roriv, "build", path, compiled], folder, timeout)
    if status != 0:  # a compile error shows as the machine would show it
        return (b"", err, status)
    return run([roriv, compiled], folder, timeout)


def detect_engines(roriv):
    """The engines this binary has: each must run a one-line program correctly."""
    tmp = tempfile.mkdtemp(prefix="roriv-diff-")
    try:
        path = os.path.join(tmp, "probe.roriv")
        with open(path, "w") as f:
            f.write("print(1 + 1)\n")
        return [e for e in ("eval", "vm", "compiled")
                if run_engine(roriv, e, path, 30) == (b"2\n", b"", 0)]
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def stderr_kind(err, status):
    if status == TIMEOUT_STATUS:
        return "timeout"
    text = err.decode("utf-8", "replace")
    for kind in ("parse error", "compile error", "runtime error", "roriv:"):
        if text.startswith(kind):
            return kind
    return "other" if text else "none"


def problems_of(results, engines):
    """What is wrong with one program's results: differences and faults of single runs."""
    out = []
    base = results[engines[0]]
    for e in engines[1:]:
        r = results[e]
        for label, i in (("stdout", 0), ("stderr", 1), ("status", 2)):
            if r[i] != base[i]:
                out.append(f"{label} differs between {engines[0]} and {e}")
    for e in engines:
        o, err, status = results[e]
        if status == TIMEOUT_STATUS:
            out.append(f"timeout on {e}")
        elif status not in (0, 1):
            out.append(f"exit status {status} on {e}")
        text = err.decode("utf-8", "replace")
        if text and (not text.startswith("runtime error: ") or text.count("\n") != 1):
            out.append(f"unexpected standard error on {e}: {text[:200]!r}")
        if "undefined variable" in text or "compile error" in text:
            out.append(f"invalid generated program on {e}: {text[:200]!r}")
    if "eval#2" in results and results["eval#2"] != results["eval"]:
        out.append("the evaluator gave two different results")
    return out


def signature(results, engines):
    """The coarse shape of a difference, kept while shrinking."""
    sig = [(results[e][2], stderr_kind(results[e][1], results[e][2])) for e in engines]
    same = [results[e][i] == results[engines[0]][i] for e in engines[1:] for i in (0, 1, 2)]
    return (tuple(sig), tuple(same))


def run_all(roriv, engines, source, workdir, timeout, repeat=False):
    path = os.path.join(workdir, "prog.roriv")
    with open(path, "w") as f:
        f.write(source)
    results = {}
    for e in engines:
        started = time.time()
        results[e] = run_engine(roriv, e, path, timeout)
        results["time " + e] = time.time() - started
    if repeat:
        results["eval#2"] = run_engine(roriv, "eval", path, timeout)
    return results


# ---- shrinking ----

CLAUSES = ("elif", "else", "catch", "finally")


def indent_of(line):
    return (len(line) - len(line.lstrip(" "))) // 2


def keyword(line):
    return line.strip().split(" ", 1)[0]


BLOCKS = ("if", "while", "for", "def", "struct", "try")


def span_end(lines, i):
    """One past the last line of the statement that starts at line i."""
    k = indent_of(lines[i])
    j = i + 1
    while j < len(lines) and (indent_of(lines[j]) > k or
                              (indent_of(lines[j]) == k and keyword(lines[j]) in CLAUSES)):
        j += 1
    if (keyword(lines[i]) in BLOCKS and j < len(lines) and indent_of(lines[j]) == k
            and keyword(lines[j]) == "end"):
        j += 1
    return j


def statements(lines):
    """(start, end) of every statement at every depth; clause and end lines start none."""
    out = []
    for i, line in enumerate(lines):
        if keyword(line) in CLAUSES or keyword(line) == "end" or not line.strip():
            continue
        out.append((i, span_end(lines, i)))
    return out


def groups(line):
    """(start, end) of each bracketed operation in a line: "(" not opening a call."""
    out, stack, in_str, i = [], [], False, 0
    while i < len(line):
        c = line[i]
        if in_str:
            if c == "\\":
                i += 1
            elif c == '"':
                in_str = False
        elif c == '"':
            in_str = True
        elif c == "(":
            prev = line[:i].rstrip()[-1:] if line[:i].strip() else ""
            stack.append((i, not (prev.isalnum() or prev in "_)]")))
        elif c == ")" and stack:
            start, op = stack.pop()
            if op:
                out.append((start, i + 1))
        i += 1
    return out


def operands(text):
    """The operands of a bracketed binary or prefix operation, as texts."""
    inner, depth, in_str, i = text[1:-1], 0, False, 0
    while i < len(inner):
        c = inner[i]
        if in_str:
            if c == "\\":
                i += 1
            elif c == '"':
                in_str = False
        elif c == '"':
            in_str = True
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == " " and depth == 0:
            rest = inner[i + 1:]
            op = rest.split(" ", 1)[0]
            if op in ("+", "-", "*", "/", "%", "==", "!=", "<", ">", "<=", ">=", "and", "or"):
                return [inner[:i], rest[len(op) + 1:]]
        i += 1
    for prefix in ("not ", "-", "!"):
        if inner.startswith(prefix):
            return [inner[len(prefix):]]
    return []


def shrink(source, still_fails, deadline):
    lines = source.rstrip("\n").split("\n")

    def attempt(candidate):
        if time.time() > deadline:
            return False
        return still_fails("\n".join(candidate) + "\n")

    progress = True
    while progress and time.time() < deadline:
        progress = False
        # whole top-level statements in chunks, halving the chunk size
        top = [s for s in statements(lines) if indent_of(lines[s[0]]) == 0]
        size = max(len(top) // 2, 1)
        while size >= 1 and time.time() < deadline:
            top = [s for s in statements(lines) if indent_of(lines[s[0]]) == 0]
            i = len(top) - size
            changed = False
            while i >= 0:
                chunk = top[i:i + size]
                cand = lines[:chunk[0][0]] + lines[chunk[-1][1]:]
                if attempt(cand):
                    lines, changed, progress = cand, True, True
                    top = [s for s in statements(lines) if indent_of(lines[s[0]]) == 0]
                i -= size
            if not changed:
                size //= 2
        # single statements at any depth, the last first
        for s, e in sorted(statements(lines), reverse=True):
            if e > len(lines):
                continue
            cand = lines[:s] + lines[e:]
            if attempt(cand):
                lines, progress = cand, True
        # a block replaced by the body of one of its clauses (an empty body was tried above)
        for s, e in sorted(statements(lines), reverse=True):
            if e > len(lines) or e - s < 2 or keyword(lines[s]) in ("def", "struct"):
                continue
            k = indent_of(lines[s])
            bodies = [[]]
            for l in lines[s + 1:e]:
                if indent_of(l) == k:
                    bodies.append([])
                else:
                    bodies[-1].append(l[2:])
            for body in (b for b in bodies if b):
                cand = lines[:s] + body + lines[e:]
                if attempt(cand):
                    lines, progress = cand, True
                    break
        # an operation replaced by one of its operands, widest first
        for n in range(len(lines) - 1, -1, -1):
            done = False
            while not done and time.time() < deadline:
                done = True
                for start, end in sorted(groups(lines[n]), key=lambda g: g[0] - g[1]):
                    for part in operands(lines[n][start:end]):
                        cand = lines[:n] + [lines[n][:start] + part + lines[n][end:]] + lines[n + 1:]
                        if attempt(cand):
                            lines, progress, done = cand, True, False
                            break
                    if not done:
                        break
    return "\n".join(lines) + "\n"


# ---- feature mix ----

FEATURES = {
    "while": r"^\s*while ", "for": r"^\s*for ", "if": r"^\s*if ", "elif": r"^\s*elif ",
    "else": r"^\s*else$", "break": r"^\s*break$", "continue": r"^\s*continue$",
    "def": r"^\s*def ", "return": r"^\s*return\b", "struct": r"^\s*struct ",
    "init": r"^\s*def init\(", "try": r"^\s*try$", "catch": r"^\s*catch\b",
    "finally": r"^\s*finally$", "throw": r"^\s*throw ", "let": r"^\s*let ",
    "assignment": r"^\s*\w+ = ", "assignment as value": r"\(\w+ = ",
    "index": r"\w\[|\][\[]|\)\[|\"\[", "index assignment": r"\]\s*=[^=]",
    "property assignment": r"\.\w+ = ", "method call on instance": r"\bo\d+\.m\d+\(|self\.m\d+\(",
    "list literal": r"\[[^\]]", "dict literal": r"\{\"", "float literal": r"\d\.\d",
    "string escape": r"\\[nt\"\\]", "and": r" and ", "or": r" or ", "not": r"\(not ",
    "!": r"\(!", "unary -": r"\(-[^\d]", "/": r" / ", "%": r" % ", "<": r" < ", "<=": r" <= ",
    "==": r" == ", "!=": r" != ", "string method": r"\.(upper|lower|strip|lstrip|rstrip|split|join|replace|startswith|endswith)\(",
    "list method": r"\.(sort|reverse|pop|push|contains)\(", "dict method": r"\.(items|keys|values|get|has|del)\(",
}
BUILTIN_RE = {b: r"\b%s\(" % b for b in sorted(gen.BUILTINS)}


def structure_features(lines):
    """Constructs that need the block structure: closures, recursion, exits through finally."""
    found = set()
    stack = []  # (keyword, name, has_finally)
    sts = {s: e for s, e in statements(lines)}
    for i, line in enumerate(lines):
        k = indent_of(line)
        while stack and stack[-1][0] >= k and keyword(line) not in CLAUSES:
            stack.pop()
        kw = keyword(line)
        words = line.strip()
        if kw in ("break", "continue", "return"):
            for depth, word, extra in reversed(stack):
                if word == "try" and extra:
                    found.add(f"{kw} inside try with finally")
                    break
                if word in ("while", "for", "def"):
                    break
        if kw == "def":
            name = words[4:].split("(", 1)[0]
            if any(w == "def" for _, w, _ in stack):
                found.add("nested function")
            body = "\n".join(lines[i + 1:sts.get(i, i + 1)])
            if re.search(r"\b%s\(" % re.escape(name), body):
                found.add("recursion")
            if re.search(r"^\s*return %s$" % re.escape(name), "\n".join(lines[sts.get(i, i):]), re.M):
                found.add("closure returned")
        if i in sts and sts[i] - i > 1:
            extra = kw == "try" and any(indent_of(l) == k and keyword(l) == "finally"
                                        for l in lines[i + 1:sts[i]])
            stack.append((k, kw, extra))
    return found


def features(source):
    found = {name for name, rx in FEATURES.items() if re.search(rx, source, re.M)}
    found |= {"builtin " + b for b, rx in BUILTIN_RE.items() if re.search(rx, source)}
    found |= structure_features(source.rstrip("\n").split("\n"))
    return found


# ---- driver ----

def check_seed(args, engines, seed):
    source = gen.generate(seed)
    workdir = tempfile.mkdtemp(prefix=f"roriv-diff-{seed}-")
    try:
        results = run_all(args.roriv, engines, source, workdir, args.timeout, args.repeat)
        probs = problems_of(results, engines)
        outcome = stderr_kind(results["eval"][1], results["eval"][2])
        caught = results["eval"][0].count(b"caught ") + results["eval"][0].count(b"got ") + \
            results["eval"][0].count(b"err ")
        reduced = None
        if probs and args.out:
            sig = signature(results, engines)

            def still_fails(candidate):
                r = run_all(args.roriv, engines, candidate, workdir, args.shrink_timeout)
                if any(r[e][2] == TIMEOUT_STATUS for e in engines) and "timeout" not in str(sig):
                    return False
                if any(b"parse error" in r[e][1] for e in engines):
                    return False
                if b"undefined variable" in r["eval"][1] and b"undefined" not in \
                        results["eval"][1]:
                    return False
                return problems_of(r, engines) and signature(r, engines) == sig

            reduced = source
            if len(engines) > 1 and any("differs" in p for p in probs):
                reduced = shrink(source, still_fails, time.time() + args.shrink_seconds)
            os.makedirs(args.out, exist_ok=True)
            with open(os.path.join(args.out, f"seed-{seed}.roriv"), "w") as f:
                f.write(reduced)
            with open(os.path.join(args.out, f"seed-{seed}.full.roriv"), "w") as f:
                f.write(source)
            final = run_all(args.roriv, engines, reduced, workdir, args.timeout)
            with open(os.path.join(args.out, f"seed-{seed}.txt"), "w") as f:
                f.write("\n".join(problems_of(final, engines)) + "\n")
                for e in engines:
                    o, err, st = final[e]
                    f.write(f"\n== {e}: status {st}\n-- stdout\n{o.decode('utf-8', 'replace')}"
                            f"-- stderr\n{err.decode('utf-8', 'replace')}")
        stats = (results["time eval"], len(results["eval"][0]))
        feats = set() if args.quiet_mix else features(source)
        return seed, probs, feats, outcome, (caught, stats), reduced
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def expect_difference(args, engines):
    """Runs seeds in small batches until one differs; that one must shrink to a few lines."""
    if len(engines) < 2:
        print("difftest: a difference needs two engines; this binary has " + ", ".join(engines))
        return 1
    if not args.out:
        args.out = tempfile.mkdtemp(prefix="roriv-diff-expect-")
    seed, end = args.start, args.start + args.seeds
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.j) as pool:
        while seed < end:
            batch = range(seed, min(seed + args.j, end))
            for s, probs, _, _, _, reduced in pool.map(
                    lambda x: check_seed(args, engines, x), batch):
                if not any("differs" in p for p in probs):
                    continue
                n = reduced.count("\n")
                print(f"seed {s}: {'; '.join(sorted(set(probs)))}; shrunk to {n} lines:")
                sys.stdout.write(reduced)
                return 0 if n <= args.expect_difference else 1
            seed += len(batch)
    print(f"difftest: no difference found in seeds {args.start}..{end - 1}")
    return 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--roriv", required=True)
    ap.add_argument("--seeds", type=int, default=100)
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("-j", type=int, default=2)
    ap.add_argument("--out", default="", help="folder for reduced failing programs")
    ap.add_argument("--engines", default="", help="engines to use (default: all the binary has)")
    ap.add_argument("--repeat", action="store_true", help="run the evaluator twice per program")
    ap.add_argument("--timeout", type=float, default=TIMEOUT)
    ap.add_argument("--shrink-timeout", type=float, default=5.0)
    ap.add_argument("--shrink-seconds", type=float, default=300.0)
    ap.add_argument("--quiet-mix", action="store_true", help="do not print the feature mix")
    ap.add_argument("--expect-difference", type=int, metavar="LINES", default=0,
                    help="check the runner itself: succeed when some seed differs and shrinks "
                         "to at most LINES lines (used with a deliberately wrong engine)")
    args = ap.parse_args()
    args.roriv = os.path.abspath(args.roriv)
    engines = args.engines.split(",") if args.engines else detect_engines(args.roriv)
    if "eval" not in engines:
        print("difftest: the evaluator does not run a trivial program", file=sys.stderr)
        return 1
    if args.expect_difference:
        return expect_difference(args, engines)
    if len(engines) == 1:
        args.repeat = True  # alone, the evaluator is at least checked for determinism
    started = time.time()
    counts, outcomes = {}, {}
    failed, ran, caught_total = [], 0, 0
    slowest, largest = (-1.0, None), (-1, None)  # below any seed, so None is never compared
    seeds = range(args.start, args.start + args.seeds)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.j) as pool:
        for seed, probs, feats, outcome, caught, reduced in pool.map(
                lambda s: check_seed(args, engines, s), seeds):
            ran += 1
            for f in feats:
                counts[f] = counts.get(f, 0) + 1
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            caught, (secs, size) = caught
            caught_total += caught
            slowest = max(slowest, (secs, seed))
            largest = max(largest, (size, seed))
            if probs:
                failed.append(seed)
                where = f" -> {os.path.join(args.out, f'seed-{seed}.roriv')} " \
                        f"({reduced.count(chr(10))} lines)" if reduced else ""
                print(f"FAIL seed {seed}: {'; '.join(sorted(set(probs)))}{where}", flush=True)
    elapsed = time.time() - started
    if not args.quiet_mix:
        print("feature mix (share of programs using each construct):")
        for name in sorted(counts, key=lambda n: (-counts[n], n)):
            print(f"  {100.0 * counts[name] / ran:5.1f}%  {name}")
        print("how the programs ended on the evaluator: " + ", ".join(
            f"{k} {100.0 * v / ran:.1f}%" for k, v in sorted(outcomes.items())))
        print(f"errors caught and printed: {caught_total / max(ran, 1):.1f} per program")
        print(f"slowest on the evaluator: seed {slowest[1]} ({slowest[0]:.2f}s); largest output: "
              f"seed {largest[1]} ({largest[0]} bytes)")
    print(f"difftest: {ran - len(failed)}/{ran} seeds agree on {', '.join(engines)} "
          f"(seeds {args.start}..{args.start + args.seeds - 1}, {elapsed:.1f}s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
