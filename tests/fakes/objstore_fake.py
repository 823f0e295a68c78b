#!/usr/bin/python3
"""Loopback fake of the cloud object storage's REST interface, for tests.

It checks what the real service checks: the header signature
("Authorization: OSS <id>:<Base64 HMAC-SHA1>"), the request date (403
RequestTimeTooSkewed beyond +-15 minutes of its clock) and Content-MD5
against the body (400 InvalidDigest). Requests are routed by the Host header
<bucket>.<endpoint>; objects are plain files in <root>/<bucket>/<key>, so
tests can run openssl or unzip on them.

Usage: objstore_fake.py --root DIR --endpoint HOST [--endpoint HOST ...]
       --key-id ID --secret-file FILE [--log FILE] [--cert PEM --key PEM]
       [--knobs JSON]
It listens on 127.0.0.1 on a port the OS picks and prints "PORT <n>" first.

Fault knobs (JSON object), from --knobs, from a line of JSON on stdin (the
fake answers "OK" on stdout; with --stdin-control, which also stops the fake
when stdin closes), or from a POST of JSON to /__fake/control on
any host (no signature). Keys:
  status, status_count, status_methods  answer `status` to the next
                                       `status_count` requests (default 1),
                                       only of those methods when given
  drop_after      drop the connection after N body bytes (next GET answer or
                  PUT request body); drop_count (default 1)
  stall_seconds   the next GET answer stalls that long after its first KiB
  trickle_seconds GET answers are sent in pieces spread over that many seconds
  hold_heads      true: HEADs wait until set false (each waiting HEAD's path
                  is written to the log's name + ".waiting" as it begins)
  head_delay      seconds every HEAD waits
  put_delay       seconds every PUT waits before it answers
  counting        true: PUT bodies are digested and discarded (size kept)
  digest_fail     N: the next N digest checks fail
  clock           an RFC 1123 date that the fake takes as now ("" for the clock)
  flip            {"bucket":..,"key":..,"offset":N}: flips one byte of a stored object
  reset           true: clears every knob
GET /__fake/log answers the request log (one JSON line per request:
method, host, path, headers, body_length, body_md5, and connection: the
number of the connection it came on, counted from 1 in the order accepted).
Every accepted connection has TCP_NODELAY, so answers leave at once.
"""
import argparse
import base64
import email.utils
import hashlib
import hmac
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KNOB_DEFAULTS = {
    "status": 0, "status_count": 0, "status_methods": [],
    "drop_after": -1, "drop_count": 0,
    "stall_seconds": 0, "trickle_seconds": 0,
    "hold_heads": False, "head_delay": 0, "put_delay": 0,
    "counting": False, "digest_fail": 0, "clock": "",
}


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.knobs = dict(KNOB_DEFAULTS)
        self.release = threading.Condition(self.lock)
        self.log_lock = threading.Lock()
        self.log_lines = []
        self.connections = 0
        with open(args.secret_file, "rb") as f:
            self.secret = f.read().rstrip(b"\r\n")

    def apply(self, knobs):
        with self.lock:
            if knobs.get("reset"):
                self.knobs = dict(KNOB_DEFAULTS)
            for k, v in knobs.items():
                if k == "flip":
                    path = object_path(self.args.root, v["bucket"], v["key"])
                    with open(path, "r+b") as f:
                        f.seek(int(v.get("offset", 0)))
                        b = f.read(1)
                        f.seek(int(v.get("offset", 0)))
                        f.write(bytes([b[0] ^ 0xFF]))
                elif k in KNOB_DEFAULTS:
                    self.knobs[k] = v
            if knobs.get("status") and "status_count" not in knobs:
                self.knobs["status_count"] = 1
            if knobs.get("drop_after", -1) >= 0 and "drop_count" not in knobs:
                self.knobs["drop_count"] = 1
            self.release.notify_all()

    def take_status(self, method):
        with self.lock:
            k = self.knobs
            if k["status"] and k["status_count"] > 0 and (not k["status_methods"] or method in k["status_methods"]):
                k["status_count"] -= 1
                return int(k["status"])
        return 0

    def take_drop(self):
        with self.lock:
            if self.knobs["drop_after"] >= 0 and self.knobs["drop_count"] > 0:
                self.knobs["drop_count"] -= 1
                return int(self.knobs["drop_after"])
        return -1

    def take_digest_fail(self):
        with self.lock:
            if self.knobs["digest_fail"] > 0:
                self.knobs["digest_fail"] -= 1
                return True
        return False

    def knob(self, name):
        with self.lock:
            return self.knobs[name]

    def wait_heads(self, path):
        with self.lock:
            if self.knobs["hold_heads"] and self.args.log:
                # Beside the log: the HEADs that began to wait, one line each.
                with open(self.args.log + ".waiting", "a") as f:
                    f.write(path + "\n")
            while self.knobs["hold_heads"]:
                self.release.wait(0.1)

    def now(self):
        clock = self.knob("clock")
        if clock:
            return email.utils.parsedate_to_datetime(clock).timestamp()
        return time.time()

    def next_connection(self):
        with self.log_lock:
            self.connections += 1
            return self.connections

    def record(self, entry):
        line = json.dumps(entry, sort_keys=True)
        with self.log_lock:
            self.log_lines.append(line)
            if self.args.log:
                with open(self.args.log, "a") as f:
                    f.write(line + "\n")


