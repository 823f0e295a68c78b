#!/usr/bin/python3
"""A small HTTP server for the client tests. Listens on 127.0.0.1 on a port
the OS picks and prints "PORT <n>" on its first output line.

Every request is recorded; GET /_log answers the recorded requests, one a
line: method, path, the header lines ("Name: value" joined by newlines) in
Base64 and the body in Base64, separated by tabs. Paths:
  /echo...            200, body "ok"
  /status/<code>      that status with the page "page <code>"
  /empty/<code>       that status with an empty body
  /redirect?to=<p>    302 to <p>, setting the cookie "session=abc"
  /wait?flag=<file>   waits (at most 10 s) until <file> exists, then 200 "waited"
  /files/<name>       200 with the bytes of <name> under the served folder
  /trickle            200 announcing 1,000,000 bytes, sent one every 0.2 s
                      (for at most 60 s, or until the client goes)
Usage: recording_server.py <served folder> [<cert.pem> <key.pem>]
"""
import base64
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

LOG = []
LOG_LOCK = threading.Lock()
SERVED = sys.argv[1] if len(sys.argv) > 1 else "."


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, code, body=b"", extra=None):
        self.send_response(code)
        for name, value in (extra or []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/_log":
            with LOG_LOCK:
                lines = ["\t".join([e["method"], e["path"], e["headers"], e["body"]]) for e in LOG]
            self._answer(200, ("\n".join(lines)).encode())
            return
        with LOG_LOCK:
            LOG.append({
                "method": self.command,
                "path": self.path,
                "headers": base64.b64encode("\n".join(
                    "%s: %s" % (k, v) for k, v in self.headers.items()).encode()).decode(),
                "body": base64.b64encode(body).decode(),
            })
        query = urllib.parse.parse_qs(url.query)
        if url.path.startswith("/status/"):
            code = int(url.path.split("/")[2])
            self._answer(code, ("page %d" % code).encode())
        elif url.path.startswith("/empty/"):
            self._answer(int(url.path.split("/")[2]))
        elif url.path == "/redirect":
            target = query.get("to", ["/echo"])[0]
            self._answer(302, b"moved", [("Location", target), ("Set-Cookie", "session=abc; Path=/")])
        elif url.path == "/wait":
            flag = query.get("flag", [""])[0]
            deadline = time.time() + 10
            while flag and not os.path.exists(flag) and time.time() < deadline:
                time.sleep(0.01)
            self._answer(200, b"waited")
        elif url.path.startswith("/files/"):
            name = os.path.basename(url.path[len("/files/"):])
            with open(os.path.join(SERVED, name), "rb") as f:
                data = f.read()
            self._answer(200, data)
        elif url.path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            deadline = time.time() + 60
            try:
                while time.time() < deadline:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
        else:
            self._answer(200, b"ok")

    do_GET = _handle
    do_POST = _handle
    do_PUT = _handle
    do_DELETE = _handle


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with the test: the parent closes our stdin or kills us.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        sys.stdin.read()
    except Exception:
        pass
    server.shutdown()


if __name__ == "__main__":
    main()
