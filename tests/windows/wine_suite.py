#!/usr/bin/env python3
"""Runs the Windows build's tests under Wine: the unit tests; with --linux-roriv, the examples
(the same output as the Linux binary's) and compiled files (the same bytes from both binaries,
and each runs the other's); then script folders on every engine through roriv.exe, with the
Windows expectation files (tests/scripts/run.py --system windows).

Wine runs headless (console programs need no display) in a prefix of its own inside the build
folder, made on first use, with its messages off. One wineserver stays up for the whole run,
so each of the many short runs of roriv.exe does not start one, and is stopped at the end.

  wine_suite.py --build build/windows                     everything (make test-windows)
  wine_suite.py --build build/windows --slice DIR...      the given script folders only
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TIMEOUT = int(os.environ.get("RORIV_TEST_TIMEOUT", "120"))


def find_wine():
    for name in ("wine64", "wine"):
        path = shutil.which(name)
        if path:
            return path
    # Debian's wine64 package keeps its programs here; the wine package adds the links.
    if os.access("/usr/lib/wine/wine64", os.X_OK):
        return "/usr/lib/wine/wine64"
    sys.exit("wine_suite: wine64 not found (run scripts/install-deps)")


def find_wineserver(wine):
    for name in ("wineserver", "wineserver64"):
        path = shutil.which(name)
        if path:
            return path
    for path in (os.path.join(os.path.dirname(wine), "wineserver"), "/usr/lib/wine/wineserver64"):
        if os.access(path, os.X_OK):
            return path
    sys.exit("wine_suite: wineserver not found (run scripts/install-deps)")


def step(label, argv, env):
    start = time.monotonic()
    rc = subprocess.call(argv, env=env)
    print(f"wine_suite: {label}: {'ok' if rc == 0 else 'FAILED'} in {time.monotonic() - start:.0f}s",
          flush=True)
    return rc == 0


def run(argv, **kw):
    """subprocess.run with the output captured; a run that hangs counts as status -1."""
    try:
        return subprocess.run(argv, capture_output=True, timeout=TIMEOUT, **kw)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(argv, -1, b"", b"timed out")


def compiled_files(linux, wine, exe, env, sources, jobs):
    """Both binaries compile each source to the same bytes, and each runs the other's file."""
    import tempfile
    failures = []
    with tempfile.TemporaryDirectory(prefix="roriv-compiled-") as tmp:
        def check(item):
            i, src = item
            lin_out = os.path.join(tmp, f"{i}.linux.zududo")
            win_out = os.path.join(tmp, f"{i}.windows.zududo")
            a = run([linux, "build", src, lin_out])
            b = run([wine, exe, "build", src, win_out], env=env)
            if a.returncode != 0 or b.returncode != 0:
                if a.returncode != b.returncode:
                    return (f"{src}: build status {a.returncode} on Linux, {b.returncode} on "
                            f"Windows {b.stderr[-300:]!r}")
                return None
            with open(lin_out, "rb") as f1, open(win_out, "rb") as f2:
                if f1.read() != f2.read():
                    return f"{src}: the compiled files differ"
            return None
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            failures += [f for f in pool.map(check, enumerate(sources)) if f]
        # Each binary runs the file that the other made, from the example's folder.
        tour = os.path.join(ROOT, "examples", "tour.roriv")
        want = run([linux, tour], cwd=os.path.dirname(tour)).stdout
        lin_out = os.path.join(tmp, "tour.linux.zududo")
        win_out = os.path.join(tmp, "tour.windows.zududo")
        run([linux, "build", tour, lin_out])
        run([wine, exe, "build", tour, win_out], env=env)
        for label, argv in (("Windows runs Linux's", [wine, exe, lin_out]),
                            ("Linux runs Windows'", [linux, win_out])):
            p = run(argv, env=env, cwd=os.path.dirname(tour))
            if p.stdout != want or p.returncode != 0:
                failures.append(f"{label} compiled tour: status {p.returncode}, "
                                f"output {p.stdout[:200]!r} {p.stderr[:200]!r}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(sources) - len(failures)}/{len(sources)} sources compile to the same bytes "
          f"on both systems" if not failures else "compiled files differ between the systems")
    return not failures


