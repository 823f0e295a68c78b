#!/usr/bin/env python3
"""Nodes of the local network announcing themselves to the program, as its
LAN discovery hears them: each source address sends a "response" datagram
(the Base64 of the flat JSON text) every half second, for at most SECONDS.

usage: announce_nodes.py DEST PORT SECONDS SOURCE...
"""
import base64
import json
import socket
import sys
import time


def main():
    dest, port, seconds, sources = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]
    sockets = []
    for n, source in enumerate(sources):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((source, 0))
        text = json.dumps({"ip": source, "port": "104", "name": "node%d" % (n + 1), "command": "response",
                           "device": "2", "appid": "node%d" % (n + 1), "msg": "dicom_node_recognize"},
                          separators=(",", ":"))
        sockets.append((s, base64.b64encode(text.encode())))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for s, payload in sockets:
            s.sendto(payload, (dest, port))
        time.sleep(0.5)


if __name__ == "__main__":
    main()
