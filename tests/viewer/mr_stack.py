#!/usr/bin/python3
"""Writes an MR series of real MR slices with exact geometry.

usage: mr_stack.py folder slices [--no-pixel-spacing]

pydicom's MR_small.dcm (64 x 64, 0.3125 mm pixels, window 600/1600),
repeated `slices` times as one series: each copy gets its own instance UID
and number, and lies one slice thickness (0.8 mm) further along the slice
normal than the one before. With --no-pixel-spacing every copy goes
without Pixel Spacing (0028,0030).
"""
import os
import sys

import pydicom
from pydicom.uid import generate_uid

folder, slices = sys.argv[1], int(sys.argv[2])
no_spacing = "--no-pixel-spacing" in sys.argv[3:]
source = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "MR_small.dcm")
os.makedirs(folder, exist_ok=True)
series = generate_uid()
for i in range(slices):
    ds = pydicom.dcmread(source)
    instance = generate_uid()
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = instance
    ds.SeriesInstanceUID = series
    ds.InstanceNumber = i + 1
    x, y, z = (float(v) for v in ds.ImagePositionPatient)
    ds.ImagePositionPatient = [x, y, z + float(ds.SliceThickness) * i]
    ds.SliceLocation = z + float(ds.SliceThickness) * i
    if no_spacing:
        del ds[0x00280030]
    ds.save_as(os.path.join(folder, "%03d.dcm" % (i + 1)), write_like_original=False)
