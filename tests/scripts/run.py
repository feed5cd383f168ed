#!/usr/bin/env python3
"""Runs the script tests through the real roriv binary.

A test is a set of sibling files sharing one stem, anywhere below the tests folder:

  NAME.roriv    the program; it runs as `roriv [--vm] NAME.roriv ARGS...` from its folder; on
                the engine "compiled" as `roriv build NAME.roriv` (which writes NAME.zududo
                beside it, so imports resolve as for the source) and then `roriv NAME.zududo
                ARGS...`; a failed build is the result
  NAME.cmd      instead of a program: the arguments of roriv, one per line ("@ENGINE" stands
                for the engine's flag: nothing for the evaluator, "--vm" for the machine)
  NAME.out      expected standard output (absent: empty)
  NAME.err      expected standard error (absent: empty)
  NAME.status   expected exit status (absent: 0)
  NAME.in       standard input (absent: empty)
  NAME.args     script arguments for a program test, one per line
  NAME.env      environment variables for roriv, one NAME=VALUE per line (RORIV_TRACEBACK is
                unset unless given here)
  NAME.engines  the engines the test runs on, blank-separated (absent: every engine for a
                program, the evaluator only for a command); "vm" implies "compiled"

An expectation file may be given per engine as NAME.ENGINE.out, NAME.ENGINE.err or
NAME.ENGINE.status; it wins over the shared one on that engine. A compiled file runs on the
machine, so the engine "compiled" falls back to NAME.vm.* before the shared file. Each such
file has a NAME.ENGINE.reason beside it that says why the engine differs.

With --system windows (the Windows binary, run through --launcher, e.g. Wine), files named
NAME.windows.ENGINE.EXT and NAME.windows.EXT win over all of those, for output that the
language makes different on Windows (the system's name, cmd instead of /bin/sh, separators and
the system's texts in messages). A test with any of them needs NAME.windows.reason, saying
why; without it the test fails. A test that drives POSIX programs (sh, python3, curl, mkfifo)
does not run there: NAME.windows.skip says which ones.

Every test gets a fresh empty folder in the environment variable TEST_TMPDIR, removed after, and
the path of the roriv binary under test in RORIV.
"""
import argparse
import concurrent.futures
import difflib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ENGINE_FLAGS = {"eval": [], "vm": ["--vm"], "compiled": ["--vm"]}
# Where an engine looks for its expectations, most specific first.
EXPECTATION_ENGINES = {"eval": ["eval"], "vm": ["vm"], "compiled": ["compiled", "vm"]}
TIMEOUT = int(os.environ.get("RORIV_TEST_TIMEOUT", "120"))


def read(path, default=None):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def expectation_names(engine, system):
    names = list(EXPECTATION_ENGINES[engine])
    if system == "windows":
        names = [f"windows.{n}" for n in names] + ["windows"] + names
    return names


def expectation(stem, engine, system, ext, default):
    for name in expectation_names(engine, system):
        data = read(f"{stem}.{name}.{ext}")
        if data is not None:
            return data
    data = read(f"{stem}.{ext}")
    return default if data is None else data


def lines(data):
    return [l for l in data.decode("utf-8", "replace").split("\n") if l != ""] if data else []


def collect(root):
    tests = []
    for folder, _, files in os.walk(root):
        for f in sorted(files):
            if f.endswith(".roriv") or f.endswith(".cmd"):
                tests.append(os.path.join(folder, f))
    return sorted(tests)


LINE_NUMBER = re.compile(rb"line \d+")


