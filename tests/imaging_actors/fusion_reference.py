#!/usr/bin/python3
"""The fused PET-CT picture of shader_screen_test's fusion case, computed
from the two phantoms' formulas with numpy: what the render window should
show, never taken from the program.

    fusion_reference.py OUT WIDTH HEIGHT

Writes HEIGHT rows (the bottom row first, as the frame is read back) of
WIDTH pixels R, G, B, SURE: the expected colour and 1 where the pixel lies
well inside one value of both layers, 0 elsewhere (outside a volume, or
where a magnified layer may blend neighbouring texels: within a voxel
spacing, plus half a millimetre for the placement, of a voxel of another
value).

The scene: a camera looking along +y at (28, 14, -28) mm, screen right
along +x and screen up along +z, two screen pixels per millimetre, the
focal point at the middle of the window. Both volumes lie in the axial
frame (volume x -> world x, volume y -> world -z, volume z -> world y):
  CT  80 x 80 x 40 int16 at 0.7 mm, 300 in the cube |x-40|, |y-40|,
      |z-20| <= 2 and 0 elsewhere; window 1000 / 300; shown: slice 20.
  PET 14 x 14 x 8 float at 4 mm, 500 where (4x-28)^2 + (4y-28)^2 +
      (4z-14)^2 <= 100 and 0 elsewhere; window 1000 / 500.
Each voxel covers half a voxel either side of its centre. The PET plane
through y = 14 mm is halfway between slices 3 and 4, which show the same
section of the sphere; both are computed and pixels where they differ are
not sure. The PET layer's colour table entry i is (i, 0, 0) with alpha i,
blended straight over the CT grey g: (i a + g (1 - a), g (1 - a),
g (1 - a)) with a = i / 255.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "viewing_support"))
import reference  # noqa: E402

FOCAL = (28.0, 14.0, -28.0)
PIXELS_PER_MM = 2.0


def voxel(mm, spacing):
    """Index of the voxel covering a position (half-voxel placement)."""
    return np.floor(mm / spacing + 0.5).astype(np.int64)


def ct_value(wx, wz):
    sp, n = 0.7, 80
    i, j, k = voxel(wx, sp), voxel(-wz, sp), 20
    inside = (i >= 0) & (i < n) & (j >= 0) & (j < n)
    cube = (np.abs(i - 40) <= 2) & (np.abs(j - 40) <= 2) & (abs(k - 20) <= 2)
    return np.where(cube, 300, 0), inside


def pet_value(wx, wz, k):
    sp, n = 4.0, 14
    i, j = voxel(wx, sp), voxel(-wz, sp)
    inside = (i >= 0) & (i < n) & (j >= 0) & (j < n)
    d2 = (i * 4 - 28) ** 2 + (j * 4 - 28) ** 2 + (k * 4 - 14) ** 2
    return np.where(d2 <= 100, 500.0, 0.0), inside


def ct_grey(wx, wz):
    table, lo = reference.integer_lookup("int16", 1000, 300, 0)
    ct, inside = ct_value(wx, wz)
    return table[ct - lo].astype(np.int64), inside


def pet_index(wx, wz):
    pet3, inside = pet_value(wx, wz, 3)
    pet4, _ = pet_value(wx, wz, 4)
    index = reference.float_window(pet4, 1000, 500, 0).astype(np.int64)
    return index, inside & (pet3 == pet4)


def steady(layer, wx, wz, margin):
    """The layer's value and where it is the same all around within margin."""
    value, sure = layer(wx, wz)
    for du in (-margin, 0.0, margin):
        for dv in (-margin, 0.0, margin):
            v2, s2 = layer(wx + du, wz + dv)
            sure = sure & s2 & (v2 == value)
    return value, sure


def main(argv):
    out, width, height = argv[0], int(argv[1]), int(argv[2])
    x = (np.arange(width) + 0.5 - width / 2) / PIXELS_PER_MM
    y = (np.arange(height) + 0.5 - height / 2) / PIXELS_PER_MM
    wx = FOCAL[0] + x[None, :]  # rows bottom first
    wz = FOCAL[2] + y[:, None]
    wx, wz = np.broadcast_arrays(wx, wz)
    grey, ct_sure = steady(ct_grey, wx, wz, 0.7 + 0.5)
    index, pet_sure = steady(pet_index, wx, wz, 4.0 + 0.5)
    sure = ct_sure & pet_sure
    a = index / 255.0
    rgba = np.zeros((height, width, 4), dtype=np.uint8)
    rgba[..., 0] = np.rint(index * a + grey * (1 - a))
    rgba[..., 1] = np.rint(grey * (1 - a))
    rgba[..., 2] = rgba[..., 1]
    rgba[..., 3] = sure
    rgba.tofile(out)


if __name__ == "__main__":
    main(sys.argv[1:])
