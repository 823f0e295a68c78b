#!/usr/bin/env python3
"""Writes N DICOM files of one patient (one study, one series) made from a
sample, each with its own SOP Instance UID: f0.dcm, f1.dcm, ...

Usage: make_patient_files.py SAMPLE OUT NAME PATIENT_ID STUDY_UID N [--split]
--split puts the odd-numbered files into the subfolder "sub" of OUT.
"""
import os
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import pydicom  # noqa: E402

args = [a for a in sys.argv[1:] if a != "--split"]
split = "--split" in sys.argv[1:]
source, out, name, patient, study, count = args
data = pydicom.dcmread(source)
data.PatientName, data.PatientID = name, patient
data.StudyInstanceUID = study
data.SeriesInstanceUID = study + ".1"
for i in range(int(count)):
    data.SOPInstanceUID = data.SeriesInstanceUID + "." + str(i + 1)
    data.file_meta.MediaStorageSOPInstanceUID = data.SOPInstanceUID
    folder = os.path.join(out, "sub") if split and i % 2 else out
    os.makedirs(folder, exist_ok=True)
    data.save_as(os.path.join(folder, "f%d.dcm" % i))
