#!/usr/bin/python3
"""Hostile providers for scanbridge's clients: raw DICOM servers on
127.0.0.1 that serve one association and answer with a data set nested too
deeply for a recursive parser. Each logs what it saw on standard output.

  hostile_scp.py find PORT SYNTAX DEPTH [command]
                                          a worklist provider accepting the
                                          query in SYNTAX (implicit or
                                          explicit); it answers with one
                                          pending response whose identifier
                                          holds a patient ID and a sequence
                                          nested DEPTH levels (none for 0),
                                          then a final success. With
                                          "command" the pending response's
                                          command set holds the sequence
  hostile_scp.py print PORT MODE DEPTH    a print provider. MODE answer: the
                                          film session's N-CREATE response
                                          carries a sequence nested DEPTH
                                          levels. MODE event: before it
                                          answers the N-CREATE it sends an
                                          N-EVENT-REPORT whose data set is
                                          nested DEPTH levels, logs the
                                          answer's status, then refuses the
                                          film session (0213). MODE config:
                                          a printer-configuration provider
                                          whose N-GET response carries the
                                          nested data set. MODE command: the
                                          N-CREATE response's command set
                                          holds the sequence
  hostile_scp.py store PORT DEPTH         a storage provider accepting the
                                          first proposed context (implicit
                                          VR); its C-STORE response's command
                                          set holds a sequence nested DEPTH
                                          levels
"""
import socket
import struct
import sys

from hostile import el, ex, item, nested_explicit, nested_implicit, recv_pdu

IMPLICIT = "1.2.840.10008.1.2"
EXPLICIT = "1.2.840.10008.1.2.1"
WORKLIST = "1.2.840.10008.5.1.4.31"
PRINT_META = "1.2.840.10008.5.1.1.9"
FILM_SESSION = "1.2.840.10008.5.1.1.1"
PRINTER = "1.2.840.10008.5.1.1.16"
PRINTER_INSTANCE = "1.2.840.10008.5.1.1.17"
PRINTER_CONFIG = "1.2.840.10008.5.1.1.16.376"
NO_DATA_SET = 0x0101
# Command elements of VR US (the rest read here are UIDs).
US_FIELDS = {0x0100, 0x0110, 0x0120, 0x0700, 0x0800, 0x0900, 0x1002, 0x1008}


def sub_items(data, at):
    while at + 4 <= len(data):
        kind, _, length = struct.unpack(">BBH", data[at:at + 4])
        yield kind, data[at + 4:at + 4 + length]
        at += 4 + length


def accept(rq, abstract, syntax):
    """The A-ASSOCIATE-AC for the request: the context of `abstract` is
    accepted when it proposes `syntax`, every other one refused. With no
    `abstract` the first context's abstract syntax is taken."""
    contexts = b""
    if abstract is None:
        first = next(value for kind, value in sub_items(rq, 68) if kind == 0x20)
        abstract = next(v for k, v in sub_items(first, 4) if k == 0x30).rstrip(b"\0").decode()
    for kind, value in sub_items(rq, 68):
        if kind != 0x20:
            continue
        offered = {k: v.rstrip(b"\0").decode() for k, v in sub_items(value, 4) if k == 0x30}
        syntaxes = [v.rstrip(b"\0").decode() for k, v in sub_items(value, 4) if k == 0x40]
        ok = offered.get(0x30) == abstract and syntax in syntaxes
        result = 0 if ok else (4 if offered.get(0x30) == abstract else 3)
        contexts += item(0x21, bytes([value[0], 0, result, 0]) +
                         item(0x40, (syntax if ok else syntaxes[0]).encode()))
    body = (struct.pack(">HH", 1, 0) + rq[4:36] + bytes(32) +
            item(0x10, b"1.2.840.10008.3.1.1.1") + contexts +
            item(0x50, item(0x51, struct.pack(">I", 16384)) +
                 item(0x52, b"1.2.826.0.1.3680043.2.1125.25")))
    return struct.pack(">BBI", 2, 0, len(body)) + body


def pdvs(payload):
    at = 0
    while at + 4 <= len(payload):
        length = struct.unpack(">I", payload[at:at + 4])[0]
        yield payload[at + 4], payload[at + 5], payload[at + 6:at + 4 + length]
        at += 4 + length