def object_path(root, bucket, key):
    return os.path.join(root, bucket, urllib.parse.quote(key, safe=""))


def error_xml(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            '<RequestId>0000</RequestId></Error>\n' % (code, message)).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeObjectStore"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        # Without TCP_NODELAY a small answer written after other small
        # packets (a new TLS connection's session tickets) waits for the
        # client's delayed ACK, about 40 ms.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().setup()
        self.connection_number = self.state.next_connection()

    @property
    def state(self):
        return self.server.state

    # --- answering -------------------------------------------------------
    def answer(self, status, body=b"", headers=None, send_body=True):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("x-oss-request-id", "0000")
        self.end_headers()
        if send_body and body:
            self.wfile.write(body)

    def fail(self, status, code, message):
        body = error_xml(code, message)
        self.answer(status, body, {"Content-Type": "application/xml"}, self.command != "HEAD")

    # --- request parts ---------------------------------------------------
    def route(self):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        for endpoint in self.server.endpoints:
            suffix = "." + endpoint.lower()
            if host.endswith(suffix) and len(host) > len(suffix):
                return host[: -len(suffix)]
        return None

    def read_body(self, md5, drop_at=-1):
        """Reads Content-Length bytes; keeps them unless counting. Returns
        (bytes or None, length, complete)."""
        length = int(self.headers.get("Content-Length") or 0)
        counting = self.state.knob("counting")
        kept = [] if not counting else None
        got = 0
        while got < length:
            want = min(1 << 20, length - got)
            if drop_at >= 0:
                want = min(want, max(0, drop_at - got))
                if want == 0:
                    return None, got, False
            chunk = self.rfile.read(want)
            if not chunk:
                return None, got, False
            md5.update(chunk)
            if kept is not None:
                kept.append(chunk)
            got += len(chunk)
        return (b"".join(kept) if kept is not None else None), got, True

    def check_signature(self, bucket, resource):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("OSS ") or ":" not in auth:
            return 403, "AccessDenied", "no signature"
        key_id, _, signature = auth[4:].partition(":")
        if key_id != self.server.args.key_id:
            return 403, "InvalidAccessKeyId", "unknown key id"
        date = self.headers.get("Date") or ""
        try:
            when = email.utils.parsedate_to_datetime(date).timestamp()
        except (TypeError, ValueError):
            return 403, "AccessDenied", "bad date"
        if abs(when - self.state.now()) > 15 * 60:
            return 403, "RequestTimeTooSkewed", "date too far from now"
        oss_headers = sorted((k.lower(), v.strip()) for k, v in self.headers.items()
                             if k.lower().startswith("x-oss-"))
        canonical = "".join("%s:%s\n" % kv for kv in oss_headers)
        to_sign = "%s\n%s\n%s\n%s\n%s%s" % (self.command, self.headers.get("Content-MD5") or "",
                                          self.headers.get("Content-Type") or "", date,
                                          canonical, resource)
        expected = base64.b64encode(hmac.new(self.state.secret, to_sign.encode(),
                                             hashlib.sha1).digest()).decode()
        if not hmac.compare_digest(expected, signature):
            return 403, "SignatureDoesNotMatch", "signature mismatch"
        return 0, "", ""

    # --- control ---------------------------------------------------------
    def control(self):
        if self.command == "POST" and self.path == "/__fake/control":
            length = int(self.headers.get("Content-Length") or 0)
            try:
                self.state.apply(json.loads(self.rfile.read(length) or b"{}"))
            except (ValueError, KeyError, OSError) as e:
                return self.answer(400, str(e).encode())
            return self.answer(200, b"OK\n")
        if self.command == "GET" and self.path == "/__fake/log":
            with self.state.log_lock:
                body = "".join(l + "\n" for l in self.state.log_lines).encode()
            return self.answer(200, body, {"Content-Type": "application/x-ndjson"})
        return self.answer(404, b"")

    # --- the interface ---------------------------------------------------
    def handle_any(self):
        if self.path.startswith("/__fake/"):
            return self.control()
        md5 = hashlib.md5()
        entry = {"method": self.command, "host": self.headers.get("Host") or "",
                 "path": self.path, "headers": {k: v for k, v in self.headers.items()},
                 "connection": self.connection_number}
        body, length, complete, stored_md5 = None, 0, True, ""
        try:
            if self.command == "HEAD":
                self.state.wait_heads(self.path)
                delay = float(self.state.knob("head_delay") or 0)
                if delay:
                    time.sleep(delay)
            drop = self.state.take_drop() if self.command == "PUT" else -1
            if self.command == "PUT":
                body, length, complete = self.read_body(md5, drop)
                stored_md5 = base64.b64encode(md5.digest()).decode()
            entry["body_length"] = length
            entry["body_md5"] = stored_md5 if self.command == "PUT" else ""
            self.state.record(entry)
            if not complete:
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            self.serve(body, length, stored_md5)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def serve(self, body, length, body_md5):
        bucket = self.route()
        if bucket is None:
            return self.fail(404, "NoSuchBucket", "no such bucket host")
        parsed = urllib.parse.urlsplit(self.path)
        key = urllib.parse.unquote(parsed.path[1:])
        resource = "/%s/%s" % (bucket, key)
        status, code, message = self.check_signature(bucket, resource)
        if status:
            return self.fail(status, code, message)
        forced = self.state.take_status(self.command)
        if forced:
            return self.fail(forced, "InjectedFault", "status set by a knob")
        if self.command == "GET" and key == "":
            return self.list_bucket(bucket, parsed.query)
        if not key:
            return self.fail(400, "InvalidObjectName", "empty key")
        path = object_path(self.server.args.root, bucket, key)
        if self.command == "PUT":
            given = self.headers.get("Content-MD5")
            if given is not None and (given != body_md5 or self.state.take_digest_fail()):
                return self.fail(400, "InvalidDigest", "Content-MD5 does not match the body")
            delay = float(self.state.knob("put_delay") or 0)
            if delay:
                time.sleep(delay)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            tmp = path + ".part"
            with open(tmp, "wb") as f:
                if body is not None:
                    f.write(body)
                else:
                    f.truncate(length)  # counting mode: the size only
            os.replace(tmp, path)
            return self.answer(200, b"", {"ETag": '"%s"' % base64.b64decode(body_md5).hex().upper()})
        if self.command == "DELETE":
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
            return self.answer(204)
        if not os.path.isfile(path):
            return self.fail(404, "NoSuchKey", "no such key")
        st = os.stat(path)
        headers = {"Content-Type": "application/octet-stream",
                   "Last-Modified": email.utils.formatdate(st.st_mtime, usegmt=True)}
        if self.command == "HEAD":
            self.send_response(200)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(st.st_size))
            self.end_headers()
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        drop = self.state.take_drop()
        if drop >= 0:
            self.wfile.write(data[:drop])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        stall = float(self.state.knob("stall_seconds") or 0)
        if stall:
            with self.state.lock:
                self.state.knobs["stall_seconds"] = 0
            half = min(1024, len(data) // 2)
            self.wfile.write(data[:half])
            self.wfile.flush()
            time.sleep(stall)
            self.wfile.write(data[half:])
            return
        trickle = float(self.state.knob("trickle_seconds") or 0)
        if trickle:
            pieces = 30
            step = max(1, (len(data) + pieces - 1) // pieces)
            for i in range(0, len(data), step):
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
                time.sleep(trickle / pieces)
            return
        self.wfile.write(data)

    def list_bucket(self, bucket, query):
        folder = os.path.join(self.server.args.root, bucket)
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        params = urllib.parse.parse_qs(query)
        limit = int(params.get("max-keys", ["100"])[0])
        parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult><Name>%s</Name>'
                 '<Prefix></Prefix><Marker></Marker><MaxKeys>%d</MaxKeys><Delimiter></Delimiter>'
                 '<IsTruncated>%s</IsTruncated>' % (bucket, limit,
                                                    "true" if len(names) > limit else "false")]
        for name in names[:limit]:
            if name.endswith(".part"):
                continue
            st = os.stat(os.path.join(folder, name))
            key = urllib.parse.unquote(name)
            key = key.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            parts.append("<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>\"0\"</ETag>"
                         "<Type>Normal</Type><Size>%d</Size><StorageClass>Standard</StorageClass>"
                         "</Contents>" % (key, time.strftime("%Y-%m-%dT%H:%M:%S.000Z",
                                                            time.gmtime(st.st_mtime)), st.st_size))
        parts.append("</ListBucketResult>\n")
        self.answer(200, "".join(parts).encode(), {"Content-Type": "application/xml"})

    do_GET = do_PUT = do_HEAD = do_DELETE = do_POST = handle_any


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--endpoint", action="append", required=True)
    ap.add_argument("--key-id", required=True)
    ap.add_argument("--secret-file", required=True)
    ap.add_argument("--log", default="")
    ap.add_argument("--cert", default="")
    ap.add_argument("--key", default="")
    ap.add_argument("--knobs", default="")
    ap.add_argument("--stdin-control", action="store_true",
                    help="read knob lines from stdin; stop when it closes")
    args = ap.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.args = args
    server.endpoints = args.endpoint
    server.state = State(args)
    if args.knobs:
        server.state.apply(json.loads(args.knobs))
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    os.makedirs(args.root, exist_ok=True)
    print("PORT %d" % server.server_address[1], flush=True)

    def control_lines():
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                server.state.apply(json.loads(line))
                print("OK", flush=True)
            except (ValueError, KeyError, OSError) as e:
                print("ERROR %s" % e, flush=True)
        server.shutdown()  # stdin closed: the test is over

    if args.stdin_control:
        threading.Thread(target=control_lines, daemon=True).start()
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    main()
