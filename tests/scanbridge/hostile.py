#!/usr/bin/python3
"""Hostile peers and data sets for scanbridge's storage service.

  hostile.py make DIR                     writes the data sets (raw implicit
                                          VR little endian .bin and Part-10
                                          .dcm files) into DIR
  hostile.py store PORT CALLED FILE.bin   one C-STORE of FILE.bin's bytes from
                                          a raw socket; prints "status=0xNNNN"
  hostile.py deepcmd PORT CALLED DEPTH    a C-ECHO command carrying a sequence
                                          nested DEPTH levels; prints the PDU
                                          type of the answer ("answer=7" is
                                          an abort)
  hostile.py silent PORT COUNT SECONDS    opens COUNT connections to 127.0.0.1
                                          that never speak, prints "open",
                                          waits, prints how many the service
                                          closed
"""
import socket
import struct
import sys
import time

MR = b"1.2.840.10008.5.1.4.1.1.4"
IMPLICIT = b"1.2.840.10008.1.2"
EXPLICIT = b"1.2.840.10008.1.2.1"


def even(v, pad=b" "):
    return v + pad if len(v) % 2 else v


def el(g, e, v, pad=b" "):
    v = even(v, pad)
    return struct.pack("<HHI", g, e, len(v)) + v


def ex(g, e, vr, v, pad=b" "):
    v = even(v, pad)
    if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT"):
        return struct.pack("<HH2sHI", g, e, vr, 0, len(v)) + v
    return struct.pack("<HH2sH", g, e, vr, len(v)) + v


def image_head(uid, implicit=True):
    f = el if implicit else (lambda g, e, v, pad=b" ": ex(g, e, {0x0016: b"UI", 0x0018: b"UI",
                                                                  0x0060: b"CS"}[e], v, pad))
    return (f(0x0008, 0x0016, MR, b"\0") + f(0x0008, 0x0018, uid, b"\0") +
            f(0x0008, 0x0060, b"MR"))


def nested_implicit(depth):
    """(0040,A730) nested `depth` levels, undefined lengths (implicit VR)."""
    open_ = struct.pack("<HHI", 0x0040, 0xA730, 0xFFFFFFFF) + struct.pack("<HHI", 0xFFFE, 0xE000,
                                                                          0xFFFFFFFF)
    close = struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    return open_ * depth + el(0x0008, 0x0100, b"CODE") + close * depth


def nested_explicit(depth):
    open_ = struct.pack("<HH2sHI", 0x0040, 0xA730, b"SQ", 0, 0xFFFFFFFF) + struct.pack(
        "<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF)
    close = struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    return open_ * depth + ex(0x0008, 0x0100, b"SH", b"CODE") + close * depth


def pixels_implicit(photometric, samples, rows, cols, data):
    return (el(0x0028, 0x0002, struct.pack("<H", samples)) + el(0x0028, 0x0004, photometric) +
            el(0x0028, 0x0010, struct.pack("<H", rows)) + el(0x0028, 0x0011, struct.pack("<H", cols)) +
            el(0x0028, 0x0100, struct.pack("<H", 8)) + el(0x0028, 0x0101, struct.pack("<H", 8)) +
            el(0x0028, 0x0102, struct.pack("<H", 7)) + el(0x0028, 0x0103, struct.pack("<H", 0)) +
            el(0x7FE0, 0x0010, data, b"\0"))


def pixels_explicit(photometric, samples, rows, cols, data):
    return (ex(0x0028, 0x0002, b"US", struct.pack("<H", samples)) +
            ex(0x0028, 0x0004, b"CS", photometric) +
            ex(0x0028, 0x0010, b"US", struct.pack("<H", rows)) +
            ex(0x0028, 0x0011, b"US", struct.pack("<H", cols)) +
            ex(0x0028, 0x0100, b"US", struct.pack("<H", 8)) +
            ex(0x0028, 0x0101, b"US", struct.pack("<H", 8)) +
            ex(0x0028, 0x0102, b"US", struct.pack("<H", 7)) +
            ex(0x0028, 0x0103, b"US", struct.pack("<H", 0)) +
            ex(0x7FE0, 0x0010, b"OB", data, b"\0"))


def part10(uid, body, syntax=EXPLICIT):
    meta = (ex(0x0002, 0x0001, b"OB", b"\0\1") + ex(0x0002, 0x0002, b"UI", MR, b"\0") +
            ex(0x0002, 0x0003, b"UI", uid, b"\0") + ex(0x0002, 0x0010, b"UI", syntax, b"\0") +
            ex(0x0002, 0x0012, b"UI", b"1.2.3.4", b"\0"))
    meta = ex(0x0002, 0x0000, b"UL", struct.pack("<I", len(meta))) + meta
    return b"\0" * 128 + b"DICM" + meta + body


def make(folder):
    # Raw data sets for the socket client (implicit VR little endian, tags in
    # ascending order).
    def save(name, data):
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)

    # A directory record whose type holds one value of 40 characters: the
    # toolkit's length check of the value throws std::out_of_range.
    record = el(0x0004, 0x1430, b"A" * 40)
    records = el(0x0004, 0x1220, struct.pack("<HHI", 0xFFFE, 0xE000, len(record)) + record)
    save("deep.bin", image_head(b"1.2.3.9.1") + nested_implicit(10000))
    save("throw.bin", records + image_head(b"1.2.3.9.2"))
    ycc = pixels_implicit(b"YBR_FULL_422", 3, 5, 5, bytes(range(50)))
    save("ycc422.bin", image_head(b"1.2.3.9.3") + ycc)
    # Part-10 files for storescu. Its own reader must get through them: the
    # directory record type is written as LO, which the toolkit reads without
    # the check, and sends on as bytes that the receiver reads as CS.
    lo_record = ex(0x0004, 0x1430, b"LO", b"A" * 40)
    lo_records = struct.pack("<HH2sHI", 0x0004, 0x1220, b"SQ", 0, 0xFFFFFFFF) + struct.pack(
        "<HHI", 0xFFFE, 0xE000, len(lo_record)) + lo_record + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    save("deep.dcm", part10(b"1.2.3.9.1", image_head(b"1.2.3.9.1", False) + nested_explicit(10000)))
    save("throw.dcm", part10(b"1.2.3.9.2", lo_records + image_head(b"1.2.3.9.2", False)))
    save("ycc422.dcm", part10(b"1.2.3.9.3", image_head(b"1.2.3.9.3", False) +
                              pixels_explicit(b"YBR_FULL_422", 3, 5, 5, bytes(range(50)))))


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed")
        data += chunk
    return data


