"""Hostile DICOM files and a raw C-STORE client for the limit tests.

  hostile.py make DIR          writes into DIR:
      deep_undefined.dcm   a CT image whose Content Sequence nests 10,000
                           levels deep, undefined lengths
      deep_defined.dcm     the same with defined lengths
      deep_un.dcm          10,000 levels inside a defined-length UN element
                           (a sender passes it on without parsing it; sent
                           as implicit VR it is a sequence again)
      throws.dcm           a CT image with a directory record whose record
                           type is longer than a CS value may be: DCMTK
                           throws std::out_of_range while reading it (the
                           pre-scan refuses it first)
      throws_un.dcm        the record inside a UN element (as above)
      odd422.dcm           uncompressed YBR_FULL_422, 3 rows x 5 columns
      frames_in_seq.dcm    a one-frame 256 x 256 image with Number of Frames
                           4000 inside a sequence
      good/ct1..3.dcm      a good three-slice CT series
  hostile.py store PORT FILE [implicit]
                           sends the file's data set over C-STORE from a
                           raw socket (no parsing on the way) and prints
                           "status XXXX" (hex), or "no answer"
  hostile.py echo PORT deep_undefined|deep_defined
                           sends a C-ECHO request whose command set holds a
                           sequence nested 10,000 levels deep (undefined or
                           defined lengths) in fragments of the peer's
                           maximum PDU, and prints how the association
                           ended: "abort", "closed" or the PDU type
"""
import os
import socket
import struct
import sys

CT = "1.2.840.10008.5.1.4.1.1.2"
US = "1.2.840.10008.5.1.4.1.1.6.1"
EXPLICIT = "1.2.840.10008.1.2.1"
IMPLICIT = "1.2.840.10008.1.2"
LONG_VR = (b"OB", b"OW", b"OF", b"SQ", b"UN", b"UT", b"UC", b"UR", b"OD", b"OL", b"OV", b"SV", b"UV")


def pad(value, vr=b"CS"):
    if isinstance(value, str):
        value = value.encode("latin1")
    if len(value) % 2:
        value += b"\0" if vr in (b"UI", b"OB", b"UN") else b" "
    return value


