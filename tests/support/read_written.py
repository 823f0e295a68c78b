#!/usr/bin/python3
"""Prints what pydicom reads from a written file, one "keyword=value" a line.

usage: read_written.py file
Values of several parts are joined with "\\"; the pixel values (as stored,
flattened row by row, samples interleaved) follow as "pixels=v,v,...".
"""
import sys

import pydicom

ds = pydicom.dcmread(sys.argv[1])
keys = ["TransferSyntaxUID", "MediaStorageSOPClassUID", "MediaStorageSOPInstanceUID"]
for key in keys:
    print("%s=%s" % (key, getattr(ds.file_meta, key, "")))
for elem in ds:
    if elem.keyword in ("PixelData", ""):
        continue
    value = elem.value
    if isinstance(value, (list, pydicom.multival.MultiValue)):
        text = "\\".join(str(v) for v in value)
    else:
        text = str(value)
    print("%s=%s" % (elem.keyword, text))
if "PixelData" in ds:
    print("pixels=" + ",".join(str(int(v)) for v in ds.pixel_array.flatten().tolist()))
