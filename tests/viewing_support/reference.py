#!/usr/bin/python3
"""numpy references of the viewing phantoms, computed from their formulas.

  reference.py ramp OUT_DIR CASE...
      CASE is TYPE:WIDTH:HEIGHT:WW:WL:CURVE with TYPE one of uint8, int16,
      uint16, float, rgb and CURVE 0 linear, 1 log10, 2 inverse log10.
      Writes OUT_DIR/CASE.rgb: HEIGHT rows (row 0 first) of WIDTH RGB
      pixels, the ramp slice windowed as the processor image node does
      with the grey colour table.

  reference.py orientation 0|1
      Prints "value count" lines of the orientation phantom (1: the
      anisotropic variant).
  reference.py measurement
      Prints "value count" lines of the measurement phantom (int16).
  reference.py flips WIDTH HEIGHT BEFORE MIRRORED UPSIDE_DOWN
      Three grey pictures (HEIGHT rows of WIDTH bytes, row 0 first): prints
      "fliplr D" and "flipud D", the largest difference between
      np.fliplr(BEFORE) and MIRRORED and between np.flipud(BEFORE) and
      UPSIDE_DOWN.

The ramp (column c, row r), as tests/viewing_support/viewing_support.h:
  int16 4c - 2r - 500; uint16 4c - 2r + 1100; uint8 (c + r) // 4 % 256;
  float 4c - 2r - 500 + 0.25; rgb (c % 256, r % 256, (c + r) % 256).
"""
import math
import os
import sys

import numpy as np

RANGES = {"uint8": (0, 255), "int16": (-32768, 32767), "uint16": (0, 65535)}


def ramp(kind, w, h):
    c = np.arange(w, dtype=np.int64)[None, :]
    r = np.arange(h, dtype=np.int64)[:, None]
    if kind == "int16":
        return 4 * c - 2 * r - 500
    if kind == "uint16":
        return 4 * c - 2 * r + 1100
    if kind == "uint8":
        return (c + r) // 4 % 256 + 0 * c * r
    if kind == "float":
        return (4 * c - 2 * r - 500).astype(np.float32) + np.float32(0.25)
    if kind == "rgb":
        cc = np.broadcast_to(c, (h, w))
        rr = np.broadcast_to(r, (h, w))
        return np.stack([cc % 256, rr % 256, (cc + rr) % 256], axis=-1).astype(np.uint8)
    raise SystemExit("unknown type " + kind)


def integer_lookup(kind, ww, wl, curve):
    """The byte lookup over the type's whole range: window and curve. The
    window is the one asked for, also where it reaches beyond the type's
    range."""
    lo_range, hi_range = RANGES[kind]
    width, centre = int(ww), int(wl)
    lower = math.trunc(centre - width / 2)
    upper = math.trunc(centre + width / 2)
    if lower >= upper:
        upper = lower + 1
    n = upper - lower
    v = np.arange(lo_range, hi_range + 1, dtype=np.int64)
    out = np.zeros(v.shape, dtype=np.int64)
    out[v > upper] = 255
    inside = (v >= lower) & (v <= upper)
    i = (v[inside] - lower).astype(np.float64)
    if curve == 0:
        out[inside] = (v[inside] - lower) * 255 // n
    elif curve == 1:
        out[inside] = np.floor(np.log10(i * 9 / n + 1) * 255)
    else:
        out[inside] = np.floor((1 - np.log10((n - i) * 9 / n + 1)) * 255)
    return np.clip(out, 0, 255).astype(np.uint8), lo_range


