#!/usr/bin/python3
"""Writes the pixels of a DICOM file as pydicom decodes them: interleaved
samples, colour images as RGB (palette colour through its tables, 8 bits a
sample), 16-bit values little-endian.

usage: expected_pixels.py input output
"""
import sys

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space

ds = pydicom.dcmread(sys.argv[1])
arr = ds.pixel_array
pi = str(ds.PhotometricInterpretation)
if pi in ("YBR_FULL", "YBR_FULL_422"):
    arr = convert_color_space(arr, pi, "RGB")
elif pi == "PALETTE COLOR":
    arr = apply_color_lut(arr, ds)
    if arr.dtype.itemsize == 2:
        arr = (arr >> 8).astype(np.uint8)
arr = np.ascontiguousarray(arr)
if arr.dtype.itemsize == 2:
    arr = arr.astype(arr.dtype.newbyteorder("<"))
open(sys.argv[2], "wb").write(arr.tobytes())
