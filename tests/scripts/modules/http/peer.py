"""An HTTP server for the http client tests.

`python3 peer.py PORT` binds 127.0.0.1:PORT and exits at once: status 0 when the port was
free (a detached child then serves), 1 when it was taken. The child serves until GET /quit,
or 60 seconds at most.

  /echo         the method, the X- and Content- headers and the body, one per line
  /missing      404
  /cookies      two Set-Cookie headers and a lower-case header name
  /redirect/N   N redirects in a row, then "landed"
  /gzip         a gzip-compressed body
"""
import gzip
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        path = self.path
        if path == "/quit":
            self.reply(200, b"bye")
            threading.Thread(target=self.server.shutdown).start()
        elif path == "/echo":
            lines = [self.command]
            for name, value in sorted(self.headers.items()):
                if name.lower().startswith(("x-", "content-")):
                    lines.append("%s: %s" % (name, value))
            lines.append(body.decode("utf-8", "replace"))
            self.reply(200, "\n".join(lines).encode())
        elif path == "/missing":
            self.reply(404, b"not here")
        elif path == "/cookies":
            self.reply(200, b"", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"),
                                  ("x-lower-case", "v")])
        elif path.startswith("/redirect/"):
            left = int(path[len("/redirect/"):])
            if left == 0:
                self.reply(200, b"landed")
            else:
                self.reply(302, b"", [("Location", "/redirect/%d" % (left - 1))])
        elif path == "/gzip":
            asked = "gzip" in (self.headers.get("Accept-Encoding") or "")
            self.reply(200, gzip.compress(b"unzipped " * 3),
                       [("Content-Encoding", "gzip"), ("X-Asked-Gzip", str(asked))])
        else:
            self.reply(400, b"unknown path")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


try:
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
except OSError as e:
    print(e)
    sys.exit(1)
if os.fork() != 0:
    sys.exit(0)
os.setsid()
devnull = os.open(os.devnull, os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(devnull, fd)
threading.Timer(60, server.shutdown).start()
server.serve_forever()
