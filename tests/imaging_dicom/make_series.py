#!/usr/bin/python3
"""Writes copies of pydicom's CT sample as one series with exact geometry.

usage: make_series.py folder < lines
Each line: name instance z [option ...]; options: noinstance, noposition,
frames=N, x=X (position x), modality=M, position=P (Patient
Position, HFS by default). Every file gets new SOP instance
UIDs, orientation (1,0,0,0,1,0) and position (x, 0, z).
"""
import sys

import pydicom
from pydicom.uid import generate_uid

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
    ds.save_as(folder + "/" + name, write_like_original=False)
