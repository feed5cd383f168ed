#!/usr/bin/env python3
"""Runs the examples of the documentation and checks that the reference covers the language.

Examples (in every Markdown file below docs/):

  ```roriv               a program; it runs on the tree-walker and on the machine, each time in a
                         fresh folder, and what it writes (standard output, then standard error)
                         must equal the output block that follows it; every run has the
                         variable PORT set to a free port on this machine
  ```output              the expected output of the example before it, for both engines
  ```output eval         the same for one engine only (eval or vm); give one for each engine
  ```roriv norun         only built (parsed and compiled), never run: examples that need the
                         network, the clock or a random number
                         (examples that serve on PORT and talk to themselves do run)
  ```roriv fmt           a program given to `roriv fmt -`; the output block that follows is the
                         formatted text it must print
  ```session             an interactive loop: lines beginning with ">> " or ".. " are typed, the
                         other lines are what the loop answers; runs on both loops
  ```LANG file=PATH      not an example: the block is written to PATH in the folder of every later
                         example of the same page (modules to import, data files)

Programs in docs/examples/: NAME.roriv runs from a copy of that folder on both engines with the
arguments in NAME.args (one per line) and the variable PORT set to a free port; what it writes
must equal NAME.out.

Coverage: every built-in function, every method of strings, lists and dictionaries and every
member of each native module, read from the tables in src/, must have a heading in
docs/reference/ with at least one example below it, and every such heading must name something
that exists. Links between the pages (and from the README) must lead to a page and heading.

    python3 tests/docs/check_docs.py --roriv build/release/roriv [--docs docs] [--src src]
"""
import argparse
import concurrent.futures
import difflib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

TIMEOUT = 60
ENGINES = {"eval": [], "vm": ["--vm"]}
FENCE = re.compile(r"^(`{3,})\s*(.*)$")


class Block:
    def __init__(self, path, line, info, text):
        self.path, self.line, self.text = path, line, text
        words = info.split()
        self.lang = words[0] if words else ""
        self.words = words[1:]
        self.file = next((w[5:] for w in self.words if w.startswith("file=")), None)

    def where(self):
        return f"{self.path}:{self.line}"


def read_blocks(path):
    """The fenced blocks of a Markdown file, in order."""
    blocks, lines = [], open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence, start, body = m.group(1), i + 1, []
        i += 1
        while i < len(lines) and not lines[i].startswith(fence):
            body.append(lines[i])
            i += 1
        i += 1
        blocks.append(Block(path, start, m.group(2), "\n".join(body) + "\n" if body else ""))
    return blocks


class Example:
    """One thing to run: a program or a session, the files it needs and what it must write."""

    def __init__(self, block, files):
        self.block, self.files = block, dict(files)
        self.expected = {}  # engine -> text
        self.problem = None


def collect(docs_root):
    examples, problems = [], []
    for folder, _, names in os.walk(docs_root):
        for name in sorted(names):
            if not name.endswith(".md"):
                continue
            path = os.path.join(folder, name)
            blocks, files, pending = read_blocks(path), {}, None
            for b in blocks:
                if b.file:
                    files[b.file] = b.text
                    continue
                if b.lang == "output":
                    if pending is None:
                        problems.append(f"{b.where()}: output block without an example before it")
                        continue
                    engines = [w for w in b.words if w in ENGINES] or list(ENGINES)
                    for e in engines:
                        pending.expected[e] = b.text
                    continue
                pending = None
                if b.lang == "roriv" or b.lang == "session":
                    ex = Example(b, files)
                    examples.append(ex)
                    if b.lang == "roriv" and "norun" not in b.words:
                        pending = ex
    return examples, problems


def fresh_folder(files):
    tmp = tempfile.mkdtemp(prefix="roriv-docs-")
    for rel, text in files.items():
        full = os.path.join(tmp, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return tmp


def run(cmd, cwd, stdin=b"", env=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, input=stdin, capture_output=True, timeout=TIMEOUT,
                           env=env)
        return p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), p.returncode
    except subprocess.TimeoutExpired:
        return "", "timed out\n", -1


