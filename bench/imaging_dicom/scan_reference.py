#!/usr/bin/python3
"""Independent readers of the headers of a DICOM folder for the scan
benchmark. Prints "name seconds" for each reader that is installed.

usage: scan_reference.py folder
"""
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "imaging_series"))
from peer_timing import timed  # noqa: E402

folder = sys.argv[1]
files = sorted(glob.glob(folder + "/*.dcm"))


def dcmdump():
    # Every header of the folder, long values (the pixels) not loaded.
    subprocess.run(["dcmdump", "-q", "-M", "+sd", folder], check=True, stdout=subprocess.DEVNULL)


def pydicom_headers():
    import pydicom
    for f in files:
        ds = pydicom.dcmread(f, stop_before_pixels=True)
        (ds.get("InstanceNumber"), ds.get("ImagePositionPatient"), ds.get("ImageOrientationPatient"),
         ds.get("PixelSpacing"), ds.get("Rows"), ds.get("Columns"), ds.get("RescaleSlope"),
         ds.get("RescaleIntercept"), ds.get("Modality"), ds.get("SeriesNumber"))


timed("dcmdump -M", dcmdump)
timed("pydicom stop_before_pixels", pydicom_headers)
