#!/usr/bin/python3
"""Loopback stub of the maker's web services, for tests.

Every request is logged as one JSON line (method, path, query, body length,
the body's Base64 decoding and the flat JSON fields parsed from it). Bodies
are the Base64 of a flat JSON text; answers are, as a rule, the Base64 of a
flat JSON text whose "Status" is "0".

Usage: webservice_stub.py --root DIR [--log FILE] [--knobs JSON] [--stdin-control]
                          [--cert PEM --key PEM]
Listens on 127.0.0.1 on a port the OS picks and prints "PORT <n>" first;
with --cert and --key it speaks https only.

Endpoints: /lg/lg.php (login against the user table), /lg/rg.php
(register; "Status" "2" unless "code" is the one /lg/sdvr.php last sent to
that "mail"), /lg/cg.php, /lg/sd.php, /lg/sdvr.php (answers a new "code"
per request, remembered per address),
/lg/rlc.php, /cloudlink/sync.php (keeps each user's reported series and
echoes "serieslist" and "flowlist", returns "spaceinfo"), /cloudlink/update.php,
/ud/cv2.php ("app_latest_version"), /ud/u.php (the manifest of the
current resource set, naming /ud/version.manifest, /ud/project.manifest and
/ud/assets/...), /st/gi.php (the Base64 of the upload address: the stub's own
/st/upload.php at the host the request named, https under TLS),
/st/upload.php, the pages /en/privacypolicy.html,
/ads/newversionPC.html and /l.php, and the package /pkg/orvexa-setup.bin.

Knobs (JSON object; from --knobs, a stdin line, or POST /__stub/control):
  users               {"mail": {"password": .., "userid": ..}} added to the user table
  latest_version      the version /ud/cv2.php names (default "1.2"; null: the key is left out)
  stat_url            the address /st/gi.php names in place of the stub's own
  pages               {"<path>": "<html>"}: an HTML page served at the path
  faults              {"<path>": {"kind": K, "value": V}} until reset, kinds:
                      http_status (answer status V), status (a "Status" of V),
                      no_status (no "Status" key), garbage (not Base64),
                      plain (the flat JSON text unencoded), short (a body cut
                      short of its Content-Length), drop (connection closed
                      without an answer), delay (V seconds, then the answer),
                      fields (the keys of the object V replace the answer's)
  current_version     the version of the manifest /ud/u.php answers (default "1.2.0")
  update_set          {"version": V, "assets": {"<path>": "<text>"}}: the newer resource
                      set that /ud/version.manifest and /ud/project.manifest describe
                      and /ud/assets/<path> serves (none: both name current_version)
  update_fault        {"kind": K, "asset": P, "value": V} on the served set, kinds:
                      wrong_hash (the manifest's SHA-256 of P is wrong), wrong_size
                      (its size is one more), short (P's body is cut short of its
                      Content-Length), unsafe_path (an asset named V is added),
                      garbage_manifest (/ud/u.php answers a text that is not JSON),
                      http_package (the set's packageUrl is plain http)
  space, flow         {"userid": KiB}: the user's allowances that sync answers
                      start from; a space set here shrinks by each reported use
                      (without it space starts at 0 and adds the reported value)
  reset               true: clears faults and update_fault (users and series stay)
GET /__stub/log answers the log.
"""
import argparse
import base64
import binascii
import hashlib
import json
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAIR = re.compile(r'"([^"]*)":"?([^",}]*)"?')


def parse_flat(text):
    """Fields of a flat JSON text, its escapes read as JSON reads them, or
    None. A text that is not JSON is read as flat pairs without escapes."""
    if not text.startswith("{") or not text.endswith("}"):
        return None
    try:
        fields = json.loads(text)
    except ValueError:
        return dict(PAIR.findall(text))
    if not isinstance(fields, dict):
        return None
    return {k: v if isinstance(v, str) else json.dumps(v) for k, v in fields.items()}


def flat(fields):
    return "{" + ",".join('"%s":"%s"' % (k, v) for k, v in fields.items()) + "}"