def el(g, e, vr, value):
    vr = vr.encode() if isinstance(vr, str) else vr
    value = pad(value, vr)
    if vr in LONG_VR:
        return struct.pack("<HH2sHI", g, e, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", g, e, vr, len(value)) + value


def iel(g, e, value):
    """An implicit VR element."""
    value = pad(value)
    return struct.pack("<HHI", g, e, len(value)) + value


def meta(sop_class, sop_instance, syntax=EXPLICIT):
    body = (el(2, 1, "OB", b"\0\1") + el(2, 2, "UI", sop_class) + el(2, 3, "UI", sop_instance) +
            el(2, 0x10, "UI", syntax) + el(2, 0x12, "UI", "1.2.826.0.1.3680043.2.1125.25"))
    return b"\0" * 128 + b"DICM" + el(2, 0, "UL", struct.pack("<I", len(body))) + body


def image(uid, sop_class=CT, rows=8, columns=8, extra=b"", name="Hostile^Test", series="1"):
    """A small data set (explicit VR LE); extra is one more element, put in
    tag order."""
    root = "1.2.826.0.1.3680043.2.1125.25."
    elements = [el(8, 0x16, "UI", sop_class), el(8, 0x18, "UI", root + uid), el(8, 0x60, "CS", "CT"),
                el(0x10, 0x10, "PN", name), el(0x10, 0x20, "LO", "HOSTILE"),
                el(0x20, 0x0D, "UI", root + "1"), el(0x20, 0x0E, "UI", root + "2." + series),
                el(0x20, 0x13, "IS", uid.split(".")[-1]),
                el(0x28, 2, "US", struct.pack("<H", 1)), el(0x28, 4, "CS", "MONOCHROME2"),
                el(0x28, 0x10, "US", struct.pack("<H", rows)), el(0x28, 0x11, "US", struct.pack("<H", columns)),
                el(0x28, 0x100, "US", struct.pack("<H", 16)), el(0x28, 0x101, "US", struct.pack("<H", 12)),
                el(0x28, 0x102, "US", struct.pack("<H", 11)), el(0x28, 0x103, "US", struct.pack("<H", 0)),
                el(0x7FE0, 0x10, "OW", bytes(range(256)) * (rows * columns * 2 // 256) +
                   bytes(rows * columns * 2 % 256))]
    if extra:
        elements.append(extra)
    elements.sort(key=lambda b: struct.unpack("<HH", b[:4]))
    return b"".join(elements)


def nested_undefined(depth, explicit=True):
    head = (struct.pack("<HH2sHI", 0x40, 0xA730, b"SQ", 0, 0xFFFFFFFF) if explicit
            else struct.pack("<HHI", 0x40, 0xA730, 0xFFFFFFFF))
    item = struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF)
    tail = struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    return (head + item) * depth + tail * depth


def nested_defined(depth, explicit=True):
    inner = b""
    for _ in range(depth):
        item = struct.pack("<HHI", 0xFFFE, 0xE000, len(inner)) + inner
        if explicit:
            inner = struct.pack("<HH2sHI", 0x40, 0xA730, b"SQ", 0, len(item)) + item
        else:
            inner = struct.pack("<HHI", 0x40, 0xA730, len(item)) + item
    return inner


def as_un(g, e, implicit_value):
    return struct.pack("<HH2sHI", g, e, b"UN", 0, len(implicit_value)) + implicit_value


def directory_records(explicit=True):
    record_type = "X" * 33
    if explicit:
        item = (el(4, 0x1400, "UL", struct.pack("<I", 0)) + el(4, 0x1410, "US", struct.pack("<H", 0xFFFF)) +
                el(4, 0x1420, "UL", struct.pack("<I", 0)) + el(4, 0x1430, "CS", record_type))
        body = struct.pack("<HHI", 0xFFFE, 0xE000, len(item)) + item
        return struct.pack("<HH2sHI", 4, 0x1220, b"SQ", 0, len(body)) + body
    item = (iel(4, 0x1400, struct.pack("<I", 0)) + iel(4, 0x1410, struct.pack("<H", 0xFFFF)) +
            iel(4, 0x1420, struct.pack("<I", 0)) + iel(4, 0x1430, record_type))
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(item)) + item


def file_of(uid, dataset, sop_class=CT):
    return meta(sop_class, "1.2.826.0.1.3680043.2.1125.25." + uid) + dataset


def make(folder):
    os.makedirs(os.path.join(folder, "good"), exist_ok=True)
    depth = 10000
    files = {
        "deep_undefined.dcm": file_of("10.1", image("10.1", extra=nested_undefined(depth))),
        "deep_defined.dcm": file_of("10.2", image("10.2", extra=nested_defined(depth))),
        "deep_un.dcm": file_of("10.3", image("10.3", extra=as_un(0x40, 0xA730, nested_defined(depth, False)[8:]))),
        "throws.dcm": file_of("10.4", image("10.4", extra=directory_records())),
        "throws_un.dcm": file_of("10.5", image("10.5", extra=as_un(4, 0x1220, directory_records(False)))),
    }
    # 4:2:2: two luma samples and one pair of chroma samples per pair of
    # pixels, 2 bytes a pixel; 15 pixels give 30 bytes.
    root = "1.2.826.0.1.3680043.2.1125.25."
    ybr = (el(8, 0x16, "UI", US) + el(8, 0x18, "UI", root + "10.6") + el(8, 0x60, "CS", "US") +
           el(0x10, 0x10, "PN", "Hostile^Ybr") + el(0x10, 0x20, "LO", "HOSTILE") +
           el(0x20, 0x0D, "UI", root + "1") + el(0x20, 0x0E, "UI", root + "2.6") + el(0x20, 0x13, "IS", "1") +
           el(0x28, 2, "US", struct.pack("<H", 3)) + el(0x28, 4, "CS", "YBR_FULL_422") +
           el(0x28, 6, "US", struct.pack("<H", 0)) +
           el(0x28, 0x10, "US", struct.pack("<H", 3)) + el(0x28, 0x11, "US", struct.pack("<H", 5)) +
           el(0x28, 0x100, "US", struct.pack("<H", 8)) + el(0x28, 0x101, "US", struct.pack("<H", 8)) +
           el(0x28, 0x102, "US", struct.pack("<H", 7)) + el(0x28, 0x103, "US", struct.pack("<H", 0)) +
           el(0x7FE0, 0x10, "OB", bytes(range(100, 130))))
    files["odd422.dcm"] = meta(US, root + "10.6") + ybr
    # Number of Frames 4000 inside a Referenced Image Sequence item.
    frames_item = el(8, 0x1150, "UI", CT) + el(8, 0x1155, "UI", root + "99") + el(0x28, 8, "IS", "4000")
    frames_seq = struct.pack("<HH2sHI", 8, 0x1140, b"SQ", 0, len(frames_item) + 8) + \
        struct.pack("<HHI", 0xFFFE, 0xE000, len(frames_item)) + frames_item
    files["frames_in_seq.dcm"] = file_of("10.7", image("10.7", rows=256, columns=256, extra=frames_seq))
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    for k in (1, 2, 3):
        uid = "20.%d" % k
        with open(os.path.join(folder, "good", "ct%d.dcm" % k), "wb") as f:
            f.write(file_of(uid, image(uid, name="Good^Series", series="20")))


