#!/usr/bin/python3
"""Reads a ".prebin" series cache with struct, apart from the writer, and
prints one "key=value" line per field of interest.

usage: read_prebin.py file
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
out = []
magic, version = data[0:15], data[15:20]
out.append("magic=%s" % magic.rstrip(b"\0").decode())
out.append("magic_zero=%d" % (magic[14] == 0))
out.append("version=%s" % version.rstrip(b"\0").decode())
kind = data[44:64].split(b"\0")[0].decode()
out.append("kind=" + kind)
(count,) = struct.unpack_from("<h", data, 64)
out.append("count=%d" % count)
pos = 68
instances = []
if kind == "volume":
    w, h, n, sx, sy, mean = struct.unpack_from("<iiifff", data, pos)
    matrix = struct.unpack_from("<16f", data, pos + 32)
    (pixel_type,) = struct.unpack_from("<i", data, pos + 580)
    out += ["width=%d" % w, "height=%d" % h, "slices=%d" % n, "spacingX=%.6f" % sx, "spacingY=%.6f" % sy,
            "mean=%.6f" % mean, "matrix=" + ",".join(("%.4f" % v).replace("-0.0000", "0.0000") for v in matrix), "pixelType=%d" % pixel_type]
    pos += 596
    for i in range(n):
        (inst,) = struct.unpack_from("<h", data, pos)
        instances.append(inst)
        pos += 96
else:
    first = True
    for i in range(count & 0xFFFF):
        w, h, sx, sy, frames = struct.unpack_from("<iiffh", data, pos)
        (inst,) = struct.unpack_from("<h", data, pos + 580)
        (pixel_type,) = struct.unpack_from("<i", data, pos + 584)
        if first:
            out += ["width=%d" % w, "height=%d" % h, "frames=%d" % frames, "pixelType=%d" % pixel_type]
            first = False
        instances.append(inst)
        pos += 712
(names_length,) = struct.unpack_from("<i", data, pos)
pos += 16
names = data[pos:pos + names_length].decode()
out.append("instances=" + ",".join(str(i) for i in instances))
out.append("names=" + names)
out.append("tail=%d" % (len(data) - pos - names_length))
print("\n".join(out))
