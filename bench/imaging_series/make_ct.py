#!/usr/bin/python3
"""Writes a CT series for the loading benchmark.

usage: make_ct.py folder count size [phases]
count files of size x size signed 16-bit pixels (a smooth pattern plus
noise, values 0..3000), Rescale Intercept -1024, orientation (1,0,0,0,1,0),
positions 2.5 mm apart. With phases > 1 the positions repeat count/phases
times and the files carry Number of Slices and Number of Time Slices.
"""
import sys

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
phases = int(sys.argv[4]) if len(sys.argv) > 4 else 1
per_phase = count // phases
rng = np.random.default_rng(7)
yy, xx = np.mgrid[0:size, 0:size]
base = (1500 + 1000 * np.sin(xx / 37.0) * np.cos(yy / 53.0)).astype(np.int16)
study, series = generate_uid(), generate_uid()
for i in range(count):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    uid = generate_uid()
    meta.MediaStorageSOPInstanceUID = uid
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, uid
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.Modality, ds.PatientName, ds.PatientID, ds.StudyID, ds.SeriesNumber = "CT", "Bench^Series", "B1", "B1", 1
    ds.PatientPosition = "HFS"
    ds.InstanceNumber = i + 1
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.ImagePositionPatient = [0.0, 0.0, 2.5 * (i % per_phase)]
    ds.PixelSpacing = [0.7, 0.7]
    ds.SliceThickness = 2.5
    if phases > 1:
        ds.add_new(0x00540081, "US", per_phase)
        ds.add_new(0x00540101, "US", phases)
    ds.Rows = ds.Columns = size
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.WindowCenter, ds.WindowWidth = 40, 400
    pixels = base + rng.integers(0, 50, (size, size), dtype=np.int16) + np.int16(i % 100)
    ds.PixelData = pixels.astype("<i2").tobytes()
    ds.save_as("%s/ct%05d.dcm" % (folder, i + 1), write_like_original=False)
