"""Orthogonal planes of the orientation phantom by numpy slicing, as the
image actor should show them: writes the plane's values, row by row, as
little-endian int16 to the given file.

    plane_reference.py OUT sagittal|coronal INDEX

Sagittal plane k is volume column 63 - k (planes count from the last
column) with image rows along the volume's y axis and image columns along
its z axis; coronal plane k is volume row k with image rows along x and
columns along z.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "viewing_support"))
import reference  # noqa: E402


def main(argv):
    out, kind, index = argv[0], argv[1], int(argv[2])
    v = reference.orientation(False)  # indexed [x, y, z]
    if kind == "sagittal":
        plane = v[v.shape[0] - 1 - index, :, :]  # [y, z]
    elif kind == "coronal":
        plane = v[:, index, :]  # [x, z]
    else:
        raise SystemExit("unknown plane " + kind)
    plane.astype("<i2").tofile(out)


if __name__ == "__main__":
    main(sys.argv[1:])