def run_one(roriv, engine, path, ignore_line_numbers=False, system="linux", launcher=()):
    folder = os.path.dirname(path)
    base = os.path.basename(path)
    is_cmd = base.endswith(".cmd")
    stem = path[: -len(".cmd")] if is_cmd else path[: -len(".roriv")]
    engines_data = read(stem + ".engines")
    engines = lines(engines_data)[0].split() if engines_data else (["eval"] if is_cmd else list(ENGINE_FLAGS))
    if "vm" in engines:
        engines.append("compiled")
    if engine not in engines:
        return None
    if system == "windows" and os.path.exists(stem + ".windows.skip"):
        return None
    compiled = engine == "compiled" and not is_cmd
    if is_cmd:
        args = []
        for a in read(path).decode().split("\n"):
            if a == "@ENGINE":
                args.extend(ENGINE_FLAGS[engine])
            elif a != "":
                args.append(a)
    else:
        args = [base[: -len(".roriv")] + ".zududo"] if compiled else ENGINE_FLAGS[engine] + [base]
        args += [a for a in (read(stem + ".args", b"").decode().split("\n")) if a != ""]
    stdin = read(stem + ".in", b"")
    want_out = expectation(stem, engine, system, "out", b"")
    want_err = expectation(stem, engine, system, "err", b"")
    want_status = int(expectation(stem, engine, system, "status", b"0").strip() or b"0")
    if system == "windows" and read(stem + ".windows.reason") is None:
        own = [f"{stem}.{n}.{ext}" for n in expectation_names(engine, system) if n.startswith("windows")
               for ext in ("out", "err", "status")]
        if any(os.path.exists(f) for f in own):
            return [f"{os.path.basename(stem)}: Windows expectations without {os.path.basename(stem)}.windows.reason\n"]
    tmp = tempfile.mkdtemp(prefix="roriv-test-")
    env = dict(os.environ, TEST_TMPDIR=tmp, RORIV=roriv)
    env.pop("RORIV_TRACEBACK", None)
    for setting in read(stem + ".env", b"").decode().split("\n"):
        if "=" in setting:
            name, _, value = setting.partition("=")
            env[name] = value
    try:
        p = None
        if compiled:
            p = subprocess.run(launcher + [roriv, "build", base], cwd=folder, capture_output=True,
                               timeout=TIMEOUT, env=env)
            if p.returncode == 0 and p.stderr == b"":
                p = None
        if p is None:
            p = subprocess.run(launcher + [roriv] + args, cwd=folder, input=stdin, capture_output=True,
                               timeout=TIMEOUT, env=env)
        got = (p.stdout, p.stderr, p.returncode)
    except subprocess.TimeoutExpired:
        got = (b"", b"timed out", -1)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        if compiled:
            try:
                os.remove(os.path.join(folder, args[0]))
            except FileNotFoundError:
                pass
    problems = []
    for label, want, have in (("stdout", want_out, got[0]), ("stderr", want_err, got[1])):
        if ignore_line_numbers:
            want, have = LINE_NUMBER.sub(b"line N", want), LINE_NUMBER.sub(b"line N", have)
        if want != have:
            diff = difflib.unified_diff(want.decode("utf-8", "replace").splitlines(True),
                                        have.decode("utf-8", "replace").splitlines(True),
                                        "expected " + label, "actual " + label)
            problems.append("".join(diff) or f"{label}: {want!r} != {have!r}\n")
    if want_status != got[2]:
        problems.append(f"status: expected {want_status}, got {got[2]}\n")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", required=True)
    ap.add_argument("--engine", default="eval", choices=sorted(ENGINE_FLAGS))
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--ignore-line-numbers", action="store_true",
                    help="compare messages with every \"line N\" alike (for reformatted programs)")
    ap.add_argument("--system", default="linux", choices=["linux", "windows"],
                    help="the system the binary is built for (chooses the expectation files)")
    ap.add_argument("--launcher", default="",
                    help="command that runs the binary, e.g. wine for a Windows binary")
    ap.add_argument("roots", nargs="+")
    a = ap.parse_args()
    roriv = os.path.abspath(a.roriv)
    tests = [t for r in a.roots for t in collect(r)]
    failed = ran = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.j) as pool:
        results = list(pool.map(
            lambda t: (t, run_one(roriv, a.engine, t, a.ignore_line_numbers, a.system,
                                  shlex.split(a.launcher))), tests))
    for t, problems in results:
        if problems is None:
            continue
        ran += 1
        if problems:
            failed += 1
            print(f"FAIL {os.path.relpath(t)} [{a.engine}]")
            for p in problems:
                sys.stdout.write(p if p.endswith("\n") else p + "\n")
    on = a.engine if a.system == "linux" else f"{a.engine} ({a.system})"
    print(f"{ran - failed}/{ran} script tests passed on {on}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
