#!/usr/bin/python3
"""Independent readers of a DICOM series folder for the loading benchmark.
Prints "name seconds" for each peer that is installed; each builds the whole
volume in memory (dcm2niix writes it to a scratch NIfTI file).

usage: reference.py folder scratch
"""
import glob
import os
import subprocess
import sys

from peer_timing import timed

folder, scratch = sys.argv[1], sys.argv[2]
files = sorted(glob.glob(folder + "/*.dcm"))


def dcm2niix():
    os.makedirs(scratch, exist_ok=True)
    subprocess.run(["dcm2niix", "-z", "n", "-b", "n", "-o", scratch, "-f", "bench", folder], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def vtk_dicom():
    import vtk
    from vtkdicom import vtkDICOMReader
    from vtk.util.numpy_support import vtk_to_numpy
    names = vtk.vtkStringArray()
    for f in files:
        names.InsertNextValue(f)
    reader = vtkDICOMReader()
    reader.SetFileNames(names)
    reader.Update()
    vtk_to_numpy(reader.GetOutput().GetPointData().GetScalars())


def gdcm_reader():
    import gdcm
    import numpy as np
    out = []
    for f in files:
        r = gdcm.ImageReader()
        r.SetFileName(f)
        if not r.Read():
            raise RuntimeError("gdcm cannot read " + f)
        img = r.GetImage()
        buf = img.GetBuffer()
        out.append(np.frombuffer(buf.encode("utf-8", "surrogateescape") if isinstance(buf, str) else buf, dtype=np.int16))
    np.stack(out)


def pydicom_numpy():
    import numpy as np
    import pydicom
    slices = [pydicom.dcmread(f) for f in files]
    slices.sort(key=lambda d: float(d.ImagePositionPatient[2]))
    volume = np.stack([d.pixel_array.astype(np.float32) * float(d.RescaleSlope) + float(d.RescaleIntercept)
                       for d in slices])
    volume.astype(np.int16)


timed("dcm2niix", dcm2niix)
timed("vtk-dicom", vtk_dicom)
timed("gdcm", gdcm_reader)
timed("pydicom+numpy", pydicom_numpy)
