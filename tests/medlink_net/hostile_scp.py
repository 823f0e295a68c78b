"""Raw C-FIND and C-GET SCPs for the client limit tests. Each serves one
association on 127.0.0.1 and answers with the data sets its command line
names, built with hostile.py's helpers and sent as they are (no parsing on
the way).

  hostile_scp.py find PORT KIND[,KIND...]
      answers the C-FIND with one pending response per KIND whose
      identifier is that data set, then a final success
  hostile_scp.py get PORT KIND[,KIND...]
      answers the C-GET with one C-STORE sub-operation per KIND (an 8 x 8
      CT image holding that data set), each after the answer to the one
      before, then a final C-GET response counting the answers
  KIND: good, deep (sequences nested 10,000 levels, undefined lengths) or
  throws (a directory record whose record type has 33 characters, which
  makes DCMTK throw); for find also deepcommand (a good identifier, its
  response's command set holding a sequence nested 10,000 levels deep);
  for get also warned (a good image that the final response counts as a
  warning when it was stored, as a PACS does that changed it on the way)
  stream (either service, alone): a pending answer with a good identifier,
  or a C-STORE sub-operation of a good image without pending C-GET
  responses, every 0.2 s for 20 s, whatever comes back (a C-CANCEL
  included), then a final response

Prints "listening", "store KIND status XXXX" (hex) for each sub-operation
answered, "cancel" for a C-CANCEL, and how the association ended:
"release", "abort" or "closed"; a stream prints "streamed N" and
"stream cut" when the other side went before the 20 s.
"""
import socket
import struct
import sys
import threading
import time

import hostile as h

ROOT = "1.2.826.0.1.3680043.2.1125.25."
STUDY_ROOT_GET = "1.2.840.10008.5.1.4.1.2.2.3"


def sub_items(data, pos, end):
    while pos + 4 <= end:
        kind, _, length = struct.unpack(">BBH", data[pos:pos + 4])
        yield kind, data[pos + 4:pos + 4 + length]
        pos += 4 + length


def accept(request):
    """The A-ASSOCIATE-AC for a request: every context accepted, explicit VR
    little endian where proposed, each proposed role granted as asked."""
    contexts = {}
    roles = []
    for kind, value in sub_items(request, 68, len(request)):
        if kind == 0x20:
            parts = list(sub_items(value, 4, len(value)))
            abstract = [v.rstrip(b"\0").decode() for k, v in parts if k == 0x30][0]
            syntaxes = [v.rstrip(b"\0").decode() for k, v in parts if k == 0x40]
            contexts[value[0]] = (abstract, h.EXPLICIT if h.EXPLICIT in syntaxes else syntaxes[0])
        elif kind == 0x50:
            roles += [v for k, v in sub_items(value, 0, len(value)) if k == 0x54]
    body = struct.pack(">HH", 1, 0) + request[4:36] + bytes(32) + h.item(0x10, b"1.2.840.10008.3.1.1.1")
    for cid, (_, syntax) in contexts.items():
        body += h.item(0x21, bytes([cid, 0, 0, 0]) + h.item(0x40, syntax.encode()))
    user = h.item(0x51, struct.pack(">I", 16384)) + h.item(0x52, b"1.2.826.0.1.3680043.2.1125.25")
    for role in roles:
        n = struct.unpack(">H", role[:2])[0]
        user += h.item(0x54, role[:2 + n] + role[2 + n:4 + n])
    body += h.item(0x50, user)
    return struct.pack(">BBI", 2, 0, len(body)) + body, contexts


def pdv(cid, control, fragment):
    value = bytes([cid, control]) + fragment
    return struct.pack(">BBI", 4, 0, len(value) + 4) + struct.pack(">I", len(value)) + value


