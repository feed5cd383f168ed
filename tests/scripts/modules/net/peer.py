"""A TCP peer for the net tests.

`python3 peer.py PORT` binds 127.0.0.1:PORT and exits at once: status 0 when the port was
free (a detached child then serves one connection and ends), 1 when it was taken. The child
gives up after 20 seconds without progress.
"""
import os
import socket
import sys
import time

s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
    s.listen(1)
except OSError as e:
    print(e)
    sys.exit(1)
if os.fork() != 0:
    sys.exit(0)

# The child lets go of the caller's pipes so that the caller's wait ends.
os.setsid()
devnull = os.open(os.devnull, os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(devnull, fd)
s.settimeout(20)
c, _ = s.accept()
c.settimeout(20)
# Lines cut across writes, CRLF ends, and a line longer than the reader's buffer.
c.sendall(b"one\ntw")
time.sleep(0.05)
c.sendall(b"o\r\nthree\r\r\n" + b"x" * 10000 + b"\n")
line = c.makefile("rb").readline()
c.sendall(line.upper() + b"tail")
c.close()
