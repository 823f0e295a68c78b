#!/usr/bin/python3
"""Writes one DICOM series for the study list tests.

usage: make_study_series.py folder count modality description number
                            patient_id study_uid series_uid [first_grey] [first_instance] [size]

count files of size x size (default 16 x 16) unsigned 16-bit pixels; the study date falls
with the study UID's last three digits (100 newest); every pixel of image i holds
first_grey + 20 * i (first_grey defaults to 10), with a window of centre 128
and width 256, so that the PNG of image i is the uniform grey of that value.
Instance numbers run from first_instance (default 1).
"""
import sys

import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

folder, count, modality, desc, number = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
patient, study, series = sys.argv[6], sys.argv[7], sys.argv[8]
first_grey = int(sys.argv[9]) if len(sys.argv) > 9 else 10
first_instance = int(sys.argv[10]) if len(sys.argv) > 10 else 1
size = int(sys.argv[11]) if len(sys.argv) > 11 else 16
for i in range(count):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    uid = "%s.%d" % (series, first_instance + i)
    meta.MediaStorageSOPInstanceUID = uid
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, uid
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.Modality, ds.PatientName, ds.PatientID = modality, "Study^" + patient, patient
    ds.StudyID, ds.SeriesDescription = "S" + study[-3:], desc
    # Series numbers that are not integers ("2a") are kept as text.
    ds.add_new(0x00200011, "IS" if number.isdigit() else "LO", number)
    # Studies with a lower UID suffix are newer: 100 on 2024-12-30, 200 on
    # 2024-12-29 ...
    ds.StudyDate, ds.StudyTime, ds.StudyDescription = "2024%04d" % (1231 - int(study[-3:]) // 100), "101010", "Study " + study[-3:]
    ds.InstitutionName = "Test Hospital"
    ds.InstanceNumber = first_instance + i
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.ImagePositionPatient = [0.0, 0.0, 2.5 * (first_instance + i)]
    ds.PixelSpacing = [0.7, 0.7]
    ds.SliceThickness = 2.5
    if modality == "CT":
        ds.KVP, ds.XRayTubeCurrent = 120, 200
    ds.Rows = ds.Columns = size
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.WindowCenter, ds.WindowWidth = 128, 256
    ds.PixelData = np.full((size, size), first_grey + 20 * i, dtype="<u2").tobytes()
    ds.save_as("%s/img%03d.dcm" % (folder, first_instance + i), write_like_original=False)
