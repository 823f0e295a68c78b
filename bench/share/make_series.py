#!/usr/bin/python3
"""Writes a CT series of N slices of 512 x 512 (16-bit, explicit VR little
endian) into FOLDER, for bench/share/run_bench.py.

  make_series.py FOLDER [N (500)]

Each slice is a body phantom in Hounsfield units: air around an elliptic
body of soft tissue with fat under the skin, two lungs, a spine and a ring of
ribs, whose outlines change from slice to slice, with Gaussian noise of 12 HU
(seeded: the same series every time), stored with the rescale intercept
-1024 as a scanner stores it."""
import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SIZE = 512
STUDY = "1.2.826.0.1.3680043.99.7.1"
SERIES = STUDY + ".1"
CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"


def slice_pixels(z, n, rng):
    y, x = np.mgrid[0:SIZE, 0:SIZE].astype(np.float32)
    cx, cy = SIZE / 2, SIZE / 2 + 10
    t = z / max(n - 1, 1)
    a, b = 210 + 15 * np.sin(np.pi * t), 150 + 10 * np.sin(np.pi * t)
    body = ((x - cx) / a) ** 2 + ((y - cy) / b) ** 2
    hu = np.full((SIZE, SIZE), -1000.0, dtype=np.float32)
    hu[body <= 1.0] = -90.0  # fat under the skin
    hu[body <= 0.85] = 40.0  # soft tissue
    lung_r = 0.55 + 0.25 * np.sin(np.pi * t)
    for side in (-1, 1):
        lung = ((x - cx - side * 85) / (70 * lung_r + 20)) ** 2 + ((y - cy + 10) / (95 * lung_r + 20)) ** 2
        hu[lung <= 1.0] = -820.0
    spine = ((x - cx) / 28) ** 2 + ((y - cy - 95) / 24) ** 2
    hu[spine <= 1.0] = 650.0
    ring = np.abs(body - 0.78) < 0.025
    angle = np.arctan2(y - cy, x - cx)
    hu[ring & (np.cos(12 * angle + 3 * t) > 0.2)] = 900.0
    hu += rng.normal(0.0, 12.0, hu.shape).astype(np.float32)
    return np.clip(hu + 1024.0, 0, 4095).astype(np.uint16)


def write_slice(folder, z, n, rng):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CT_IMAGE
    uid = SERIES + "." + str(z + 1)
    meta.MediaStorageSOPInstanceUID = uid
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = "1.2.826.0.1.3680043.99.1"
    ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = CT_IMAGE
    ds.SOPInstanceUID = uid
    ds.Modality = "CT"
    ds.PatientName = "BENCH^SHARE"
    ds.PatientID = "B7"
    ds.StudyInstanceUID = STUDY
    ds.SeriesInstanceUID = SERIES
    ds.StudyDate = ds.SeriesDate = "20240102"
    ds.StudyTime = ds.SeriesTime = "101500"
    ds.SeriesNumber = 1
    ds.InstanceNumber = z + 1
    ds.ImagePositionPatient = [-250.0, -250.0, -1.25 * z]
    ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    ds.PixelSpacing = [0.9765625, 0.9765625]
    ds.SliceThickness = 1.25
    ds.KVP = 120
    ds.XRayTubeCurrent = 250
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = ds.Columns = SIZE
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    ds.RescaleIntercept = -1024
    ds.RescaleSlope = 1
    ds.WindowCenter = 40
    ds.WindowWidth = 400
    ds.PixelData = slice_pixels(z, n, rng).tobytes()
    ds.save_as(os.path.join(folder, "%s.dcm" % uid), write_like_original=False)


def main():
    folder = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(500)
    for z in range(n):
        write_slice(folder, z, n, rng)


if __name__ == "__main__":
    main()
