#!/usr/bin/python3
"""Writes a CT series of small images with exact geometry.

usage: make_series.py FOLDER COUNT

Files FOLDER/NN.dcm (NN from 01), one patient, study and series, instance
numbers 1..COUNT, slices 2.5 mm apart, 8 x 8 pixels of 12 bits; each carries
the attributes an anonymised copy must lose (institution, staff, station,
device, accession number, other patient IDs) and a private block.
"""
import sys

import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

folder, count = sys.argv[1], int(sys.argv[2])
CT = "1.2.840.10008.5.1.4.1.1.2"
ROOT = "1.2.826.0.1.3680043.8.498.7731"
for i in range(1, count + 1):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CT
    meta.MediaStorageSOPInstanceUID = "%s.3.%d" % (ROOT, i)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = CT
    ds.SOPInstanceUID = "%s.3.%d" % (ROOT, i)
    ds.PatientName = "Doe^Jane"
    ds.PatientID = "PID4711"
    ds.PatientBirthDate = "19700102"
    ds.PatientSex = "F"
    ds.OtherPatientNames = "Roe^Jane"
    other = Dataset()
    other.PatientID = "OLD-99"
    ds.OtherPatientIDsSequence = Sequence([other])
    ds.StudyInstanceUID = ROOT + ".1"
    ds.SeriesInstanceUID = ROOT + ".2"
    ds.StudyID = "S1"
    ds.StudyDate = "20260101"
    ds.StudyTime = "090000"
    ds.SeriesDate = "20260102"
    ds.SeriesTime = "101112"
    ds.StudyDescription = "Head routine"
    ds.SeriesDescription = "Axial 2.5 mm"
    ds.Modality = "CT"
    ds.SeriesNumber = 3
    ds.InstanceNumber = i
    ds.AccessionNumber = "ACC123"
    ds.InstitutionName = "General Hospital"
    ds.InstitutionAddress = "1 Main Street"
    ds.ReferringPhysicianName = "Who^Doctor"
    ds.OperatorsName = "Op^Erator"
    ds.StationName = "CTSTATION1"
    ds.DeviceSerialNumber = "SN-0042"
    ds.ImagePositionPatient = [-2.0, -2.0, 2.5 * i]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [0.5, 0.5]
    ds.SliceThickness = 2.5
    ds.Rows = 8
    ds.Columns = 8
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    ds.PixelData = b"".join(((i * 100 + k) % 4096).to_bytes(2, "little") for k in range(64))
    block = ds.private_block(0x0029, "ORVEXA TEST", create=True)
    block.add_new(0x01, "LO", "private note %d" % i)
    ds.save_as("%s/%02d.dcm" % (folder, i), write_like_original=False)
