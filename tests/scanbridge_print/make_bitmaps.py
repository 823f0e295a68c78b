#!/usr/bin/env python3
"""Writes the bitmap fixtures of the print tests into the folder argv[1].

a.bmp   512x512, 8 bits, palette; top row 0,1,2,... (value = column % 256)
b.bmp   64x48, 24 bits; blue = row index of the top-down image, green 7, red 9
c.bmp   3x2, 32 bits; blue = 10 * top-down row + column
odd.bmp 5x3, 8 bits, colour count 0 (means 256); rows padded to 8 bytes
and the malformed ones that must be skipped: 4bpp.bmp, rle.bmp,
topdown.bmp, bighdr.bmp, short.bmp, manycolours.bmp
"""
import os
import struct
import sys

out = sys.argv[1]


def bmp(name, width, height, bpp, rows_top_down, colours=None, compression=0,
        header_size=40, stored_size=None, truncate=0, colours_used=None, pad_header=True):
    stride = ((bpp * width + 31) // 32) * 4
    palette = b""
    if colours is not None:
        palette = b"".join(struct.pack("<BBBB", c, c, c, 0) for c in range(colours))
    pixels = b""
    for row in reversed(rows_top_down):  # bottom-up
        line = bytes(row)
        pixels += line + b"\0" * (stride - len(line))
    if truncate:
        pixels = pixels[:-truncate]
    used = colours_used if colours_used is not None else (colours or 0)
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bpp, compression,
                       len(pixels) if stored_size is None else stored_size, 2835, 2835,
                       used, 0)
    if pad_header:
        info += b"\0" * (max(header_size, 40) - 40)
    offset = 14 + len(info) + len(palette)
    data = info + palette + pixels
    head = b"BM" + struct.pack("<IHHI", 14 + len(data), 0, 0, offset)
    with open(os.path.join(out, name), "wb") as f:
        f.write(head + data)


# 8-bit, 512 x 512: value = column % 256 (top row 0,1,2,...); row r adds r.
bmp("a.bmp", 512, 512, 8, [[(c + r) % 256 for c in range(512)] for r in range(512)],
    colours=256)
# 24-bit: B = row, G = 7, R = 9.
bmp("b.bmp", 64, 48, 24, [sum(([r, 7, 9] for _ in range(64)), []) for r in range(48)])
# 32-bit: B = 10 * row + column.
bmp("c.bmp", 3, 2, 32, [sum(([10 * r + c, 1, 2, 3] for c in range(3)), []) for r in range(2)])
# 8-bit, odd width, colour count 0.
bmp("odd.bmp", 5, 3, 8, [[10 * r + c for c in range(5)] for r in range(3)], colours=256,
    colours_used=0)

# Malformed or unsupported: all skipped.
bmp("4bpp.bmp", 8, 2, 4, [[0x12, 0x34, 0x56, 0x78]] * 2, colours=16)
bmp("rle.bmp", 4, 2, 8, [[1, 2, 3, 4]] * 2, colours=256, compression=1)
bmp("manycolours.bmp", 4, 2, 8, [[1, 2, 3, 4]] * 2, colours=256, colours_used=257)
bmp("short.bmp", 16, 16, 8, [[1] * 16] * 16, colours=256, truncate=100, stored_size=0)
bmp("bighdr.bmp", 4, 2, 8, [[1, 2, 3, 4]] * 2, colours=256, header_size=1 << 20,
    pad_header=False)
# Negative height: top-down rows.
with open(os.path.join(out, "b.bmp"), "rb") as f:
    data = bytearray(f.read())
struct.pack_into("<i", data, 22, -48)
with open(os.path.join(out, "topdown.bmp"), "wb") as f:
    f.write(data)
with open(os.path.join(out, "t.txt"), "w") as f:
    f.write("not a bitmap\n")