# ---- raw C-STORE client ----

def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_pdu(sock):
    head = recv_exact(sock, 6)
    return head[0], recv_exact(sock, struct.unpack(">I", head[2:6])[0])


def split_file(data):
    """(sop class, sop instance, syntax, data set bytes) of a Part-10 file."""
    pos = 132
    values = {}
    while pos + 8 <= len(data) and struct.unpack("<H", data[pos:pos + 2])[0] == 2:
        element = struct.unpack("<H", data[pos + 2:pos + 4])[0]
        vr = data[pos + 4:pos + 6]
        if vr in LONG_VR:
            length = struct.unpack("<I", data[pos + 8:pos + 12])[0]
            pos += 12
        else:
            length = struct.unpack("<H", data[pos + 6:pos + 8])[0]
            pos += 8
        values[element] = data[pos:pos + length].rstrip(b"\0 ").decode("latin1")
        pos += length
    return values[2], values[3], values[0x10], data[pos:]


def to_implicit(dataset):
    """Re-encodes a flat explicit VR data set (the top level only) as
    implicit VR; element values, a UN one included, are kept as they are."""
    out = b""
    pos = 0
    while pos + 8 <= len(dataset):
        g, e = struct.unpack("<HH", dataset[pos:pos + 4])
        vr = dataset[pos + 4:pos + 6]
        if vr in LONG_VR:
            length = struct.unpack("<I", dataset[pos + 8:pos + 12])[0]
            pos += 12
        else:
            length = struct.unpack("<H", dataset[pos + 6:pos + 8])[0]
            pos += 8
        if length == 0xFFFFFFFF:
            raise ValueError("undefined lengths are not re-encoded")
        out += struct.pack("<HHI", g, e, length) + dataset[pos:pos + length]
        pos += length
    return out


def command_set(sop_class, sop_instance):
    def c(e, value):
        return struct.pack("<HHI", 0, e, len(value)) + value
    body = (c(2, pad(sop_class.encode(), b"UI")) + c(0x100, struct.pack("<H", 1)) + c(0x110, struct.pack("<H", 1)) +
            c(0x700, struct.pack("<H", 0)) + c(0x800, struct.pack("<H", 0)) +
            c(0x1000, pad(sop_instance.encode(), b"UI")))
    return c(0, struct.pack("<I", len(body))) + body


