"""A peer that opens COUNT associations (Verification), releases each
properly (A-RELEASE-RQ, waits for the A-RELEASE-RP) and then keeps every TCP
connection open for SECONDS without sending anything.

  released_peer.py ADDRESS PORT COUNT SECONDS
Prints "released N" once all are released, then "open N" at the end: how
many of the connections the service has not closed by then.
"""
import socket
import struct
import sys
import time


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def recv_pdu(sock):
    head = b""
    while len(head) < 6:
        chunk = sock.recv(6 - len(head))
        if not chunk:
            raise EOFError
        head += chunk
    length = struct.unpack(">I", head[2:6])[0]
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            raise EOFError
        body += chunk
    return head[0], body


def main():
    address, port, count, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    ctx = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, b"1.2.840.10008.1.1") + item(0x40, b"1.2.840.10008.1.2"))
    user = item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4"))
    body = (struct.pack(">HH", 1, 0) + b"ZANTIVEX".ljust(16) + b"HOLDER".ljust(16) + bytes(32) +
            item(0x10, b"1.2.840.10008.3.1.1.1") + ctx + user)
    socks = []
    for _ in range(count):
        s = socket.socket()
        s.settimeout(10)
        s.bind((address, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(struct.pack(">BBI", 1, 0, len(body)) + body)
        if recv_pdu(s)[0] != 2:
            print("not accepted", flush=True)
            return 1
        s.sendall(struct.pack(">BBI", 5, 0, 4) + bytes(4))
        if recv_pdu(s)[0] != 6:
            print("no release answer", flush=True)
            return 1
        socks.append(s)
    print("released", len(socks), flush=True)
    time.sleep(seconds)
    still = 0
    for s in socks:
        s.setblocking(False)
        try:
            if s.recv(1) != b"":
                still += 1
        except BlockingIOError:
            still += 1
        except OSError:
            pass
    print("open", still, flush=True)
    return 0


sys.exit(main())