def b64(text):
    return base64.b64encode(text.encode()).decode()


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.users = {}  # mail -> {"password", "userid"}
        self.series = {}  # userid -> [series record parts]
        self.space = {}  # userid -> KiB
        self.allowance = set()  # users whose space came from the "space" knob
        self.flow = {}  # userid -> KiB (the "flow" knob; 1048576 otherwise)
        self.faults = {}
        self.latest_version = "1.2"
        self.stat_url = ""
        self.current_version = "1.2.0"
        self.update_set = None
        self.update_fault = {}
        self.next_id = 1000
        self.log_lines = []
        self.codes = {}  # mail -> the last code /lg/sdvr.php sent to it
        self.code_counter = 246810
        self.pages = {}  # path -> HTML text served at it (the "pages" knob)

    def apply(self, knobs):
        with self.lock:
            if knobs.get("reset"):
                self.faults = {}
                self.update_fault = {}
            if "current_version" in knobs:
                self.current_version = str(knobs["current_version"])
            if "update_set" in knobs:
                self.update_set = knobs["update_set"]
            if "update_fault" in knobs:
                self.update_fault = dict(knobs["update_fault"] or {})
            self.users.update(knobs.get("users", {}))
            self.faults.update(knobs.get("faults", {}))
            if "latest_version" in knobs:
                value = knobs["latest_version"]
                self.latest_version = None if value is None else str(value)
            if "stat_url" in knobs:
                self.stat_url = str(knobs["stat_url"])
            self.pages.update({str(k): str(v) for k, v in knobs.get("pages", {}).items()})
            for userid, value in knobs.get("space", {}).items():
                self.space[str(userid)] = int(value)
                self.allowance.add(str(userid))
            for userid, value in knobs.get("flow", {}).items():
                self.flow[str(userid)] = int(value)

    def record(self, entry):
        line = json.dumps(entry, sort_keys=True)
        with self.lock:
            self.log_lines.append(line)
        if self.args.log:
            with open(self.args.log, "a") as f:
                f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "WebServiceStub"

    def log_message(self, fmt, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def send(self, status, body, content_type="text/plain; charset=utf-8", length=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def base_url(self):
        scheme = "https" if self.server.tls else "http"
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_address[1]
        return "%s://%s" % (scheme, host)

    # --- endpoints: each returns (fields dict) for a Base64 JSON answer, or
    # (bytes, content type) for anything else ---------------------------------
    def login(self, f):
        with self.state.lock:
            user = self.state.users.get(f.get("mail", ""))
        if user and user.get("password") == f.get("password"):
            return {"Status": "0", "userid": user["userid"], "email": f.get("mail", "")}
        return {"Status": "1"}

    def send_code(self, f):
        mail = f.get("mail", "")
        with self.state.lock:
            self.state.code_counter += 1
            code = str(self.state.code_counter)
            self.state.codes[mail] = code
        return {"Status": "0", "code": code}

    def register(self, f):
        mail = f.get("mail", "")
        with self.state.lock:
            # Only with the code last sent to that address.
            if not mail or f.get("code") is None or self.state.codes.get(mail) != f.get("code"):
                return {"Status": "2"}
            if mail in self.state.users:
                return {"Status": "1"}
            self.state.next_id += 1
            self.state.users[mail] = {"password": f.get("password", ""), "userid": str(self.state.next_id)}
        return {"Status": "0"}

    def sync(self, text):
        userid, _, change = text.partition(",")
        fields = (change.split(",") + [""] * 6)[:6]
        with self.state.lock:
            if fields[3]:
                self.state.series.setdefault(userid, []).append(fields[3])
            try:
                delta = int(fields[1] or 0)
            except ValueError:
                delta = 0
            if userid in self.state.allowance:
                # An allowance set by the knob shrinks by the reported use.
                self.state.space[userid] = max(0, self.state.space[userid] - delta)
            else:
                self.state.space[userid] = self.state.space.get(userid, 0) + delta
            spaceinfo = "#".join(self.state.series.get(userid, []))
            space = self.state.space[userid]
            flow = self.state.flow.get(userid, 1048576)
        return {"Status": "0", "userid": userid, "flow": str(flow),
                "time": time.strftime("%Y-%m-%d %H:%M:%S"), "flowinfo": "",
                "serieslist": fields[4], "flowlist": fields[5], "spaceinfo": spaceinfo,
                "space": str(space)}

    def manifest(self, path):
        """The current set's manifest (/ud/u.php), the newer set's version file
        or its manifest, in the assets manager's JSON format."""
        base = self.base_url()
        with self.state.lock:
            current = self.state.current_version
            update = self.state.update_set
            fault = dict(self.state.update_fault)
        kind = fault.get("kind", "")
        if path == "/ud/u.php":
            if kind == "garbage_manifest":
                return (b"{\"version\": \"1.2.0\", garbage", "application/json")
            body = {"version": current, "packageUrl": base + "/ud/assets/",
                    "remoteManifestUrl": base + "/ud/project.manifest",
                    "remoteVersionUrl": base + "/ud/version.manifest", "assets": {}}
            return (json.dumps(body).encode(), "application/json")
        version = update.get("version", "1.2.1") if update else current
        if path == "/ud/version.manifest":
            return (json.dumps({"version": version}).encode(), "application/json")
        package = base + "/ud/assets/"
        if kind == "http_package":
            package = "http://" + package.split("://", 1)[1]
        assets = {}
        for name, text in (update or {}).get("assets", {}).items():
            data = text.encode()
            entry = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
            if fault.get("asset") == name and kind == "wrong_hash":
                entry["sha256"] = hashlib.sha256(data + b"x").hexdigest()
            if fault.get("asset") == name and kind == "wrong_size":
                entry["size"] = len(data) + 1
            assets[name] = entry
        if kind == "unsafe_path":
            assets[str(fault.get("value", "../x"))] = {"size": 1, "sha256": hashlib.sha256(b"x").hexdigest()}
        body = {"version": version, "packageUrl": package, "remoteManifestUrl": base + "/ud/project.manifest",
                "remoteVersionUrl": base + "/ud/version.manifest", "assets": assets}
        return (json.dumps(body).encode(), "application/json")

    def route(self, path, text, fields):
        f = fields or {}
        if path == "/lg/lg.php":
            return self.login(f)
        if path == "/lg/rg.php":
            return self.register(f)
        if path in ("/lg/cg.php", "/lg/sd.php", "/lg/rlc.php", "/st/upload.php"):
            return {"Status": "0"}
        if path == "/lg/sdvr.php":
            return self.send_code(f)
        with self.state.lock:
            page = self.state.pages.get(path)
        if page is not None:
            return (page.encode(), "text/html; charset=utf-8")
        if path == "/cloudlink/sync.php":
            return self.sync(text)
        if path == "/cloudlink/update.php":
            userid = f.get("userid", "")
            with self.state.lock:
                space = self.state.space.get(userid, 0)
            return {"Status": "0", "userid": userid, "space": f.get("space", str(space))}
        if path == "/ud/cv2.php":
            with self.state.lock:
                if self.state.latest_version is None:
                    return {"Status": "0"}
                return {"Status": "0", "app_latest_version": self.state.latest_version}
        if path in ("/ud/u.php", "/ud/version.manifest", "/ud/project.manifest"):
            return self.manifest(path)
        if path.startswith("/ud/assets/"):
            name = urllib.parse.unquote(path[len("/ud/assets/"):])
            with self.state.lock:
                assets = (self.state.update_set or {}).get("assets", {})
            if name in assets:
                return (assets[name].encode(), "application/octet-stream")
            return (("asset %s\n" % name).encode(), "application/octet-stream")
        if path == "/st/gi.php":
            with self.state.lock:
                address = self.state.stat_url or self.base_url() + "/st/upload.php"
            return (b64(address).encode(), "text/plain")
        if path in ("/en/privacypolicy.html", "/ads/newversionPC.html", "/l.php"):
            return (("<html><body>%s</body></html>\n" % path).encode(), "text/html; charset=utf-8")
        if path == "/pkg/orvexa-setup.bin":
            return (bytes(range(256)) * 16, "application/octet-stream")
        return None

    def handle_any(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if path.startswith("/__stub/"):
            if path == "/__stub/control" and self.command == "POST":
                self.state.apply(json.loads(raw or b"{}"))
                return self.send(200, b"OK\n")
            if path == "/__stub/log":
                with self.state.lock:
                    body = "".join(l + "\n" for l in self.state.log_lines).encode()
                return self.send(200, body, "application/x-ndjson")
            return self.send(404, b"")
        try:
            text = base64.b64decode(raw, validate=True).decode("utf-8", "replace")
        except (binascii.Error, ValueError):
            text = None
        fields = parse_flat(text) if text is not None else None
        self.state.record({"method": self.command, "path": path, "query": parsed.query,
                           "content_type": self.headers.get("Content-Type") or "",
                           "body_length": len(raw), "decoded": text, "fields": fields})
        with self.state.lock:
            fault = dict(self.state.faults.get(path, {}))
        kind = fault.get("kind", "")
        if kind == "delay":
            time.sleep(float(fault.get("value", 1)))
        if kind == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if kind == "http_status":
            return self.send(int(fault.get("value", 500)), b"error\n")
        answer = self.route(path, text or "", fields)
        if answer is None:
            return self.send(404, b"not found\n")
        if isinstance(answer, tuple):
            body, content_type = answer
        else:
            if kind == "status":
                answer["Status"] = str(fault.get("value", "1"))
            elif kind == "no_status":
                answer.pop("Status", None)
            elif kind == "fields":
                answer.update(fault.get("value", {}))
            text_answer = flat(answer)
            if kind == "plain":
                body = text_answer.encode()
            elif kind == "garbage":
                body = b"%%not-base64!!"
            else:
                body = b64(text_answer).encode()
            content_type = "text/plain; charset=utf-8"
        with self.state.lock:
            update_fault = dict(self.state.update_fault)
        if (update_fault.get("kind") == "short" and path.startswith("/ud/assets/")
                and urllib.parse.unquote(path[len("/ud/assets/"):]) == update_fault.get("asset")):
            kind = "short"
        if kind == "short":
            self.send(200, body[: len(body) // 2], content_type, length=len(body))
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send(200, body, content_type)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default="")
    ap.add_argument("--log", default="")
    ap.add_argument("--knobs", default="")
    ap.add_argument("--stdin-control", action="store_true")
    ap.add_argument("--cert", default="")
    ap.add_argument("--key", default="")
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.state = State(args)
    server.tls = bool(args.cert)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    if args.knobs:
        server.state.apply(json.loads(args.knobs))
    print("PORT %d" % server.server_address[1], flush=True)

    def control_lines():
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                server.state.apply(json.loads(line))
                print("OK", flush=True)
            except (ValueError, KeyError) as e:
                print("ERROR %s" % e, flush=True)
        server.shutdown()

    if args.stdin_control:
        threading.Thread(target=control_lines, daemon=True).start()
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    main()