def examples(linux, wine, exe, env, jobs):
    """The examples print on Windows exactly what they print on Linux, on both engines."""
    folder = os.path.join(ROOT, "examples")

    def check(case):
        name, flags = case
        a = run([linux] + flags + [name], cwd=folder)
        b = run([wine, exe] + flags + [name], cwd=folder, env=env)
        if (a.stdout, a.stderr, a.returncode) != (b.stdout, b.stderr, b.returncode):
            return (f"FAIL examples/{name} {' '.join(flags)}: Linux {a.returncode} "
                    f"{a.stdout[-300:]!r} {a.stderr[-300:]!r}, Windows {b.returncode} "
                    f"{b.stdout[-300:]!r} {b.stderr[-300:]!r}")
        return None

    cases = [(name, flags) for name in sorted(f for f in os.listdir(folder) if f.endswith(".roriv"))
             for flags in ([], ["--vm"])]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        failures = [f for f in pool.map(check, cases) if f]
    for f in failures:
        print(f)
    return not failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the Windows build folder")
    ap.add_argument("--slice", nargs="*", help="script folders (below tests/scripts) to run")
    ap.add_argument("--engines", default="eval vm compiled")
    ap.add_argument("--no-unit", action="store_true", help="leave out the unit tests")
    ap.add_argument("--linux-roriv",
                    help="the Linux binary: compiled files are compared between the two")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    a = ap.parse_args()

    build = os.path.abspath(a.build)
    exe = os.path.join(build, "roriv.exe")
    unit = os.path.join(build, "roriv_unit_tests.exe")
    wine = find_wine()
    wineserver = find_wineserver(wine)
    env = dict(os.environ, WINEPREFIX=os.path.join(build, "wine-prefix"), WINEDEBUG="-all",
               # No Mono or Gecko installer on first use: console programs need neither.
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    start = time.monotonic()
    # A wineserver left on this prefix by an earlier run that was cut short (or by another Wine)
    # is ended first; the run starts its own.
    subprocess.call([wineserver, "-k"], env=env, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
    # Making the prefix writes to the terminal; done once, before any test's output counts.
    if subprocess.call([wine, "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600) != 0:
        sys.exit("wine_suite: wineboot could not make the prefix in " + env["WINEPREFIX"])
    server = subprocess.Popen([wineserver, "-p", "-f"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    ok = True
    try:
        print(f"wine_suite: prefix ready in {time.monotonic() - start:.0f}s", flush=True)
        if not a.no_unit and os.path.exists(unit):
            ok &= step("unit tests", [wine, unit, "--gtest_brief=1"], env)
        if a.linux_roriv:
            start_step = time.monotonic()
            good = examples(os.path.abspath(a.linux_roriv), wine, exe, env, a.j)
            print(f"wine_suite: examples: {'ok' if good else 'FAILED'} in "
                  f"{time.monotonic() - start_step:.0f}s", flush=True)
            ok &= good
            start_step = time.monotonic()
            sources = [os.path.join(ROOT, "examples", "tour.roriv")]
            for folder in ("compiler", "vm", "eval"):
                d = os.path.join(ROOT, "tests", "scripts", folder)
                sources += sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".roriv"))
            good = compiled_files(os.path.abspath(a.linux_roriv), wine, exe, env, sources, a.j)
            print(f"wine_suite: compiled files: {'ok' if good else 'FAILED'} in "
                  f"{time.monotonic() - start_step:.0f}s", flush=True)
            ok &= good
        if a.slice is None:
            roots = [os.path.join(ROOT, "tests", "scripts")]
        else:
            roots = [os.path.join(ROOT, "tests", "scripts", d) for d in a.slice]
        for engine in a.engines.split():
            ok &= step(f"scripts on {engine}",
                       [sys.executable, os.path.join(ROOT, "tests", "scripts", "run.py"),
                        "--roriv", exe, "--engine", engine, "--system", "windows",
                        "--launcher", wine, "-j", str(a.j)] + roots, env)
    finally:
        subprocess.call([wineserver, "-k"], env=env, stderr=subprocess.DEVNULL)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
    print(f"wine_suite: {'passed' if ok else 'FAILED'} in {time.monotonic() - start:.0f}s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
