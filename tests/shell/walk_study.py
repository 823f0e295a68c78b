#!/usr/bin/python3
"""Writes one study of two series with the same exact geometry.

usage: walk_study.py folder slices

A CT series (128 x 128, 2.0 mm pixels, slices 3.0 mm apart, air around an
oval body with a bright ball) and a PT series over the same planes (a hot
ball in a warm body), one study of patient WALK^THROUGH with a long patient
ID, a study date and time and a birth date. The background of both is at
the bottom of their windows, so anything bright near a view's edge is text.
"""
import os
import sys

import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

folder, slices = sys.argv[1], int(sys.argv[2])
size, spacing, step = 128, 2.0, 3.0
study = generate_uid()
yy, xx = np.mgrid[0:size, 0:size]
c = size / 2


def series(modality, sop_class, number, description):
    uid = generate_uid()
    out = os.path.join(folder, modality)
    os.makedirs(out, exist_ok=True)
    for i in range(slices):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = sop_class
        instance = generate_uid()
        meta.MediaStorageSOPInstanceUID = instance
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
        ds.SOPClassUID, ds.SOPInstanceUID = sop_class, instance
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, uid
        ds.PatientName, ds.PatientID = "WALK^THROUGH", "WALKTHROUGH-2026-000042-LONG"
        ds.PatientBirthDate, ds.PatientSex = "19650304", "F"
        ds.StudyDate, ds.StudyTime, ds.StudyID = "20261201", "101500", "7"
        ds.StudyDescription, ds.AccessionNumber = "CHEST", "A1"
        ds.SeriesDate, ds.SeriesTime = "20261201", "101600"
        ds.Modality, ds.SeriesNumber, ds.SeriesDescription = modality, number, description
        ds.PatientPosition = "HFS"
        ds.InstanceNumber = i + 1
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.ImagePositionPatient = [-c * spacing, -c * spacing, step * i]
        ds.PixelSpacing = [spacing, spacing]
        ds.SliceThickness = step
        ds.Rows = ds.Columns = size
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
        z = (i - slices / 2) * step / spacing
        body = (xx - c) ** 2 / (0.42 * size) ** 2 + (yy - c) ** 2 / (0.32 * size) ** 2 < 1
        ball = (xx - 1.2 * c) ** 2 + (yy - 0.8 * c) ** 2 + z ** 2 < (0.1 * size) ** 2
        if modality == "CT":
            pixels = np.full((size, size), -1000, np.int16)
            pixels[body], pixels[ball] = 40, 300
            ds.RescaleIntercept, ds.RescaleSlope = 0, 1
            ds.WindowCenter, ds.WindowWidth = 40, 400
        else:
            pixels = np.zeros((size, size), np.int16)
            pixels[body], pixels[ball] = 100, 3000
            ds.RescaleIntercept, ds.RescaleSlope = 0, 1
            ds.WindowCenter, ds.WindowWidth = 1000, 2000
            ds.Units = "BQML"
        ds.PixelData = pixels.astype("<i2").tobytes()
        ds.save_as(os.path.join(out, "%03d.dcm" % (i + 1)), write_like_original=False)


series("CT", "1.2.840.10008.5.1.4.1.1.2", 2, "CT CHEST 3mm")
series("PT", "1.2.840.10008.5.1.4.1.1.128", 3, "PET")
