#!/usr/bin/python3
"""Starts the fake object store of tests/fakes with TCP_NODELAY on every
connection it accepts, so that it answers at once on a fresh connection too.

Without it, an answer on a new TLS connection waits about 40 ms: the fake
writes the session tickets and then the answer as separate small packets, and
Nagle's algorithm holds the answer until the client's delayed ACK. A reused
connection does not wait. Arguments are the fake's own.
"""
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fakes"))
import objstore_fake  # noqa: E402

_setup = objstore_fake.Handler.setup


def _setup_at_once(self):
    self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    _setup(self)


objstore_fake.Handler.setup = _setup_at_once

if __name__ == "__main__":
    objstore_fake.main()