def send_message(sock, cid, command, dataset=b""):
    for start in range(0, len(command), 16000):
        sock.sendall(pdv(cid, 3 if start + 16000 >= len(command) else 1, command[start:start + 16000]))
    for start in range(0, len(dataset), 16000):
        sock.sendall(pdv(cid, 2 if start + 16000 >= len(dataset) else 0, dataset[start:start + 16000]))


def command(fields):
    """A command set (implicit VR) of (element, bytes) pairs."""
    body = b"".join(struct.pack("<HHI", 0, e, len(v)) + v for e, v in fields)
    return struct.pack("<HHI", 0, 0, 4) + struct.pack("<I", len(body)) + body


def us(value):
    return struct.pack("<H", value)


def uid(text):
    return h.pad(text.encode(), b"UI")


def read_command(sock):
    """The next message's command fields {element: bytes} and the
    presentation context, its data set skipped; None at a release (answered),
    an abort or the connection's end (printed)."""
    fields, cid, data = {}, None, b""
    done_command = done_data = False
    while True:
        try:
            kind, payload = h.read_pdu(sock)
        except (EOFError, OSError):
            print("closed", flush=True)
            return None, None
        if kind == 5:
            print("release", flush=True)
            sock.sendall(struct.pack(">BBI", 6, 0, 4) + bytes(4))
            return None, None
        if kind != 4:
            print("abort" if kind == 7 else "pdu %d" % kind, flush=True)
            return None, None
        pos = 0
        while pos + 4 <= len(payload):
            length = struct.unpack(">I", payload[pos:pos + 4])[0]
            value = payload[pos + 4:pos + 4 + length]
            pos += 4 + length
            cid, control = value[0], value[1]
            if control & 1:
                data += value[2:]
                done_command = bool(control & 2)
            elif control & 2:
                done_data = True
        if done_command:
            q = 0
            while q + 8 <= len(data):
                _, e, length = struct.unpack("<HHI", data[q:q + 8])
                fields[e] = data[q + 8:q + 8 + length]
                q += 8 + length
            has_data = struct.unpack("<H", fields.get(0x800, us(0x101)))[0] != 0x101
            if not has_data or done_data:
                return fields, cid


def identifier(kind, explicit):
    if explicit:
        keys = [h.el(8, 0x52, "CS", "STUDY"), h.el(0x10, 0x10, "PN", "Hostile^Find"), h.el(0x10, 0x20, "LO", "HOSTILE"),
                h.el(0x20, 0x0D, "UI", ROOT + "1")]
    else:
        keys = [h.iel(8, 0x52, "STUDY"), h.iel(0x10, 0x10, "Hostile^Find"), h.iel(0x10, 0x20, "HOSTILE"),
                h.iel(0x20, 0x0D, uid(ROOT + "1"))]
    if kind == "deep":
        keys.append(h.nested_undefined(10000, explicit))
    elif kind == "throws":
        if explicit:
            keys.append(h.directory_records())
        else:
            items = h.directory_records(False)
            keys.append(struct.pack("<HHI", 4, 0x1220, len(items)) + items)
    keys.sort(key=lambda b: struct.unpack("<HH", b[:4]))
    return b"".join(keys)


def image(kind, number):
    extra = {"good": b"", "warned": b"", "deep": h.nested_undefined(10000), "throws": h.directory_records()}[kind]
    return ROOT + "30.%d" % number, h.image("30.%d" % number, extra=extra, name="Hostile^Get", series="30")


def print_cancels(sock):
    """Reads messages to the association's end, printing "cancel" for each
    C-CANCEL."""
    while True:
        fields, _ = read_command(sock)
        if fields is None:
            return
        if struct.unpack("<H", fields[0x100])[0] == 0x0FFF:
            print("cancel", flush=True)


def stream(sock, send_one, send_final):
    """Sends a message every 0.2 s for 20 s, reading what comes back on a
    thread of its own (a C-CANCEL is printed and changes nothing)."""
    threading.Thread(target=print_cancels, args=(sock,), daemon=True).start()
    sent, end = 0, time.time() + 20
    try:
        while time.time() < end:
            send_one(sent)
            sent += 1
            time.sleep(0.2)
        send_final(sent)
    except OSError:
        print("stream cut", flush=True)
    print("streamed %d" % sent, flush=True)
    time.sleep(0.5)


