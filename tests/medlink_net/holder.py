"""Raw DICOM peers for the fault tests.

  holder.py hold PORT N [FROM [WAY]]
                               opens N associations (Verification) from the
                               source address FROM (127.0.0.1), prints "ac"
                               or "rj" per association, then holds them until
                               its input closes, in one WAY: "idle" (sends
                               nothing), "echo" (a C-ECHO each second, "echo
                               ok" printed once all answered) or "stall" (a
                               P-DATA PDU begun and then trickled, one byte
                               each half second; "ended I SECONDS" printed when
                               the service closes association I)
  holder.py partial PORT FROM [other]
                               from FROM, an A-ASSOCIATE-RQ that announces
                               200000 bytes, 70000 of them sent (with
                               "other": only the first byte of a PDU of
                               another kind, 0x02); then silence until its
                               input closes ("sent" printed)
  holder.py large PORT         one A-ASSOCIATE-RQ of 128 presentation contexts
                               with 40 transfer syntaxes each (over 100 KB),
                               sent in pieces; prints "ac", "rj" or "closed"
  holder.py huge PORT          an A-ASSOCIATE-RQ that announces 2 MB, 100 KB
                               of it sent; prints "closed" when the service
                               closes the connection within 5 s, else "open"
  holder.py released PORT N FROM SECONDS
                               opens N associations (Verification) from FROM,
                               releases each properly (A-RELEASE-RQ, waits for
                               the A-RELEASE-RP), prints "released N", keeps
                               every connection open for SECONDS without
                               sending anything, then prints "open N": how many
                               the service has not closed by then
  holder.py silent PORT        accepts TCP connections and never answers
  holder.py noise PORT N       N connections that send random bytes
"""
import os
import select
import socket
import struct
import sys
import threading
import time


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def associate_rq(contexts=1, syntaxes=1):
    app = item(0x10, b"1.2.840.10008.3.1.1.1")
    ctx = b""
    for i in range(contexts):
        proposed = [b"1.2.840.10008.1.2"] + [b"1.2.3.4.5.6.7.8.9.%d" % n for n in range(1, syntaxes)]
        ctx += item(0x20, bytes([2 * i + 1, 0, 0, 0]) + item(0x30, b"1.2.840.10008.1.1") +
                    b"".join(item(0x40, ts) for ts in proposed))
    user = item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4"))
    body = struct.pack(">HH", 1, 0) + b"ANY-SCP".ljust(16) + b"HOLDER".ljust(16) + bytes(32) + app + ctx + user
    return struct.pack(">BBI", 1, 0, len(body)) + body


def element(group, elem, value):
    if len(value) % 2:
        value += b"\0"
    return struct.pack("<HHI", group, elem, len(value)) + value


def echo_rq(message_id):
    body = (element(0, 0x0002, b"1.2.840.10008.1.1") + element(0, 0x0100, struct.pack("<H", 0x0030)) +
            element(0, 0x0110, struct.pack("<H", message_id)) + element(0, 0x0800, struct.pack("<H", 0x0101)))
    command = element(0, 0x0000, struct.pack("<I", len(body))) + body
    pdv = struct.pack(">IBB", len(command) + 2, 1, 0x03) + command
    return struct.pack(">BBI", 4, 0, len(pdv)) + pdv


def read_pdu(s):
    head = b""
    while len(head) < 6:
        part = s.recv(6 - len(head))
        if not part:
            return None
        head += part
    left = struct.unpack(">I", head[2:])[0]
    body = b""
    while len(body) < left:
        part = s.recv(left - len(body))
        if not part:
            return None
        body += part
    return head[0], body


def hold(port, count, source="127.0.0.1", way="idle"):
    conns = []
    for _ in range(count):
        s = socket.socket()
        s.bind((source, 0))
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        s.sendall(associate_rq())
        pdu = read_pdu(s)
        accepted = pdu is not None and pdu[0] == 2
        print("ac" if accepted else "rj", flush=True)
        if accepted:
            conns.append(s)
    stdin_open = [True]

    def watch_stdin():
        sys.stdin.read()
        stdin_open[0] = False
    threading.Thread(target=watch_stdin, daemon=True).start()
    start = time.time()
    if way == "stall":
        # 200 bytes announced, 10 sent; then one more byte every half second.
        for s in conns:
            s.sendall(struct.pack(">BBI", 4, 0, 200) + bytes(10))
    ended = set()
    message_id = 1
    answered_rounds = 0
    while stdin_open[0]:
        if way == "echo":
            ok = True
            for s in conns:
                try:
                    s.sendall(echo_rq(message_id))
                    pdu = read_pdu(s)
                    ok = ok and pdu is not None and pdu[0] == 4
                except OSError:
                    ok = False
            message_id += 1
            answered_rounds += ok
            if answered_rounds == 1 and ok:
                print("echo ok", flush=True)
            time.sleep(1)
        elif way == "stall":
            for i, s in enumerate(conns):
                if i in ended:
                    continue
                readable, _, _ = select.select([s], [], [], 0)
                gone = bool(readable)
                if not gone:
                    try:
                        s.send(b"\0")
                    except OSError:
                        gone = True
                if gone:
                    ended.add(i)
                    print("ended %d %.1f" % (i, time.time() - start), flush=True)
            time.sleep(0.5)
        else:
            time.sleep(0.2)


def released(port, count, source, seconds):
    conns = []
    for _ in range(count):
        s = socket.socket()
        s.bind((source, 0))
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        s.sendall(associate_rq())
        pdu = read_pdu(s)
        if pdu is None or pdu[0] != 2:
            print("not accepted", flush=True)
            return
        s.sendall(struct.pack(">BBI", 5, 0, 4) + bytes(4))
        pdu = read_pdu(s)
        if pdu is None or pdu[0] != 6:
            print("no release answer", flush=True)
            return
        conns.append(s)
    print("released", len(conns), flush=True)
    time.sleep(seconds)
    still = 0
    for s in conns:
        s.setblocking(False)
        try:
            if s.recv(1) != b"":
                still += 1
        except BlockingIOError:
            still += 1
        except OSError:
            pass
    print("open", still, flush=True)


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


def partial(port, source, kind="request"):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    s.sendall(b"\x02" if kind == "other" else struct.pack(">BBI", 1, 0, 200000) + bytes(70000))
    print("sent", flush=True)
    sys.stdin.read()
    s.close()


def large(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    request = associate_rq(128, 40)
    assert len(request) > 100000
    for at in range(0, len(request), 30000):
        s.sendall(request[at:at + 30000])
        time.sleep(0.1)
    try:
        pdu = read_pdu(s)
    except OSError:
        pdu = None
    print("closed" if pdu is None else "ac" if pdu[0] == 2 else "rj", flush=True)


def huge(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        s.sendall(struct.pack(">BBI", 1, 0, 2000000) + bytes(100000))
        print("closed" if not s.recv(1) else "open", flush=True)
    except socket.timeout:
        print("open", flush=True)
    except OSError:
        print("closed", flush=True)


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
        hold(port, int(sys.argv[3]), *sys.argv[4:6])
    elif mode == "released":
        released(port, int(sys.argv[3]), sys.argv[4], float(sys.argv[5]))
    elif mode == "partial":
        partial(port, *sys.argv[3:5])
    elif mode == "large":
        large(port)
    elif mode == "huge":
        huge(port)
    elif mode == "silent":
        silent(port)
    else:
        noise(port, int(sys.argv[3]))