def recv_pdu(s):
    head = recv_exact(s, 6)
    return head[0], recv_exact(s, struct.unpack(">I", head[2:6])[0])


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def associate(port, called, abstract):
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=60)
    pc = struct.pack(">BBBB", 1, 0, 0, 0) + item(0x30, abstract) + item(0x40, IMPLICIT)
    body = (struct.pack(">HH", 1, 0) + called.encode().ljust(16) + b"RAWPEER".ljust(16) +
            b"\0" * 32 + item(0x10, b"1.2.840.10008.3.1.1.1") + item(0x20, pc) +
            item(0x50, item(0x51, struct.pack(">I", 16384))))
    s.sendall(struct.pack(">BBI", 1, 0, len(body)) + body)
    return s, recv_pdu(s)[0]


def store(port, called, path):
    with open(path, "rb") as f:
        dataset = f.read()
    s, kind = associate(port, called, MR)
    if kind != 2:
        print(f"association refused (PDU type {kind})")
        return 1
    uid = b"1.2.3.9.99"
    cmd = (el(0, 0x0002, MR, b"\0") + el(0, 0x0100, struct.pack("<H", 1)) +
           el(0, 0x0110, struct.pack("<H", 7)) + el(0, 0x0700, struct.pack("<H", 0)) +
           el(0, 0x0800, struct.pack("<H", 0)) + el(0, 0x1000, uid, b"\0"))
    cmd = el(0, 0x0000, struct.pack("<I", len(cmd))) + cmd

    def pdv(header, chunk):
        return struct.pack(">IB", len(chunk) + 2, 1) + bytes([header]) + chunk

    def pdata(payload):
        return struct.pack(">BBI", 4, 0, len(payload)) + payload

    s.sendall(pdata(pdv(0x03, cmd)))
    step = 16000
    for at in range(0, max(len(dataset), 1), step):
        last = at + step >= len(dataset)
        s.sendall(pdata(pdv(0x02 if last else 0x00, dataset[at:at + step])))
    kind, payload = recv_pdu(s)
    if kind != 4:
        print(f"no response (PDU type {kind})")
        return 1
    command = payload[6:]
    status = None
    at = 0
    while at + 8 <= len(command):
        g, e, n = struct.unpack("<HHI", command[at:at + 8])
        if (g, e) == (0, 0x0900):
            status = struct.unpack("<H", command[at + 8:at + 10])[0]
        at += 8 + n
    print(f"status=0x{status:04X}" if status is not None else "status=none")
    s.sendall(struct.pack(">BBI", 5, 0, 4) + b"\0" * 4)
    try:
        recv_pdu(s)
    except (EOFError, OSError):
        pass
    s.close()
    return 0


def deepcmd(port, called, depth):
    s, kind = associate(port, called, b"1.2.840.10008.1.1")
    if kind != 2:
        print(f"association refused (PDU type {kind})")
        return 1
    cmd = (el(0, 0x0002, b"1.2.840.10008.1.1", b"\0") + el(0, 0x0100, struct.pack("<H", 0x30)) +
           el(0, 0x0110, struct.pack("<H", 7)) + el(0, 0x0800, struct.pack("<H", 0x0101)))
    # The nest in group 0000, after the command's own elements.
    cmd += nested_implicit(int(depth)).replace(b"\x40\x00\x30\xa7", b"\x00\x00\x30\xa7")
    step = 16000
    try:
        for at in range(0, len(cmd), step):
            chunk = cmd[at:at + step]
            header = 0x03 if at + step >= len(cmd) else 0x01
            pdv = struct.pack(">IB", len(chunk) + 2, 1) + bytes([header]) + chunk
            s.sendall(struct.pack(">BBI", 4, 0, len(pdv)) + pdv)
        print(f"answer={recv_pdu(s)[0]}")
    except (EOFError, OSError):
        print("answer=closed")
    s.close()
    return 0


def silent(port, count, seconds):
    socks = [socket.create_connection(("127.0.0.1", int(port)), timeout=5)
             for _ in range(int(count))]
    print("open", flush=True)
    deadline = time.monotonic() + float(seconds)
    for s in socks:
        s.settimeout(max(0.1, deadline - time.monotonic()))
    closed = 0
    for s in socks:
        try:
            s.settimeout(max(0.1, deadline - time.monotonic()))
            if s.recv(1) == b"":
                closed += 1
        except socket.timeout:
            pass
        except OSError:
            closed += 1
    print(f"closed={closed}", flush=True)
    for s in socks:
        s.close()
    return 0


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2])
        sys.exit(0)
    if cmd == "store":
        sys.exit(store(*sys.argv[2:5]))
    if cmd == "deepcmd":
        sys.exit(deepcmd(*sys.argv[2:5]))
    if cmd == "silent":
        sys.exit(silent(*sys.argv[2:5]))
    sys.exit(2)
