#!/usr/bin/python3
"""Finds where written images were cut from a source series.

usage: match_cut.py source_folder written_file...
For each written file, one line "file slice x0 y0 deviation rows columns
study series instance modality patient": the index of the source slice (in
the order of Image Position along the normal) and the column and row of the
source pixel at the written image's first pixel, so that its modality values
equal the source's over the whole image; the largest difference (mm)
between the written Image Position (Patient) and the position of that
source pixel; then the written file's Rows, Columns, Study, Series and SOP
Instance UIDs, Modality and Patient's Name (blanks shown as "_").
"file none" when no cut matches.
"""
import sys

import numpy as np
import pydicom


def values(ds):
    """Modality values of a single-frame grey image."""
    slope = float(getattr(ds, "RescaleSlope", 1))
    intercept = float(getattr(ds, "RescaleIntercept", 0))
    return ds.pixel_array.astype(np.float64) * slope + intercept


def main():
    folder, written = sys.argv[1], sys.argv[2:]
    import os

    sources = [pydicom.dcmread(os.path.join(folder, name)) for name in sorted(os.listdir(folder))]
    row = np.array([float(v) for v in sources[0].ImageOrientationPatient[:3]])
    col = np.array([float(v) for v in sources[0].ImageOrientationPatient[3:]])
    normal = np.cross(row, col)
    sources.sort(key=lambda ds: float(np.dot(normal, [float(v) for v in ds.ImagePositionPatient])))
    images = [values(ds) for ds in sources]
    for path in written:
        out = pydicom.dcmread(path)
        cut = values(out)
        h, w = cut.shape
        found = None
        for k, image in enumerate(images):
            H, W = image.shape
            if h > H or w > W:
                continue
            # Candidates: where the first pixel matches; then the whole cut.
            ys, xs = np.nonzero(image[: H - h + 1, : W - w + 1] == cut[0, 0])
            for y0, x0 in zip(ys, xs):
                if np.array_equal(image[y0 : y0 + h, x0 : x0 + w], cut):
                    found = (k, int(x0), int(y0))
                    break
            if found:
                break
        if not found:
            print("%s none" % path)
            continue
        k, x0, y0 = found
        ds = sources[k]
        sy, sx = (float(v) for v in ds.PixelSpacing)
        origin = np.array([float(v) for v in ds.ImagePositionPatient])
        expected = origin + x0 * sx * row + y0 * sy * col
        actual = np.array([float(v) for v in out.ImagePositionPatient])
        words = [str(v).replace(" ", "_") for v in (out.Rows, out.Columns, out.StudyInstanceUID, out.SeriesInstanceUID,
                                                      out.SOPInstanceUID, out.Modality, out.PatientName)]
        print("%s %d %d %d %.6f %s" % (path, k, x0, y0, float(np.max(np.abs(expected - actual))), " ".join(words)))


main()