def session_script(text):
    """The input to type and the output the loop writes for a session transcript."""
    typed, expected = [], []
    for line in text.split("\n")[:-1]:
        if line.startswith(">> ") or line == ">>" or line.startswith(".. ") or line == "..":
            typed.append(line[3:])
            expected.append(line[:2] + " ")
        else:
            expected.append(line + "\n")
    expected.append(">> \n")
    return "".join(t + "\n" for t in typed), "".join(expected)


def diff(want, have, label):
    d = difflib.unified_diff(want.splitlines(True), have.splitlines(True), "expected", label)
    return "".join(d) or f"expected {want!r}, got {have!r}\n"


def check_example(roriv, ex):
    b = ex.block
    engines = ["build"] if "norun" in b.words else list(ENGINES)
    problems = []
    for engine in engines:
        # Each run gets a fresh folder, so that files one run writes do not change the next.
        tmp = fresh_folder(ex.files)
        try:
            if b.lang == "roriv":
                with open(os.path.join(tmp, "example.roriv"), "w", encoding="utf-8") as f:
                    f.write(b.text)
            if engine == "build":
                out, err, status = run([roriv, "build", "example.roriv", "example.zududo"], tmp)
                if status != 0:
                    problems.append(f"{b.where()}: does not build:\n{err}")
                continue
            if "fmt" in b.words:
                if engine not in ex.expected:
                    problems.append(f"{b.where()}: no output block for {engine}")
                    continue
                out, err, _ = run([roriv, "fmt", "-"], tmp, b.text.encode())
                have, want = out + err, ex.expected[engine]
            elif b.lang == "roriv":
                if engine not in ex.expected:
                    problems.append(f"{b.where()}: no output block for {engine}")
                    continue
                env = dict(os.environ, PORT=str(free_port()))
                out, err, _ = run([roriv] + ENGINES[engine] + ["example.roriv"], tmp, env=env)
                have, want = out + err, ex.expected[engine]
            else:
                typed, want = session_script(b.text)
                out, err, _ = run([roriv] + ENGINES[engine], tmp, typed.encode())
                have = out.split("\n", 1)[1] if "\n" in out else out  # without the banner
                have += err
            if have != want:
                problems.append(f"{b.where()} ({engine}):\n" + diff(want, have, engine))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return problems


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_program(roriv, examples_dir, name):
    stem = os.path.join(examples_dir, name[: -len(".roriv")])
    want = open(stem + ".out", encoding="utf-8").read() if os.path.exists(stem + ".out") else ""
    args = []
    if os.path.exists(stem + ".args"):
        args = [a for a in open(stem + ".args", encoding="utf-8").read().split("\n") if a]
    problems = []
    for engine in ENGINES:
        tmp = tempfile.mkdtemp(prefix="roriv-docs-")
        try:
            work = os.path.join(tmp, "examples")
            shutil.copytree(examples_dir, work)
            env = dict(os.environ, PORT=str(free_port()))
            out, err, status = run([roriv] + ENGINES[engine] + [name] + args, work, env=env)
            if out + err != want or status != 0:
                problems.append(f"{stem}.roriv ({engine}, status {status}):\n" +
                                diff(want, out + err, engine))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return problems


# What the program defines, read from its tables.

def builtin_names(src):
    text = open(os.path.join(src, "eval/builtin_names.h")).read()
    table = re.search(r"kBuiltinNames\[\]\s*=\s*\{(.*?)\}", text, re.S).group(1)
    return re.findall(r'"(\w+)"', table)


def method_names(src):
    text = open(os.path.join(src, "eval/methods.cpp")).read()
    kinds = {}
    for name, kind in re.findall(r'match\(n, "(\w+)", (\w+)Method::', text):
        kinds.setdefault(kind, []).append(name)
    return {"List": kinds.get("List", []), "Dict": kinds.get("Dict", []),
            "String": kinds.get("String", [])}


def module_members(src):
    """Module name -> member names, from each module's constructor in src/modules/."""
    modules = {}
    folder = os.path.join(src, "modules")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".cpp"):
            continue
        text = open(os.path.join(folder, name)).read()
        for m in re.finditer(r"^\S.*\bNew\w+Module\(\)\s*\{\n(.*?)^\}", text, re.S | re.M):
            body = m.group(1)
            module = re.search(r'MakeNativeModule\(\s*"(\w+)"', body)
            if not module:
                continue
            members = re.findall(r'(?:add\(|emplace_back\(|\{)\s*"(\w+)"\s*,', body)
            modules[module.group(1)] = members
    return modules


