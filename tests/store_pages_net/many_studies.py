#!/usr/bin/python3
"""Writes count copies of a DICOM file, each a study of its own: new study,
series and instance UIDs and the patient name "Many^NNN".

usage: many_studies.py source folder count
"""
import sys
import pydicom
from pydicom.uid import generate_uid
src, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
ds = pydicom.dcmread(src)
for i in range(count):
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.PatientName = "Many^%03d" % (i + 1)
    ds.save_as("%s/s%03d.dcm" % (folder, i + 1))
