"""A small axial CT series written with pydicom, and the region crops of it
computed with pydicom and numpy, apart from the viewer's reader.

    crop_reference.py make FOLDER
    crop_reference.py crop OUT X0 Y0 X1 Y1 FILE...

make: 7 files of 40 columns x 30 rows, signed 16-bit, pixel spacing 0.6 mm
between rows and 0.7 mm between columns, slices 2.5 mm apart, head first
supine, rescale intercept -1024. Every pixel is drawn from a seeded random
generator, so that no two planes, rows or columns agree. The files are
named in the reverse order of their position.

crop: the files ordered by their position along the slice normal (the
viewer's planes from the first); for each, the rescaled values of rows
Y0..Y1 and columns X0..X1 written to OUT as little-endian int16, plane
after plane, and one line on stdout: the world position of the crop's first
pixel, "x y z". The viewer's world takes the patient's (x, y, z) of a head
first supine series as (x, z, -y).
"""
import os
import sys

import numpy as np
import pydicom
from pydicom.uid import generate_uid

SAMPLE = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm"
COLUMNS, ROWS, PLANES = 40, 30, 7


def make(folder):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(20261213)
    base = pydicom.dcmread(SAMPLE)
    series = generate_uid()
    for k in range(PLANES):
        ds = base.copy()
        uid = generate_uid()
        ds.SOPInstanceUID = uid
        ds.file_meta.MediaStorageSOPInstanceUID = uid
        ds.SeriesInstanceUID = series
        ds.PatientPosition = "HFS"
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.ImagePositionPatient = [-12.5, 30.0, -20.0 + 2.5 * k]
        ds.SliceLocation = -20.0 + 2.5 * k
        ds.InstanceNumber = k + 1
        ds.SliceThickness = 2.5
        ds.SpacingBetweenSlices = 2.5
        ds.Rows, ds.Columns = ROWS, COLUMNS
        ds.PixelSpacing = [0.6, 0.7]
        ds.RescaleSlope, ds.RescaleIntercept = 1, -1024
        del ds.PixelPaddingValue
        values = rng.integers(0, 3000, size=(ROWS, COLUMNS), dtype=np.int16)
        ds.PixelData = values.astype("<i2").tobytes()
        ds.save_as(os.path.join(folder, "f%02d.dcm" % (PLANES - k)), write_like_original=False)


def crop(out, x0, y0, x1, y1, files):
    datasets = [pydicom.dcmread(name) for name in files]
    normal = np.cross(np.array(datasets[0].ImageOrientationPatient[:3], dtype=float),
                      np.array(datasets[0].ImageOrientationPatient[3:], dtype=float))
    datasets.sort(key=lambda ds: float(np.dot(normal, np.array(ds.ImagePositionPatient, dtype=float))))
    parts = []
    for ds in datasets:
        values = ds.pixel_array.astype(np.float64) * float(ds.RescaleSlope) + float(ds.RescaleIntercept)
        parts.append(values[y0:y1 + 1, x0:x1 + 1].astype("<i2").tobytes())
        row_dir = np.array(ds.ImageOrientationPatient[:3], dtype=float)
        column_dir = np.array(ds.ImageOrientationPatient[3:], dtype=float)
        between_rows, between_columns = float(ds.PixelSpacing[0]), float(ds.PixelSpacing[1])
        p = (np.array(ds.ImagePositionPatient, dtype=float) + x0 * between_columns * row_dir +
             y0 * between_rows * column_dir)
        print("%.4f %.4f %.4f" % (p[0], p[2], -p[1]))
    with open(out, "wb") as f:
        f.write(b"".join(parts))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        crop(sys.argv[2], *(int(a) for a in sys.argv[3:7]), sys.argv[7:])
