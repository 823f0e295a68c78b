#!/usr/bin/env python3
"""UDP peer of the discovery tests.

listen ADDR PORT SECONDS OUT   write one line per datagram: length, whether it
                               is the Base64 text + NUL + zeros, decoded text
send SRC DST PORT KIND TEXT    KIND json (Base64 of TEXT), raw (TEXT as bytes),
                               empty (a zero-length datagram)
flood SRC DST PORT COUNT SECONDS  pings with distinct appids
"""
import base64
import json
import socket
import sys
import time


def sock(src, port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((src, port))
    return s


def main():
    mode = sys.argv[1]
    if mode == "listen":
        addr, port, seconds, out = sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
        s = sock(addr, port)
        s.settimeout(0.05)
        end = time.time() + seconds
        with open(out, "w") as f:
            print("listening", file=f, flush=True)
            while time.time() < end:
                try:
                    data, frm = s.recvfrom(4096)
                except socket.timeout:
                    continue
                text = data.split(b"\0", 1)[0]
                padded = len(data) > len(text) and set(data[len(text):]) == {0}
                try:
                    decoded = base64.b64decode(text, validate=True).decode()
                except Exception:
                    decoded = "?"
                print(len(data), "padded" if padded else "bare", frm[0], decoded, file=f, flush=True)
    elif mode == "send":
        src, dst, port, kind, text = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6]
        s = sock(src)
        if kind == "json":
            payload = base64.b64encode(text.encode())
        elif kind == "raw":
            payload = text.encode()
        else:
            payload = b""
        s.sendto(payload, (dst, port))
    elif mode == "flood":
        src, dst, port, count, seconds = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
        s = sock(src)
        start = time.time()
        for i in range(count):
            msg = {"ip": src, "port": "104", "name": "flood", "command": "response", "device": "2",
                   "appid": "flood%d" % i, "msg": "dicom_node_recognize"}
            s.sendto(base64.b64encode(json.dumps(msg, separators=(",", ":")).encode()), (dst, port))
            delay = start + seconds * (i + 1) / count - time.time()
            if delay > 0:
                time.sleep(delay)


if __name__ == "__main__":
    main()