def serve_find(sock, contexts, kinds):
    fields, cid = read_command(sock)
    if fields is None:
        return
    sop_class = fields[2]
    message_id = fields[0x110]
    explicit = contexts[cid][1] == h.EXPLICIT

    def answer(status, present, extra=b""):
        return command([(2, sop_class), (0x100, us(0x8020)), (0x120, message_id),
                        (0x800, us(0 if present else 0x101)), (0x900, us(status))]) + extra

    if kinds == ["stream"]:
        stream(sock, lambda n: send_message(sock, cid, answer(0xFF00, True), identifier("good", explicit)),
               lambda n: send_message(sock, cid, answer(0x0000, False)))
        return

    try:
        for kind in kinds:
            if kind == "deepcommand":
                send_message(sock, cid, answer(0xFF00, True, h.nested_undefined(10000, False)),
                             identifier("good", explicit))
            else:
                send_message(sock, cid, answer(0xFF00, True), identifier(kind, explicit))
        send_message(sock, cid, answer(0x0000, False))
    except OSError:
        pass
    print_cancels(sock)


def serve_get(sock, contexts, kinds):
    fields, cid = read_command(sock)
    if fields is None:
        return
    message_id = fields[0x110]
    ct = [c for c, (abstract, syntax) in contexts.items() if abstract == h.CT and syntax == h.EXPLICIT]
    if not ct:
        print("no explicit VR CT context")
        return
    if kinds == ["stream"]:
        def store(n):
            instance, dataset = image("good", n + 1)
            send_message(sock, ct[0], command([(2, uid(h.CT)), (0x100, us(1)), (0x110, us(100 + n)),
                                               (0x700, us(0)), (0x800, us(0)), (0x1000, uid(instance))]), dataset)

        def final(n):
            send_message(sock, cid, command([(2, uid(STUDY_ROOT_GET)), (0x100, us(0x8010)), (0x120, message_id),
                                             (0x800, us(0x101)), (0x900, us(0)), (0x1020, us(0)),
                                             (0x1021, us(n)), (0x1022, us(0)), (0x1023, us(0))]))
        stream(sock, store, final)
        return
    completed = failed = warned = 0
    for number, kind in enumerate(kinds, 1):
        instance, dataset = image(kind, number)
        send_message(sock, ct[0], command([(2, uid(h.CT)), (0x100, us(1)), (0x110, us(100 + number)),
                                           (0x700, us(0)), (0x800, us(0)), (0x1000, uid(instance))]), dataset)
        answer, _ = read_command(sock)
        if answer is None:
            return
        status = struct.unpack("<H", answer[0x900])[0]
        print("store %s status %04X" % (kind, status), flush=True)
        if status != 0:
            failed += 1
        elif kind == "warned":
            warned += 1
        else:
            completed += 1
    send_message(sock, cid, command([(2, uid(STUDY_ROOT_GET)), (0x100, us(0x8010)), (0x120, message_id),
                                     (0x800, us(0x101)), (0x900, us(0xB000 if failed or warned else 0)),
                                     (0x1020, us(0)), (0x1021, us(completed)), (0x1022, us(failed)),
                                     (0x1023, us(warned))]))
    while read_command(sock)[0] is not None:
        pass


def main():
    service, port, kinds = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(",")
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    server.settimeout(30)
    print("listening", flush=True)
    sock, _ = server.accept()
    sock.settimeout(30)
    _, request = h.read_pdu(sock)
    reply, contexts = accept(request)
    sock.sendall(reply)
    (serve_find if service == "find" else serve_get)(sock, contexts, kinds)
    sock.close()


if __name__ == "__main__":
    main()
