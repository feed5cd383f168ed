# Text processing: read a large service log (its path is the first argument) with
# fs.read_lines and pick each line apart with regular expressions.
import re
import sys

LINE = "^(\\S+) (\\w+) +\\[(\\w+)-(\\d+)\\] (\\w+) (\\S+) status=(\\d+) ms=(\\d+)"


def read_lines(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "surrogateescape")
    lines = text.split("\n")
    del text
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def scan(path):
    lines = read_lines(path)
    levels = {"DEBUG": 0, "ERROR": 0, "INFO": 0, "WARN": 0}
    ms = 0
    server_errors = 0
    failures = 0
    worst = 0
    for line in lines:
        g = re.search(LINE, line)
        if g is not None:
            levels[g[2]] = levels[g[2]] + 1
            t = int(g[8])
            ms = ms + t
            if t > worst:
                worst = t
            if int(g[7]) >= 500:
                server_errors = server_errors + 1
        if re.search("timeout|refused", line):
            failures = failures + 1
    print("lines", len(lines), "ms", ms, "worst", worst)
    print("levels", levels["DEBUG"], levels["ERROR"], levels["INFO"], levels["WARN"])
    print("server errors", server_errors, "failures", failures)


scan(sys.argv[1])
