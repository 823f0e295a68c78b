#!/usr/bin/python3
"""The peer side of the plane comparison (run_bench.py): VTK's
vtkImageReslice on as many threads as the process may use cores (its
affinity mask, as ours splits its jobs), cutting the same planes of the same
volume as imaging_filters_plane_run in the same layout, one step per update:
- axial, sagittal, coronal: nearest neighbour (the planes fall on voxel
  centres); sagittal output x along the slices, y along the rows, plane k at
  column 511 - k; coronal output x along the slices, y along the columns,
  plane k at row k;
- oblique: trilinear, on the grid ours lays out (given on the command line:
  width, height, spacings and the plane's matrix), moved along its normal by
  -20 .. 20 mm, outside samples -1024.
The volume is computed once and kept in the file the environment variable
PLANE_PEER_VOLUME names, when set. Prints "name value" lines: import_s (interpreter start to VTK and numpy
imported), setup_s, threads, plane_ms (median update), plane_min_ms,
checksum (plane 200, or the oblique plane through the centre at the samples at
least one voxel inside the volume).

usage: plane_peer.py axial|sagittal|coronal updates
       plane_peer.py oblique updates width height spacing_x spacing_y m0 .. m15
"""
import time

T_START = time.perf_counter()
import os  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402
import vtk  # noqa: E402
from vtk.util import numpy_support  # noqa: E402

IMPORTED = time.perf_counter()
N = 512


def volume():
    """The volume, kept in the file PLANE_PEER_VOLUME names (when set) so
    that later processes read it instead of computing it again."""
    cache = os.environ.get("PLANE_PEER_VOLUME")
    if cache and os.path.exists(cache) and os.path.getsize(cache) == N * N * N * 2:
        return np.fromfile(cache, dtype=np.int16).reshape((N, N, N))
    y, x = np.ogrid[0:N, 0:N]
    plane = 73 * x.astype(np.int32) + 151 * y.astype(np.int32)
    vol = np.empty((N, N, N), dtype=np.int16)
    for z in range(N):
        vol[z] = (plane + 283 * z) % 4096 - 1024
    if cache:
        part = "%s.%d" % (cache, os.getpid())
        vol.tofile(part)
        os.replace(part, cache)
    return vol


def main():
    kind, updates = sys.argv[1], max(1, int(sys.argv[2]))
    threads = len(os.sched_getaffinity(0))
    print("import_s %.6f" % (IMPORTED - T_START))
    t0 = time.perf_counter()
    vol = volume()
    image = vtk.vtkImageData()
    image.SetDimensions(N, N, N)
    image.SetSpacing(1.0, 1.0, 1.0)
    array = numpy_support.numpy_to_vtk(vol.ravel(), deep=False, array_type=vtk.VTK_SHORT)
    image.GetPointData().SetScalars(array)

    reslice = vtk.vtkImageReslice()
    reslice.SetInputData(image)
    reslice.SetOutputDimensionality(2)
    reslice.SetNumberOfThreads(threads)
    reslice.SetOutputOrigin(0.0, 0.0, 0.0)

    if kind == "oblique":
        w, h = int(sys.argv[3]), int(sys.argv[4])
        sx, sy = float(sys.argv[5]), float(sys.argv[6])
        m = [float(v) for v in sys.argv[7:23]]
        reslice.SetInterpolationModeToLinear()
        reslice.SetBackgroundLevel(-1024)
        reslice.SetOutputSpacing(sx, sy, 1.0)
        reslice.SetOutputExtent(0, w - 1, 0, h - 1, 0, 0)
        normal = m[8:11]

        def place(offset):
            axes = vtk.vtkMatrix4x4()
            for c in range(4):
                for r in range(4):
                    axes.SetElement(r, c, m[4 * c + r])
            for r in range(3):
                axes.SetElement(r, 3, m[12 + r] + offset * normal[r])
            reslice.SetResliceAxes(axes)

        first = 0
        steps = [u % 41 - 20 for u in range(updates)]
    else:
        orientation = {"axial": 0, "sagittal": 1, "coronal": 2}[kind]
        reslice.SetInterpolationModeToNearestNeighbor()
        reslice.SetOutputSpacing(1.0, 1.0, 1.0)
        reslice.SetOutputExtent(0, N - 1, 0, N - 1, 0, 0)
        if orientation == 0:
            cosines = (1, 0, 0, 0, 1, 0, 0, 0, 1)
        elif orientation == 1:
            cosines = (0, 0, 1, 0, 1, 0, -1, 0, 0)  # x along z, y along y
        else:
            cosines = (0, 0, 1, 1, 0, 0, 0, 1, 0)  # x along z, y along x
        reslice.SetResliceAxesDirectionCosines(*cosines)

        def place(k):
            if orientation == 0:
                reslice.SetResliceAxesOrigin(0.0, 0.0, float(k))
            elif orientation == 1:
                reslice.SetResliceAxesOrigin(float(N - 1 - k), 0.0, 0.0)
            else:
                reslice.SetResliceAxesOrigin(0.0, float(k), 0.0)

        first = 200
        steps = [100 + u % 300 for u in range(updates)]

    print("setup_s %.6f" % (time.perf_counter() - t0))
    print("threads %d" % threads)
    place(first)
    reslice.Update()
    out = numpy_support.vtk_to_numpy(reslice.GetOutput().GetPointData().GetScalars()).astype(np.int64)
    if kind == "oblique":
        # Only the samples at least one voxel inside the volume: the border's
        # last half voxel is sampled differently by the two sides.
        j, i = np.mgrid[0:h, 0:w]
        inside = np.ones((h, w), dtype=bool)
        for r in range(3):
            c = m[12 + r] + i * (sx * m[r]) + j * (sy * m[4 + r])
            inside &= (c >= 1.0) & (c <= N - 2.0)
        out = out.reshape((h, w))[inside]
    print("checksum %d" % int(out.sum()))

    times = []
    for step in steps:
        t = time.perf_counter()
        place(step)
        reslice.Update()
        times.append(1000.0 * (time.perf_counter() - t))
    times.sort()
    print("plane_ms %.6f" % times[len(times) // 2])
    print("plane_min_ms %.6f" % times[0])


if __name__ == "__main__":
    main()
