#!/usr/bin/env python3
"""Checks the folder layering of src/: a folder includes only itself and the folders below it.

The order, highest first, is the one the README gives. src/main.cpp may include anything.
Prints every include that points up (or into a folder not in the list) and exits with 1 if
there is any.

    python3 tests/layering/check.py [SRC_DIR]
"""

import os
import re
import sys

# Highest first.
LAYERS = ["repl", "lsp", "fmt", "vm", "compiler", "code", "modules", "eval", "object", "parser", "ast",
          "lexer", "token", "platform", "util"]
RANK = {name: i for i, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)


def check(src):
    problems = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in RANK:
            problems.append(f"src/{folder}/: folder not in the layering list")
            continue
        for dirpath, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".def", ".inc")):
                    continue
                file = os.path.join(dirpath, name)
                rel = os.path.relpath(file, os.path.dirname(src))
                with open(file, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    quoted, target = m.group(1) == '"', m.group(2)
                    if "/" not in target:
                        continue  # a file of the same folder, or a system header
                    top = target.split("/", 1)[0]
                    if not quoted and top not in RANK:
                        continue  # a system or library header
                    line = text.count("\n", 0, m.start()) + 1
                    if top not in RANK:
                        problems.append(f"{rel}:{line}: includes \"{target}\": "
                                        f"{top}/ is not a folder of src/")
                    elif RANK[top] < RANK[folder]:
                        problems.append(f"{rel}:{line}: includes \"{target}\": "
                                        f"{folder}/ may not include {top}/, which is above it")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "src")
    src = os.path.abspath(src)
    problems = check(src)
    for p in problems:
        print(p)
    if problems:
        print(f"layering: {len(problems)} include(s) break the folder order "
              f"({' > '.join(LAYERS)})")
        return 1
    print("layering: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
