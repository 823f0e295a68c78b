#!/usr/bin/python3
"""numpy reference of one 2-D cell of a viewer area drawn on screen.

  area_reference.py plane GREY FW FH X0 Y0 W H VIEW PX PY PZ WW WL

      GREY holds the grey (red channel) picture of the whole frame: FH rows
      of FW bytes, row 0 at the bottom. The cell covers the window rectangle
      (X0, Y0, W, H) (pixels, origin bottom-left) and shows the isotropic
      orientation phantom (tests/viewing_support/viewing_support.h: 64
      slices of 64 x 64 voxels, 1 mm, identity orientation) in VIEW (axial,
      sagittal or coronal) through the world point (PX, PY, PZ), windowed
      with WW and WL, framed the way a radiologist reads it (see
      viewer_reference.py): the slice's in-plane extent fills the limiting
      side of the cell, its centre at the cell's centre.

      The expected picture is a numpy slice of the phantom volume through
      the point, turned and flipped onto the screen and sampled at each
      pixel's centre. Only pixels whose neighbourhood of one voxel holds one
      value are compared (edges may be interpolated), away from the cell's
      border and the patient letters along it. Prints "compared N
      differing D kinds K": N pixels compared, D of them more than 2 grey
      levels off, K distinct expected greys among the compared pixels.
"""
import sys

import numpy as np

# World vector -> patient (L, P, S) for head first, supine.
WORLD_TO_PATIENT = np.array([[1, 0, 0], [0, 0, -1], [0, 1, 0]], dtype=float)
PATIENT_TO_WORLD = np.linalg.inv(WORLD_TO_PATIENT)

LEFT = np.array([1.0, 0, 0])
POSTERIOR = np.array([0, 1.0, 0])
SUPERIOR = np.array([0, 0, 1.0])

# Screen right and screen up of each view, in patient directions.
VIEWS = {
    "axial": (LEFT, -POSTERIOR),
    "sagittal": (POSTERIOR, SUPERIOR),
    "coronal": (LEFT, SUPERIOR),
}

DIMS = 64  # voxels per axis, 1 mm apart
MARGIN = 20  # pixels left out along the cell's border (its edge letters)
OUTSIDE = -99999  # no voxel there


def phantom():
    """The phantom's voxels from its formula, indexed [k, j, i] (z, y, x)."""
    centre = (DIMS - 1) / 2.0
    k, j, i = np.meshgrid(np.arange(DIMS), np.arange(DIMS), np.arange(DIMS), indexing="ij")
    dx, dy, dz = i - centre, j - centre, k - centre
    v = np.full((DIMS, DIMS, DIMS), -1000, dtype=np.int32)
    v[dx * dx + dy * dy + dz * dz <= 16.0 * 16.0] = 100

    def cube(cx, cy, cz):
        return (np.abs(dx - cx) <= 4) & (np.abs(dy - cy) <= 4) & (np.abs(dz - cz) <= 4)

    v[cube(0, 0, 24)] = 200
    v[cube(0, 24, 0)] = 300
    v[cube(24, 0, 0)] = 500
    return v


def windowed(values, ww, wl):
    lower = max(int(wl - ww / 2), -32768)
    upper = min(int(wl + ww / 2), 32767)
    if lower >= upper:
        upper = lower + 1
    out = (values - lower) * 255 // (upper - lower)
    return np.clip(out, 0, 255)


def plane(grey_path, fw, fh, x0, y0, w, h, view, point, ww, wl):
    frame = np.fromfile(grey_path, dtype=np.uint8).astype(np.int64).reshape(fh, fw)
    volume = phantom()
    right = PATIENT_TO_WORLD @ VIEWS[view][0]
    up = PATIENT_TO_WORLD @ VIEWS[view][1]
    normal = np.cross(right, up)
    # The volume axis along the view's normal (world x, y, z = i, j, k) and
    # the numpy slice of the phantom through the point on it.
    axis = int(np.argmax(np.abs(normal)))
    # Between two slices both are taken: the picture may blend them.
    indices = sorted({int(np.floor(point[axis] + 0.01)), int(np.ceil(point[axis] - 0.01))})
    assert all(0 <= k < DIMS for k in indices), "the point lies outside the volume"
    numpy_axis = 2 - axis  # the volume is indexed [k, j, i]
    # 2-D sections, the other two axes in [k, j, i] order.
    sections = [np.take(volume, k, axis=numpy_axis) for k in indices]
    other = [a for a in (2, 1, 0) if a != axis]  # world axes of section's rows and columns

    extent = np.full(3, DIMS - 1, dtype=float)
    scale = min(w / abs(extent @ right), h / abs(extent @ up))
    centre = extent / 2

    xs = np.arange(int(np.ceil(x0)) + MARGIN, int(np.floor(x0 + w)) - MARGIN)
    ys = np.arange(int(np.ceil(y0)) + MARGIN, int(np.floor(y0 + h)) - MARGIN)
    gx, gy = np.meshgrid(xs, ys)
    u = (gx + 0.5 - (x0 + w / 2)) / scale
    v = (gy + 0.5 - (y0 + h / 2)) / scale

    def sample(section, du, dv):
        """Expected values at every pixel, its world point moved by (du, dv)
        mm along screen right and up; OUTSIDE off the slice."""
        world = [centre[a] + (u + du) * right[a] + (v + dv) * up[a] for a in range(3)]
        rows = np.rint(world[other[0]]).astype(int)
        cols = np.rint(world[other[1]]).astype(int)
        inside = (rows >= 0) & (rows < DIMS) & (cols >= 0) & (cols < DIMS)
        return np.where(inside, section[np.clip(rows, 0, DIMS - 1), np.clip(cols, 0, DIMS - 1)], OUTSIDE)

    expected = sample(sections[0], 0, 0)
    stable = expected != OUTSIDE
    for section in sections:
        for du in (-1.0, 0.0, 1.0):
            for dv in (-1.0, 0.0, 1.0):
                stable &= sample(section, du, dv) == expected
    want = windowed(expected, ww, wl)
    got = frame[gy, gx]
    compared = int(stable.sum())
    differing = int((stable & (np.abs(got - want) > 2)).sum())
    kinds = len(np.unique(want[stable]))
    print("compared %d differing %d kinds %d" % (compared, differing, kinds))


def main(argv):
    if argv[:1] == ["plane"] and len(argv) == 14:
        plane(argv[1], int(argv[2]), int(argv[3]), float(argv[4]), float(argv[5]), float(argv[6]), float(argv[7]),
              argv[8], (float(argv[9]), float(argv[10]), float(argv[11])), float(argv[12]), float(argv[13]))
        return
    raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
