"""Raw DICOM peers for the fault tests.

  holder.py hold PORT N        opens N associations (Verification), prints
                               "ac" or "rj" per association, then holds them
                               until its input closes
  holder.py silent PORT        accepts TCP connections and never answers
  holder.py noise PORT N       N connections that send random bytes
"""
import os
import socket
import struct
import sys
import time


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def associate_rq():
    app = item(0x10, b"1.2.840.10008.3.1.1.1")
    ctx = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, b"1.2.840.10008.1.1") + item(0x40, b"1.2.840.10008.1.2"))
    user = item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4"))
    body = struct.pack(">HH", 1, 0) + b"ANY-SCP".ljust(16) + b"HOLDER".ljust(16) + bytes(32) + app + ctx + user
    return struct.pack(">BBI", 1, 0, len(body)) + body


def hold(port, count):
    conns = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(associate_rq())
        kind = s.recv(1)
        print("ac" if kind == b"\x02" else "rj", flush=True)
        conns.append(s)
    sys.stdin.read()


def silent(port):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(8)
    held = []
    deadline = time.time() + 60
    srv.settimeout(1)
    while time.time() < deadline:
        try:
            held.append(srv.accept()[0])
        except socket.timeout:
            pass


def noise(port, count):
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        data = os.urandom(64 + i * 7)
        if i % 2:
            data = b"\x01\x00\x00\x00\x00\x10" + data  # an A-ASSOCIATE-RQ header, then garbage
        try:
            s.sendall(data)
        except OSError:
            pass
        s.close()


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "hold":
        hold(port, int(sys.argv[3]))
    elif mode == "silent":
        silent(port)
    else:
        noise(port, int(sys.argv[3]))