class Peer:
    def __init__(self, port, abstract, syntax):
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", int(port)))
        server.listen(1)
        self.s, _ = server.accept()
        server.close()
        self.s.settimeout(60)
        self.explicit = syntax == EXPLICIT
        kind, rq = recv_pdu(self.s)
        if kind != 1:
            raise SystemExit(f"no association request (PDU type {kind})")
        self.s.sendall(accept(rq, abstract, syntax))
        self.pending = []  # PDVs read but not yet used

    def next_pdv(self):
        while not self.pending:
            kind, payload = recv_pdu(self.s)
            if kind == 5:
                self.s.sendall(struct.pack(">BBI", 6, 0, 4) + bytes(4))
                raise EOFError("released")
            if kind != 4:
                raise EOFError(f"PDU type {kind}")
            self.pending = list(pdvs(payload))
        return self.pending.pop(0)

    def read_message(self):
        """(context, command fields, data set bytes or None)."""
        command = b""
        while True:
            cid, control, data = self.next_pdv()
            command += data
            if control & 2:
                break
        fields = {}
        at = 0
        while at + 8 <= len(command):
            _, e, n = struct.unpack("<HHI", command[at:at + 8])
            value = command[at + 8:at + 8 + n]
            if e in US_FIELDS and n == 2:
                fields[e] = struct.unpack("<H", value)[0]
            elif e != 0:
                fields[e] = value.rstrip(b"\0 ").decode(errors="replace")
            at += 8 + n
        data_set = None
        if fields.get(0x0800) != NO_DATA_SET:
            data_set = b""
            while True:
                _, control, data = self.next_pdv()
                data_set += data
                if control & 2:
                    break
        return cid, fields, data_set

    def send(self, cid, fields, data_set=None, command_tail=b""):
        """One message: the command (implicit VR, group length first, then
        `command_tail`), then the data set, both in 16,000-byte fragments."""
        body = b""
        for e in sorted(fields):
            v = fields[e]
            value = struct.pack("<H", v) if isinstance(v, int) else v.encode()
            body += el(0, e, value, b"\0")
        body += command_tail
        command = el(0, 0, struct.pack("<I", len(body))) + body
        for at in range(0, len(command), 16000):
            last = at + 16000 >= len(command)
            self.s.sendall(pdata(cid, 3 if last else 1, command[at:at + 16000]))
        if data_set is not None:
            for at in range(0, len(data_set), 16000):
                last = at + 16000 >= len(data_set)
                self.s.sendall(pdata(cid, 2 if last else 0, data_set[at:at + 16000]))

    def wait_end(self):
        try:
            while True:
                self.next_pdv()
        except EOFError as e:
            print(f"end: {e}", flush=True)
        except OSError as e:
            print(f"end: {type(e).__name__}", flush=True)

    def element(self, g, e, vr, value):
        return ex(g, e, vr, value) if self.explicit else el(g, e, value)

    def nested(self, depth):
        if depth == 0:
            return b""
        return nested_explicit(depth) if self.explicit else nested_implicit(depth)


def pdata(cid, control, fragment):
    pdv = struct.pack(">I", len(fragment) + 2) + bytes([cid, control]) + fragment
    return struct.pack(">BBI", 4, 0, len(pdv)) + pdv


def find(port, syntax, depth, where="identifier"):
    peer = Peer(port, WORKLIST, EXPLICIT if syntax == "explicit" else IMPLICIT)
    cid, rq, _ = peer.read_message()
    print(f"query: command 0x{rq.get(0x0100, 0):04X}", flush=True)
    answer = {0x0002: WORKLIST, 0x0100: 0x8020, 0x0120: rq.get(0x0110, 0)}
    identifier = (peer.element(0x0010, 0x0010, b"PN", b"HOSTILE^DEEP") +
                  peer.element(0x0010, 0x0020, b"LO", b"PIDRAW"))
    if where == "command":
        peer.send(cid, {**answer, 0x0800: 0, 0x0900: 0xFF00}, identifier,
                  nested_implicit(int(depth)))
    else:
        peer.send(cid, {**answer, 0x0800: 0, 0x0900: 0xFF00}, identifier + peer.nested(int(depth)))
    peer.send(cid, {**answer, 0x0800: NO_DATA_SET, 0x0900: 0x0000})
    print("answered", flush=True)
    peer.wait_end()


def print_(port, mode, depth):
    peer = Peer(port, PRINTER_CONFIG if mode == "config" else PRINT_META, IMPLICIT)
    cid, rq, _ = peer.read_message()
    print(f"request: command 0x{rq.get(0x0100, 0):04X}", flush=True)
    nested = peer.nested(int(depth))
    if mode == "config":
        answer = {0x0002: PRINTER_CONFIG, 0x0100: 0x8110, 0x0120: rq.get(0x0110, 0),
                  0x1000: rq.get(0x1001, "1.2.3"), 0x0800: 0, 0x0900: 0x0000}
        peer.send(cid, answer, nested + el(0x2000, 0x001E, b""))
        print("answered", flush=True)
        peer.wait_end()
        return
    answer = {0x0002: FILM_SESSION, 0x0100: 0x8140, 0x0120: rq.get(0x0110, 0),
              0x1000: rq.get(0x1000, "1.2.3")}
    if mode == "answer":
        peer.send(cid, {**answer, 0x0800: 0, 0x0900: 0x0000}, nested + el(0x2000, 0x0010, b"1"))
        print("answered", flush=True)
    elif mode == "command":
        peer.send(cid, {**answer, 0x0800: 0, 0x0900: 0x0000}, el(0x2000, 0x0010, b"1"), nested)
        print("answered", flush=True)
    else:
        event = {0x0002: PRINTER, 0x0100: 0x0100, 0x0110: 1, 0x0800: 0,
                 0x1000: PRINTER_INSTANCE, 0x1002: 2}
        peer.send(cid, event, nested + el(0x2110, 0x0010, b"WARNING"))
        _, reply, _ = peer.read_message()
        print(f"event answered: command 0x{reply.get(0x0100, 0):04X} "
              f"status=0x{reply.get(0x0900, 0xFFFF):04X}", flush=True)
        peer.send(cid, {**answer, 0x0800: NO_DATA_SET, 0x0900: 0x0213})
        print("refused the film session", flush=True)
    peer.wait_end()


def store(port, depth):
    peer = Peer(port, None, IMPLICIT)
    cid, rq, data_set = peer.read_message()
    print(f"request: command 0x{rq.get(0x0100, 0):04X}, {len(data_set or b'')} bytes", flush=True)
    answer = {0x0002: rq.get(0x0002, ""), 0x0100: 0x8001, 0x0120: rq.get(0x0110, 0),
              0x0800: NO_DATA_SET, 0x0900: 0x0000, 0x1000: rq.get(0x1000, "")}
    peer.send(cid, answer, None, nested_implicit(int(depth)))
    print("answered", flush=True)
    peer.wait_end()


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "find":
        find(*sys.argv[2:6])
    elif what == "print":
        print_(*sys.argv[2:5])
    elif what == "store":
        store(*sys.argv[2:4])
    else:
        sys.exit(2)
