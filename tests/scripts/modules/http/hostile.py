"""Slow and hostile clients against http.serve, started by hostile.roriv (its parent).

Usage: python3 hostile.py PORT. Prints one line per check. Makes exactly 8 requests that reach
the handler (the server's limit), the last one after everything else.
"""
import os
import resource
import socket
import subprocess
import sys
import time

PORT = int(sys.argv[1])
SERVER = os.getppid()
ROOT = os.path.dirname(os.path.abspath(__file__))


def connect(port=PORT):
    return socket.create_connection(("127.0.0.1", port), timeout=10)


def response(sock):
    """The status code and body of one response, read until the connection closes or the
    announced length has arrived; None when the connection closes without an answer."""
    data = b""
    while True:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if sep:
            length = None
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if length is not None and len(rest) >= length:
                return int(head.split()[1]), rest[:length].decode()
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            return (int(head.split()[1]), rest.decode()) if sep else None
        data += chunk


def request(raw, port=PORT):
    with connect(port) as s:
        s.sendall(raw)
        return response(s)


def get(path, port=PORT):
    return request(b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path.encode(), port)


def closed_by_server(sock, within):
    """True when the server closes `sock` within `within` seconds."""
    sock.settimeout(within)
    try:
        while sock.recv(4096):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def wait_port(port):
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            connect(port).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("server on port %d did not start" % port)


resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
requests = 0

# Deadlines, checked at the end: a connection that never sends a byte (idle limit), one that
# stops inside the head (head deadline) and one that stops inside the body (body read limit).
started = time.time()
idle = connect()
half_head = connect()
half_head.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
half_body = connect()
half_body.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab")

# Transfer codings other than chunked are refused before the handler runs.
for coding in [b"gzip, chunked", b"gzip", b"chunked, identity"]:
    status, body = request(b"POST /te HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding +
                           b"\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
    print("transfer-encoding %s: %d %s" % (coding.decode(), status, body.strip()))
print("chunked:", request(b"POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                          b"Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"))
requests += 1

# Bodies in flight: four announced 60 MB uploads fit in the budget, the fifth is answered 503
# at once; a small request still gets through, and the budget is free again once the four end.
big = b"POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 60000000\r\n\r\n"
uploads = [connect() for _ in range(4)]
for u in uploads:
    u.sendall(big + b"x" * 1000)
time.sleep(0.3)
with connect() as fifth:
    fifth.sendall(big)
    print("fifth upload:", response(fifth))
print("small post:", request(b"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
                             b"Connection: close\r\n\r\nabc"))
requests += 1
for u in uploads:
    u.close()
time.sleep(0.5)
with connect() as again:
    again.sendall(big)
    again.settimeout(0.5)
    try:
        print("upload after the others ended: answered", again.recv(100)[:12])
    except socket.timeout:
        print("upload after the others ended: accepted")

# Hundreds of idle connections and half-sent heads: normal requests are still answered, and
# the server makes no thread for any of them.
print("warm-up:", get("/warm"))
requests += 1
before = threads(SERVER)
held = [connect() for _ in range(300)]
for s in held[:100]:
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
time.sleep(0.3)
answered = [get("/normal%d" % i) for i in range(4)]
requests += 4
print("normal requests while held:", answered)
after = threads(SERVER)
# Handler threads are reused but made on demand, so a request that arrives while the previous
# handler thread is still finishing may add one; a thread per held connection would add 300.
print("threads flat:", after - before < 20)
for s in held:
    s.close()

# The connection cap: a server whose process may open 200 descriptors keeps at most 136
# connections and answers further ones with 503 at once (these clients send nothing, so the
# answer is not lost to a reset).
exe = os.readlink("/proc/%d/exe" % SERVER)
with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port2 = probe.getsockname()[1]
limited = subprocess.Popen(
    [exe, os.path.join(ROOT, "hostile_capped.txt"), str(port2)], cwd=ROOT,
    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (200, 200)))
wait_port(port2)
conns = [connect(port2) for _ in range(140)]
time.sleep(0.3)
refused = 0
for c in conns:
    c.settimeout(0.05)
    try:
        if c.recv(100).startswith(b"HTTP/1.1 503"):
            refused += 1
    except socket.timeout:
        pass
print("refused beyond the cap:", refused)
for c in conns:
    c.close()
time.sleep(0.3)
print("after closing:", get("/stop", port2))
print("capped server:", limited.wait(timeout=20))

# The deadlines.
left = max(0, started + 35 - time.time())
print("half-sent head closed:", closed_by_server(half_head, left))
print("half-sent body closed:", closed_by_server(half_body, max(0, started + 35 - time.time())))
print("idle connection closed:", closed_by_server(idle, max(0, started + 35 - time.time())))
print("last:", get("/last"))
requests += 1
assert requests == 8, requests
