#!/usr/bin/env python3
"""Load test of http.serve with slow clients, on loopback.

Runs wrk against bench/http/server.roriv twice: alone, then while this script holds IDLE
connections that send nothing and HALF connections that stop in the middle of their request
head. Prints requests per second and the 99th percentile latency of both runs, the server's
threads and resident memory, and fails unless the loaded run answered every request without
socket errors, the server's threads stayed within its fixed pools (--max-threads, however many
connections are held) and its memory stayed below --max-rss-mb.

Usage: http_slow_clients.py --roriv build/release/roriv [--idle 5000] [--half 1000]
                            [--seconds 10] [--connections 50]
The held connections must stay within the server's head deadline, so keep --seconds short.
"""
import argparse
import os
import re
import resource
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "bench", "http", "server.roriv")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port):
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit("server did not start")


def status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0]) // 1024, int(
        fields["VmHWM"].split()[0]) // 1024


def wrk(port, connections, seconds):
    out = subprocess.run(
        ["wrk", "-t2", "-c%d" % connections, "-d%ds" % seconds, "--latency",
         "http://127.0.0.1:%d/" % port], capture_output=True, text=True, timeout=seconds + 60).stdout
    rps = re.search(r"^Requests/sec:\s+([\d.]+)", out, re.M)
    p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M)
    errors = re.search(r"Socket errors:.*", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {
        "rps": float(rps.group(1)) if rps else 0.0,
        "p99": p99.group(1) if p99 else "?",
        "errors": (errors.group(0) if errors else "") + (" non-2xx " + non2xx.group(1) if non2xx else ""),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", required=True)
    ap.add_argument("--idle", type=int, default=5000)
    ap.add_argument("--half", type=int, default=1000)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=50)
    ap.add_argument("--max-rss-mb", type=int, default=512)
    # The main thread, two I/O threads and at most 64 handler threads, and a few to spare.
    ap.add_argument("--max-threads", type=int, default=72)
    args = ap.parse_args()

    need = args.idle + args.half + args.connections + 256
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard != resource.RLIM_INFINITY and hard < need:
        sys.exit("descriptor limit %d is below the %d this test needs" % (hard, need))
    resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))

    port = free_port()
    server = subprocess.Popen(["timeout", str(3 * args.seconds + 120), args.roriv, SERVER, str(port)],
                              stdout=subprocess.DEVNULL)
    failures = []
    held = []
    try:
        wait_port(port)
        pid = int(subprocess.check_output(["pgrep", "-P", str(server.pid)]).split()[0])
        alone = wrk(port, args.connections, args.seconds)
        threads0, rss0, _ = status(pid)
        for i in range(args.idle + args.half):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            if i >= args.idle:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
            held.append(s)
        time.sleep(0.5)
        loaded = wrk(port, args.connections, args.seconds)
        threads1, rss1, hwm = status(pid)
        print("wrk: %d connections, %d s; held: %d idle, %d half-sent; load average %s" %
              (args.connections, args.seconds, args.idle, args.half,
               open("/proc/loadavg").read().split()[0]))
        print("%-8s %12s %10s %8s %10s  %s" % ("run", "requests/s", "p99", "threads", "rss MB", "errors"))
        print("%-8s %12.0f %10s %8d %10d  %s" % ("alone", alone["rps"], alone["p99"], threads0, rss0,
                                                 alone["errors"] or "none"))
        print("%-8s %12.0f %10s %8d %10d  %s" % ("loaded", loaded["rps"], loaded["p99"], threads1, rss1,
                                                 loaded["errors"] or "none"))
        print("peak rss %d MB" % hwm)
        if loaded["rps"] <= 0 or loaded["errors"]:
            failures.append("normal clients were not all answered under load")
        if threads1 > args.max_threads:
            failures.append("threads grew from %d to %d" % (threads0, threads1))
        if hwm > args.max_rss_mb:
            failures.append("peak memory %d MB above %d MB" % (hwm, args.max_rss_mb))
        if server.poll() is not None:
            failures.append("server ended")
    finally:
        for s in held:
            s.close()
        # timeout passes SIGTERM on to the server; SIGKILL would leave the server running.
        server.terminate()
        server.wait()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()
