#!/usr/bin/python3
"""numpy references of the 2-D cell's screen tests.

  viewer_reference.py markers ANISOTROPIC VIEW WIDTH HEIGHT WW WL
      The orientation phantom (tests/viewing_support/viewing_support.h) in a
      WIDTH x HEIGHT cell shown in VIEW (axial, sagittal or coronal) the way
      a radiologist reads it: axial with the patient's left on the screen's
      right and anterior at the top, sagittal with superior at the top and
      anterior on the left, coronal with superior at the top and left on the
      right; the slice's in-plane extent ((n - 1) x spacing per axis) fills
      the limiting side, its centre at the cell's centre. Prints one line
      per shape in the plane: "NAME VALUE GREY X Y", the windowed grey of
      its value and the window point (origin bottom-left, pixels) of its
      centre (for a cube, the middle of the voxels it holds); then "edges T B L R", the patient letters of the four edges.

  viewer_reference.py turns WIDTH HEIGHT BEFORE AFTER KIND
      Two grey pictures (HEIGHT rows of WIDTH bytes, row 0 at the top):
      prints the largest difference between AFTER and np.fliplr(BEFORE)
      (KIND fliplr), np.flipud(BEFORE) (flipud) or np.rot90(BEFORE, k) (rot90
      with k = 1 for a quarter turn counter-clockwise, KIND "rot90:k").

The viewer's world is the patient's space under a fixed turn: for a patient
lying head first and supine, patient (left, posterior, superior) =
(x, -z, y) of the world.
"""
import sys

import numpy as np

# World vector -> patient (L, P, S) for head first, supine.
WORLD_TO_PATIENT = np.array([[1, 0, 0], [0, 0, -1], [0, 1, 0]], dtype=float)
PATIENT_TO_WORLD = np.linalg.inv(WORLD_TO_PATIENT)

# Patient directions as (L, P, S) vectors.
LEFT = np.array([1.0, 0, 0])
POSTERIOR = np.array([0, 1.0, 0])
SUPERIOR = np.array([0, 0, 1.0])

# Screen right and screen up of each view, in patient directions.
VIEWS = {
    "axial": (LEFT, -POSTERIOR),
    "sagittal": (POSTERIOR, SUPERIOR),
    "coronal": (LEFT, SUPERIOR),
}

# Shapes of the phantom by their world offsets from the centre (mm).
SHAPES = [("sphere", 100, (0, 0, 0)), ("x-cube", 500, (24, 0, 0)), ("y-cube", 300, (0, 24, 0)),
          ("z-cube", 200, (0, 0, 24))]


def letter(patient_vector):
    names = {(0, 1): "L", (0, -1): "R", (1, 1): "P", (1, -1): "A", (2, 1): "S", (2, -1): "I"}
    axis = int(np.argmax(np.abs(patient_vector)))
    return names[(axis, int(np.sign(patient_vector[axis])))]


def cube_centre(offset, dims, spacing):
    """Where a cube of half side 4 mm around offset shows its centre: the
    middle between the first and the last voxel centre it holds on each
    axis (the picture is flat between them)."""
    centre = []
    for o, n, s in zip(offset, dims, spacing):
        p = np.arange(n) * s - (n - 1) * s / 2
        inside = p[np.abs(p - o) <= 4]
        centre.append((inside.min() + inside.max()) / 2)
    return np.array(centre)


def windowed(value, ww, wl):
    lower = max(int(wl - ww / 2), -32768)
    upper = min(int(wl + ww / 2), 32767)
    if lower >= upper:
        upper = lower + 1
    if value <= lower:
        return 0
    if value >= upper:
        return 255
    return int((value - lower) * 255 / (upper - lower))


def markers(anisotropic, view, width, height, ww, wl):
    dims = (92, 92, 26) if anisotropic else (64, 64, 64)
    spacing = np.array((0.7, 0.7, 2.5) if anisotropic else (1.0, 1.0, 1.0))
    extent = (np.array(dims) - 1) * spacing
    right_p, up_p = VIEWS[view]
    right = PATIENT_TO_WORLD @ right_p
    up = PATIENT_TO_WORLD @ up_p
    normal = np.cross(right, up)
    x_range = abs(extent @ right)
    y_range = abs(extent @ up)
    scale = min(width / x_range, height / y_range)
    for name, value, offset in SHAPES:
        offset = np.array(offset, dtype=float)
        if abs(offset @ normal) > 1e-9:
            continue
        if name != "sphere":
            offset = cube_centre(offset, dims, spacing)
        x = width / 2 + (offset @ right) * scale
        y = height / 2 + (offset @ up) * scale
        print("%s %d %d %.3f %.3f" % (name, value, windowed(value, ww, wl), x, y))
    print("scale %.6f" % scale)
    print("edges %s %s %s %s" % (letter(up_p), letter(-up_p), letter(-right_p), letter(right_p)))


def turns(width, height, before_path, after_path, kind):
    before = np.fromfile(before_path, dtype=np.uint8).astype(np.int64).reshape(height, width)
    after = np.fromfile(after_path, dtype=np.uint8).astype(np.int64).reshape(height, width)
    if kind == "fliplr":
        want = np.fliplr(before)
    elif kind == "flipud":
        want = np.flipud(before)
    elif kind.startswith("rot90:"):
        want = np.rot90(before, int(kind.split(":")[1]))
    else:
        raise SystemExit("unknown kind " + kind)
    print("%d" % np.abs(want - after).max())


def main(argv):
    if argv[:1] == ["markers"] and len(argv) == 7:
        markers(argv[1] == "1", argv[2], int(argv[3]), int(argv[4]), float(argv[5]), float(argv[6]))
        return
    if argv[:1] == ["turns"] and len(argv) == 6:
        turns(int(argv[1]), int(argv[2]), argv[3], argv[4], argv[5])
        return
    raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