def float_window(values, ww, wl, curve):
    v = values.astype(np.float64)
    lower, upper = wl - ww / 2, wl + ww / 2
    if curve == 0:
        idx = np.floor((v - lower) * (1 / ww) * 255)
    elif curve == 1:
        with np.errstate(invalid="ignore", divide="ignore"):
            idx = np.floor(np.log10((v - lower) * 9 / (upper - lower) + 1) * 255)
        idx = np.where(v >= upper, 255, np.where(v <= lower, 0, idx))
    else:
        with np.errstate(invalid="ignore", divide="ignore"):
            idx = np.floor((1 - np.log10((upper - v) * 9 / (upper - lower) + 1)) * 255)
        idx = np.where(v >= upper, 255, np.where(v <= lower, 0, idx))
    return np.clip(idx, 0, 255).astype(np.uint8)


def windowed_ramp(kind, w, h, ww, wl, curve):
    values = ramp(kind, w, h)
    if kind == "rgb":
        return values
    if kind == "float":
        grey = float_window(values, ww, wl, curve)
    else:
        table, lo = integer_lookup(kind, ww, wl, curve)
        grey = table[values - lo]
    return np.repeat(grey[:, :, None], 3, axis=2)


def orientation(anisotropic):
    dims = (92, 92, 26) if anisotropic else (64, 64, 64)
    spacing = (0.7, 0.7, 2.5) if anisotropic else (1.0, 1.0, 1.0)
    axes = [np.arange(n) * s - (n - 1) * s / 2 for n, s in zip(dims, spacing)]
    dx, dy, dz = np.meshgrid(*axes, indexing="ij")
    v = np.full(dx.shape, -1000, dtype=np.int64)
    v[dx * dx + dy * dy + dz * dz <= 256] = 100

    def cube(cx, cy, cz):
        return (np.abs(dx - cx) <= 4) & (np.abs(dy - cy) <= 4) & (np.abs(dz - cz) <= 4)
    # Later assignments win, in the reverse of the C++ order of tests.
    v[cube(0, 0, 24)] = 200
    v[cube(0, 24, 0)] = 300
    v[cube(24, 0, 0)] = 500
    return v


def measurement():
    c = np.arange(200)[None, :] + np.zeros((200, 1), dtype=np.int64)
    r = np.arange(200)[:, None] + np.zeros((1, 200), dtype=np.int64)
    v = np.zeros((200, 200), dtype=np.int64)
    v[(r == 180) & (c == 10)] = -1000
    v[(r == 180) & (c == 11)] = 40
    v[(r == 150) & (c == 100)] = 10
    v[(r == 150) & (c == 101)] = 20
    v[(c - 140) ** 2 + (r - 50) ** 2 <= 100] = 50
    v[(c >= 20) & (c <= 39) & (r >= 20) & (r <= 39)] = 100
    return v


def print_counts(values):
    kinds, counts = np.unique(values, return_counts=True)
    for k, n in zip(kinds, counts):
        print(int(k), int(n))


def main(argv):
    if argv[:1] == ["orientation"] and len(argv) == 2:
        print_counts(orientation(argv[1] == "1"))
        return
    if argv == ["measurement"]:
        print_counts(measurement())
        return
    if argv[:1] == ["flips"] and len(argv) == 6:
        w, h = int(argv[1]), int(argv[2])
        before, mirrored, upside_down = (
            np.fromfile(p, dtype=np.uint8).astype(np.int64).reshape(h, w) for p in argv[3:6])
        print("fliplr %d" % np.abs(np.fliplr(before) - mirrored).max())
        print("flipud %d" % np.abs(np.flipud(before) - upside_down).max())
        return
    if len(argv) < 3 or argv[0] != "ramp":
        raise SystemExit(__doc__)
    out_dir = argv[1]
    for case in argv[2:]:
        kind, w, h, ww, wl, curve = case.split(":")
        picture = windowed_ramp(kind, int(w), int(h), float(ww), float(wl), int(curve))
        with open(os.path.join(out_dir, case.replace(":", "_") + ".rgb"), "wb") as f:
            f.write(np.ascontiguousarray(picture, dtype=np.uint8).tobytes())


if __name__ == "__main__":
    main(sys.argv[1:])
