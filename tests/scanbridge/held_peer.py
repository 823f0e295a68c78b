"""Peers that send an association request and then stay connected without
closing: a malformed request, a well-formed one proposing no presentation
context, or well-formed ones past the per-address association limit.

  held_peer.py PORT KIND COUNT SECONDS
      KIND: short (a 16-byte request), nocontext, busy (4 associations held
      open idle first, then COUNT more).
      Prints "closed N of COUNT" after SECONDS: how many of the COUNT
      connections the service has closed by then.
"""
import socket
import struct
import sys
import time


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def request(contexts):
    user = item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4"))
    body = (struct.pack(">HH", 1, 0) + b"myaet".ljust(16) + b"HELD".ljust(16) + bytes(32) +
            item(0x10, b"1.2.840.10008.3.1.1.1") + contexts + user)
    return struct.pack(">BBI", 1, 0, len(body)) + body


ECHO = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, b"1.2.840.10008.1.1") + item(0x40, b"1.2.840.10008.1.2"))


def main():
    port, kind, count, seconds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    held = []
    if kind == "busy":
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(request(ECHO))
            s.recv(6)
            held.append(s)
    data = {"short": struct.pack(">BBI", 1, 0, 10) + bytes(10), "nocontext": request(b""),
            "busy": request(ECHO)}[kind]
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(data)
        socks.append(s)
        time.sleep(0.01)
    print("opened", len(socks), flush=True)
    time.sleep(seconds)
    closed = 0
    for s in socks:
        s.setblocking(False)
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    closed += 1
                    break
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    print("closed %d of %d" % (closed, count), flush=True)


main()