def associate(port, abstract, syntax, calling):
    """An association with one presentation context: (socket, the
    A-ASSOCIATE-AC's body), or (None, None) after printing "association
    rejected"."""
    app = item(0x10, b"1.2.840.10008.3.1.1.1")
    ctx = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, abstract.encode()) + item(0x40, syntax.encode()))
    user = item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.826.0.1.3680043.2.1125.25"))
    body = struct.pack(">HH", 1, 0) + b"ANY-SCP".ljust(16) + calling.ljust(16) + bytes(32) + app + ctx + user
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    sock.sendall(struct.pack(">BBI", 1, 0, len(body)) + body)
    kind, payload = read_pdu(sock)
    if kind != 2:
        print("association rejected")
        return None, None
    return sock, payload


def store(port, path, implicit=False):
    data = open(path, "rb").read()
    sop_class, sop_instance, syntax, dataset = split_file(data)
    if implicit:
        dataset = to_implicit(dataset)
        syntax = IMPLICIT
    sock, payload = associate(port, sop_class, syntax, b"RAWSTORE")
    if sock is None:
        return 1
    max_pdu = 16384
    pos = 68
    while pos + 4 <= len(payload):
        t, _, length = struct.unpack(">BBH", payload[pos:pos + 4])
        if t == 0x21 and payload[pos + 6] != 0:
            print("context refused")
            return 1
        if t == 0x50:
            sub = pos + 4
            while sub + 4 <= pos + 4 + length:
                st, _, sl = struct.unpack(">BBH", payload[sub:sub + 4])
                if st == 0x51:
                    max_pdu = struct.unpack(">I", payload[sub + 4:sub + 8])[0] or 1 << 20
                sub += 4 + sl
        pos += 4 + length
    chunk = max(max_pdu - 12, 256)

    def pdv(control, fragment):
        value = bytes([1, control]) + fragment
        return struct.pack(">BBI", 4, 0, len(value) + 4) + struct.pack(">I", len(value)) + value

    sock.sendall(pdv(3, command_set(sop_class, sop_instance)))
    for start in range(0, max(len(dataset), 1), chunk):
        last = start + chunk >= len(dataset)
        sock.sendall(pdv(2 if last else 0, dataset[start:start + chunk]))
    try:
        while True:
            kind, payload = read_pdu(sock)
            if kind != 4:
                print("no answer (pdu %d)" % kind)
                return 1
            command = payload[6:]
            pos = 0
            while pos + 8 <= len(command):
                g, e, length = struct.unpack("<HHI", command[pos:pos + 8])
                if g == 0 and e == 0x900:
                    print("status %04X" % struct.unpack("<H", command[pos + 8:pos + 10])[0])
                    sock.sendall(struct.pack(">BBI", 5, 0, 4) + bytes(4))
                    try:
                        read_pdu(sock)
                    except (EOFError, OSError):
                        pass
                    return 0
                pos += 8 + length
    except (EOFError, OSError, socket.timeout):
        print("no answer")
        return 1


def deep_echo(port, kind):
    verification = "1.2.840.10008.1.1"
    nested = nested_undefined(10000, False) if kind == "deep_undefined" else nested_defined(10000, False)

    def c(e, value):
        return struct.pack("<HHI", 0, e, len(value)) + value
    body = (c(2, pad(verification.encode(), b"UI")) + c(0x100, struct.pack("<H", 0x30)) +
            c(0x110, struct.pack("<H", 1)) + c(0x800, struct.pack("<H", 0x101)) + nested)
    command = c(0, struct.pack("<I", len(body))) + body
    sock, _ = associate(port, verification, IMPLICIT, b"RAWECHO")
    if sock is None:
        return 1
    chunk = 16372
    try:
        for start in range(0, len(command), chunk):
            last = start + chunk >= len(command)
            value = bytes([1, 3 if last else 1]) + command[start:start + chunk]
            sock.sendall(struct.pack(">BBI", 4, 0, len(value) + 4) + struct.pack(">I", len(value)) + value)
        kind, payload = read_pdu(sock)
    except (EOFError, OSError):
        print("closed")
        return 0
    print("abort" if kind == 7 else "pdu %d" % kind)
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "store":
        sys.exit(store(int(sys.argv[2]), sys.argv[3], len(sys.argv) > 4 and sys.argv[4] == "implicit"))
    elif sys.argv[1] == "echo":
        sys.exit(deep_echo(int(sys.argv[2]), sys.argv[3]))
