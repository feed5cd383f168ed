#!/usr/bin/env python3
"""Time from a didChange of a large document to its published diagnostics.

Starts `roriv lsp`, opens a generated document of --lines lines (functions, structs, loops,
dictionaries: ordinary code), then sends --runs full-text changes, each one edit away from the
last, and measures on the client side the time from writing the change to reading its
publishDiagnostics notification. Two documents are timed: a clean one (no diagnostics) and the
same with a parse error in its last line. The last column is the server's own CPU time per
change (user + system, averaged over the runs), steadier than wall time on a busy machine.

With --cycles N it measures memory instead: N rounds of an edit followed by hover,
completion, definition, references, rename and signature help on a --lines document (default
here 1000 lines), printing the server's resident size every N/8 rounds; it must stay flat.

    bench/lsp/run.py [--roriv build/release/roriv] [--lines 10000] [--runs 30]
    bench/lsp/run.py --cycles 4000 [--lines 1000]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def document(lines, broken):
    out = []
    i = 0
    while len(out) < lines - 12:
        out += [
            f"def step_{i}(a, b)",
            f"  let total = a * {i} + b",
            "  for x in range(3)",
            "    if x % 2 == 0",
            "      total = total + x",
            "    end",
            "  end",
            "  return total",
            "end",
            f"struct Box{i}",
            "  def init(w)",
            "    self.w = w",
            "  end",
            "end",
            f"let table_{i} = {{\"k\": step_{i}(1, 2), \"name\": \"box\"}}",
        ]
        i += 1
    out = out[:lines - 1]
    out.append("x = )" if broken else "print(len(table_0))")
    return "\n".join(out) + "\n"


def encode(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class Client:
    def __init__(self, roriv):
        self.p = subprocess.Popen([roriv, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def send(self, message):
        self.write(encode(message))

    def write(self, data):
        self.p.stdin.write(data)
        self.p.stdin.flush()

    def read(self):
        length = None
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise EOFError("server closed its output")
            line = line.strip()
            if not line:
                break
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        return json.loads(self.p.stdout.read(length))

    def wait_diagnostics(self):
        while True:
            m = self.read()
            if m.get("method") == "textDocument/publishDiagnostics":
                return m["params"]["diagnostics"]

    def close(self):
        self.send({"jsonrpc": "2.0", "id": 99, "method": "shutdown"})
        self.send({"jsonrpc": "2.0", "method": "exit"})
        self.p.stdin.close()
        self.p.wait(timeout=10)


def cpu_seconds(pid):
    """User plus system time of a process so far (Linux), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return None


def measure(roriv, text, runs):
    uri = "file:///bench/big.roriv"
    c = Client(roriv)
    c.send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}})
    c.read()
    c.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
            "params": {"textDocument": {"uri": uri, "languageId": "roriv", "version": 1,
                                        "text": text}}})
    count = len(c.wait_diagnostics())
    times = []
    cpu_start = cpu_seconds(c.p.pid)
    for n in range(runs):
        # One edit away from the previous text: a changed constant in the first function.
        changed = text.replace("a * 0 + b", f"a * {n % 7} + b", 1)
        message = {"jsonrpc": "2.0", "method": "textDocument/didChange",
                   "params": {"textDocument": {"uri": uri, "version": n + 2},
                              "contentChanges": [{"text": changed}]}}
        data = encode(message)
        start = time.perf_counter()
        c.write(data)
        c.wait_diagnostics()
        times.append((time.perf_counter() - start) * 1000)
    cpu_end = cpu_seconds(c.p.pid)
    cpu = None if cpu_start is None or cpu_end is None else (cpu_end - cpu_start) * 1000 / runs
    c.close()
    return count, times, cpu


def resident_kib(pid):
    """Resident set size of a process in KiB (Linux), or None."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def memory(roriv, text, cycles):
    uri = "file:///bench/big.roriv"
    c = Client(roriv)
    c.send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}})
    c.read()
    c.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
            "params": {"textDocument": {"uri": uri, "languageId": "roriv", "version": 1,
                                        "text": text}}})
    c.wait_diagnostics()
    # Line 1 is "  let total = a * 0 + b": the cursor on "total", then inside "step_0(1, 2)".
    where = {"textDocument": {"uri": uri}, "position": {"line": 1, "character": 8}}
    call = {"textDocument": {"uri": uri}, "position": {"line": 14, "character": 28}}
    requests = [("textDocument/hover", where), ("textDocument/completion", where),
                ("textDocument/definition", where),
                ("textDocument/references", dict(where, context={"includeDeclaration": True})),
                ("textDocument/rename", dict(where, newName="sum")),
                ("textDocument/signatureHelp", call)]
    step = max(1, cycles // 8)
    print(f"resident size over {cycles} edit cycles, {len(text.encode())}-byte document (KiB)")
    print(f"{'cycle':>6} {'rss':>8}")
    for n in range(cycles):
        changed = text.replace("a * 0 + b", f"a * {n % 7} + b", 1)
        c.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                "params": {"textDocument": {"uri": uri, "version": n + 2},
                           "contentChanges": [{"text": changed}]}})
        c.wait_diagnostics()
        for i, (method, params) in enumerate(requests):
            c.send({"jsonrpc": "2.0", "id": 100 + i, "method": method, "params": params})
            while "id" not in c.read():
                pass
        if n == 0 or (n + 1) % step == 0:
            print(f"{n + 1:>6} {resident_kib(c.p.pid) or 0:>8}")
    c.close()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", default=os.path.join(here, "..", "..", "build", "release", "roriv"))
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=30)
    ap.add_argument("--cycles", type=int, default=0)
    a = ap.parse_args()
    if a.cycles > 0:
        lines = a.lines if "--lines" in sys.argv else 1000
        memory(a.roriv, document(lines, False), a.cycles)
        return 0
    print(f"didChange to publishDiagnostics, {a.lines}-line document, {a.runs} runs (ms)")
    print(f"{'document':<10} {'bytes':>8} {'diags':>5} {'median':>8} {'p90':>8} {'min':>8} "
          f"{'max':>8} {'cpu':>8}")
    for name, broken in (("clean", False), ("broken", True)):
        text = document(a.lines, broken)
        count, t, cpu = measure(a.roriv, text, a.runs)
        t.sort()
        p90 = t[min(len(t) - 1, int(len(t) * 0.9))]
        print(f"{name:<10} {len(text.encode()):>8} {count:>5} {statistics.median(t):>8.2f} "
              f"{p90:>8.2f} {t[0]:>8.2f} {t[-1]:>8.2f} {'n/a' if cpu is None else f'{cpu:.2f}':>8}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
