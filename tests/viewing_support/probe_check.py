#!/usr/bin/python3
"""Checks a view-probe run independently: python3 probe_check.py PNG LOG

The run (view_probe_test.cpp's script) shows the int16 ramp at 400/40 in a
512 x 512 window at (10, 60) of a 960 x 640 frame, and a 12-frame slice in
a second window whose cine was toggled on. Prints what differs; exit 1
then.
"""
import json
import sys
import zlib

import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import reference  # noqa: E402


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big"), body[8], body[9]
            assert depth == 8 and colour in (2, 6), "8-bit RGB(A) expected"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = width * channels
    out = np.zeros((height, stride), dtype=np.int64)
    prev = np.zeros(stride, dtype=np.int64)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = np.frombuffer(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)], dtype=np.uint8).astype(np.int64)
        cur = np.zeros(stride, dtype=np.int64)
        for x in range(stride):
            a = cur[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if f == 0:
                p = 0
            elif f == 1:
                p = a
            elif f == 2:
                p = b
            elif f == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            cur[x] = (line[x] + p) & 255
        out[y] = cur
        prev = cur
    return out.reshape(height, width, channels)[:, :, :3]


def main(png, log):
    problems = []
    frame = read_png(png)
    if frame.shape[:2] != (640, 960):
        problems.append("frame is %s" % (frame.shape,))
    else:
        expected = reference.windowed_ramp("int16", 512, 512, 400, 40, 0)
        top = 640 - 60 - 512
        shown = frame[top + 1:top + 511, 11:521]
        diff = np.abs(shown - expected[1:511, 1:511])
        if diff.max() > 1:
            problems.append("ramp differs by up to %d grey levels at %d pixels" % (diff.max(), (diff > 1).sum()))
    record = json.load(open(log))
    windows = record["windows"]
    got = [(d["id"], d["addressee"], d["int"]) for d in record["deliveries"]]
    if len(windows) != 2:
        problems.append("windows %s" % windows)
    else:
        for cine in (9065, 9066, 9067):
            if (cine, windows[1], 1) not in got:
                problems.append("no %d with 1 to the second window" % cine)
            if (cine, windows[0], 0) not in got:
                problems.append("no %d with 0 to the first window" % cine)
        if (9062, windows[1], 1) not in got:
            problems.append("no 9062 playing")
        if not any(i == 9113 and a == windows[0] for i, a, _ in got):
            problems.append("no 9113 from the first window")
        # Posts wait for the centre's first dispatch; after it, one per frame.
        frames = [d["frame"] for d in record["deliveries"] if d["id"] == 9113 and d["addressee"] == windows[0]]
        later = [f for f in frames if f > min(frames)]
        if len(later) != len(set(later)) or len(later) < 5:
            problems.append("9113 not once per frame: %s" % later)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