HEADING = re.compile(r"^#{2,4} +`?(.*?)`?\s*$")


def documented(path, pattern):
    """Names (by the pattern) of the headings of a page, each with whether an example follows."""
    found = {}
    if not os.path.exists(path):
        return found
    current = None
    in_fence = False
    for line in open(path, encoding="utf-8"):
        if FENCE.match(line.rstrip("\n")):
            if (not in_fence and current and line.strip().startswith("```roriv")
                    and "file=" not in line):
                found[current] = True
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        h = HEADING.match(line.rstrip("\n"))
        if h:
            m = pattern.match(h.group(1))
            current = m.group(1) if m else None
            if current:
                found.setdefault(current, False)
    return found


def check_coverage(src, docs):
    problems = []
    ref = os.path.join(docs, "reference")

    def compare(page, pattern, names, what):
        have = documented(os.path.join(ref, page), re.compile(pattern))
        if not names:
            problems.append(f"coverage: found no {what} in the source tables")
        for n in names:
            if n not in have:
                problems.append(f"coverage: {what} {n} has no heading in docs/reference/{page}")
            elif not have[n]:
                problems.append(f"coverage: {what} {n} has no example in docs/reference/{page}")
        for n in have:
            if n not in names:
                problems.append(f"coverage: docs/reference/{page} documents {n}, which {what}s "
                                "do not include")

    compare("builtins.md", r"(\w+)\(", builtin_names(src), "built-in")
    methods = method_names(src)
    compare("strings.md", r"\w+\.(\w+)\(", methods["String"], "string method")
    compare("lists.md", r"\w+\.(\w+)\(", methods["List"], "list method")
    compare("dicts.md", r"\w+\.(\w+)\(", methods["Dict"], "dictionary method")
    modules = module_members(src)
    if len(modules) < 9:
        problems.append(f"coverage: found only the modules {sorted(modules)} in the source")
    for module, members in modules.items():
        compare(f"{module}.md", re.escape(module) + r"\.(\w+)", members, f"{module} member")
    return problems


LINK = re.compile(r"\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor a code host gives a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    found, in_fence = set(), False
    for line in open(path, encoding="utf-8"):
        if FENCE.match(line.rstrip("\n")):
            in_fence = not in_fence
        elif not in_fence and line.startswith("#"):
            found.add(slug(line.lstrip("#")))
    return found


def check_links(docs, readme):
    """Every link from one page of the documentation to another, and to a heading, leads somewhere."""
    problems, pages = [], [readme]
    for folder, _, names in os.walk(docs):
        pages += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".md")]
    for page in pages:
        text = re.sub(r"```.*?```", "", open(page, encoding="utf-8").read(), flags=re.S)
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            full = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(full):
                problems.append(f"{page}: link to {target}: no such file")
            elif anchor and full.endswith(".md") and anchor not in anchors(full):
                problems.append(f"{page}: link to {target}: no such heading")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", required=True)
    ap.add_argument("--docs", default=os.path.join(top, "docs"))
    ap.add_argument("--src", default=os.path.join(top, "src"))
    ap.add_argument("-j", type=int, default=2)
    ap.add_argument("--only", help="check only the pages whose path contains this text")
    a = ap.parse_args()
    roriv = os.path.abspath(a.roriv)

    examples, problems = collect(a.docs)
    if a.only:
        examples = [e for e in examples if a.only in e.block.path]
    examples_dir = os.path.join(a.docs, "examples")
    programs = []
    if os.path.isdir(examples_dir) and not a.only:
        programs = sorted(n for n in os.listdir(examples_dir) if n.endswith(".roriv"))
    with concurrent.futures.ThreadPoolExecutor(a.j) as pool:
        jobs = [pool.submit(check_example, roriv, e) for e in examples]
        jobs += [pool.submit(check_program, roriv, examples_dir, n) for n in programs]
        for j in jobs:
            problems += j.result()
    if not a.only:
        problems += check_coverage(a.src, a.docs)
        problems += check_links(a.docs, os.path.join(os.path.dirname(a.docs), "README.md"))
    for p in problems:
        print(p)
    print(f"{len(examples)} examples, {len(programs)} programs, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
