#!/usr/bin/python3
"""Writes copies of pydicom's CT sample as one series with exact geometry.

usage: make_series.py folder < lines
Each line: name instance z [option ...]; options: noinstance, noposition,
frames=N, x=X (position x), modality=M, position=P (Patient
Position, HFS by default), spacing=TEXT and orientation=TEXT (the
values as stored, "\\"-separated; "none" leaves the attribute out),
bits=N (Bits Allocated as stated), samples=N (Samples per Pixel as
stated), claimframes=N (Number of Frames stated, pixels for one),
pixelbytes=N (Pixel Data cut to its first N bytes).
Every file gets new SOP instance UIDs, orientation (1,0,0,0,1,0) and
position (x, 0, z).
"""
import sys

import pydicom
from pydicom.dataelem import RawDataElement
from pydicom.uid import generate_uid


def stored(ds, tag, vr, text):
    """Sets a value exactly as given, valid or not."""
    if text == "none":
        if tag in ds:
            del ds[tag]
        return
    raw = text.encode("latin-1")
    if len(raw) % 2:
        raw += b" "
    ds[tag] = pydicom.dataelem.convert_raw_data_element(
        RawDataElement(pydicom.tag.Tag(tag), vr, len(raw), raw, 0, False, True)) \
        if hasattr(pydicom.dataelem, "convert_raw_data_element") else \
        pydicom.dataelem.DataElement_from_raw(RawDataElement(pydicom.tag.Tag(tag), vr, len(raw), raw, 0, False, True))


SAMPLE = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm"
folder = sys.argv[1]
base = pydicom.dcmread(SAMPLE)
for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    name, instance, z = parts[0], int(parts[1]), float(parts[2])
    options = dict(p.split("=", 1) if "=" in p else (p, "") for p in parts[3:])
    ds = base.copy()
    uid = generate_uid()
    ds.SOPInstanceUID = uid
    ds.file_meta.MediaStorageSOPInstanceUID = uid
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.ImagePositionPatient = [float(options.get("x", 0)), 0.0, z]
    ds.InstanceNumber = instance
    ds.PatientPosition = options.get("position", "HFS")
    if "modality" in options:
        ds.Modality = options["modality"]
    if "noinstance" in options:
        del ds.InstanceNumber
    if "noposition" in options:
        del ds.ImagePositionPatient
    if "frames" in options:
        n = int(options["frames"])
        ds.NumberOfFrames = n
        ds.PixelData = ds.PixelData * n
    if "spacing" in options:
        stored(ds, 0x00280030, "DS", options["spacing"])
    if "orientation" in options:
        stored(ds, 0x00200037, "DS", options["orientation"])
    if "bits" in options:
        ds.BitsAllocated = int(options["bits"])
    if "samples" in options:
        ds.SamplesPerPixel = int(options["samples"])
    if "claimframes" in options:
        ds.NumberOfFrames = int(options["claimframes"])
    if "pixelbytes" in options:
        ds.PixelData = ds.PixelData[:int(options["pixelbytes"])]
    ds.save_as(folder + "/" + name, write_like_original=False)
