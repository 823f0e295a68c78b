#!/usr/bin/python3
"""Writes the pixels a series should load to, computed with pydicom and numpy
apart from the reader.

usage: expected_pixels.py out type slope intercept signed file...
type: the image-data pixel type (0 uint8, 1 int16, 2 float32, 3 uint16).
Each file's stored values (as signed or unsigned 16-bit) become
value * slope + intercept in single precision, truncated and clipped to the
type's range; slope and intercept that truncate to 1 and 0 keep the stored
bytes. A 16-bit file for type 0 writes nothing: the slice stays zero.
"""
import sys

import numpy as np
import pydicom

out, ptype, slope, intercept, signed = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5] == "1"
parts = []
for name in sys.argv[6:]:
    ds = pydicom.dcmread(name)
    raw = np.frombuffer(ds.PixelData, dtype="<i2" if signed else "<u2")
    if ptype == 0:
        parts.append(np.zeros(raw.size, dtype=np.uint8).tobytes())
        continue
    values = raw.astype(np.float32) * np.float32(slope) + np.float32(intercept)
    if ptype == 2:
        parts.append(values.astype("<f4").tobytes())
        continue
    if int(slope) == 1 and int(intercept) == 0:
        parts.append(raw.tobytes())
        continue
    info = np.iinfo(np.int16 if ptype == 1 else np.uint16)
    clipped = np.clip(np.trunc(values.astype(np.float64)), info.min, info.max)
    parts.append(clipped.astype("<i2" if ptype == 1 else "<u2").tobytes())
open(out, "wb").write(b"".join(parts))
