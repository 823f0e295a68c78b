#!/usr/bin/python3
"""Writes the pixels a series should load to, computed with pydicom and numpy
apart from the reader.

usage: expected_pixels.py out type slope intercept signed file...
   or: expected_pixels.py --table out_prefix cases file...
type: the image-data pixel type (0 uint8, 1 int16, 2 float32, 3 uint16,
4 RGB).
Each file's stored values (as signed or unsigned 16-bit) become
value * slope + intercept in single precision, truncated and clipped to the
type's range; only slope 1 with intercept 0 keeps the stored bytes. A 16-bit
file for type 0 or 4 writes nothing: the slice stays zero.
The table form reads the files once and writes case k of the
";"-separated "type,slope,intercept,signed" cases to out_prefix + "k".
"""
import sys

import numpy as np
import pydicom


def pixels(datasets, ptype, slope, intercept, signed):
    slope, intercept = np.float32(slope), np.float32(intercept)
    parts = []
    for ds in datasets:
        raw = np.frombuffer(ds.PixelData, dtype="<i2" if signed else "<u2")
        if ptype in (0, 4):
            parts.append(np.zeros(raw.size * (3 if ptype == 4 else 1), dtype=np.uint8).tobytes())
            continue
        values = raw.astype(np.float32) * slope + intercept
        if ptype == 2:
            parts.append(values.astype("<f4").tobytes())
            continue
        if slope == 1 and intercept == 0:
            parts.append(raw.tobytes())
            continue
        info = np.iinfo(np.int16 if ptype == 1 else np.uint16)
        clipped = np.clip(np.trunc(values.astype(np.float64)), info.min, info.max)
        parts.append(clipped.astype("<i2" if ptype == 1 else "<u2").tobytes())
    return b"".join(parts)


if sys.argv[1] == "--table":
    prefix, cases = sys.argv[2], sys.argv[3]
    datasets = [pydicom.dcmread(name) for name in sys.argv[4:]]
    for k, case in enumerate(c for c in cases.split(";") if c):
        ptype, slope, intercept, signed = case.split(",")
        data = pixels(datasets, int(ptype), float(slope), float(intercept), signed == "1")
        open(prefix + str(k), "wb").write(data)
else:
    out, ptype, slope, intercept, signed = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5] == "1"
    datasets = [pydicom.dcmread(name) for name in sys.argv[6:]]
    open(out, "wb").write(pixels(datasets, ptype, slope, intercept, signed))
