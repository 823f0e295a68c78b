#!/usr/bin/python3
"""The peer side of the orthogonal-plane comparison (run_bench.py): VTK's
vtkImageReslice on one thread, nearest neighbour (the planes fall on voxel
centres), cutting the same planes of the same volume as
imaging_filters_plane_run in the same layout (sagittal: output x along the
slices, y along the rows, plane k at column 511 - k; coronal: output x along
the slices, y along the columns, plane k at row k), one plane index per
update. Prints "name value" lines: import_s (interpreter start to VTK and
numpy imported), setup_s, plane_ms (median update), plane_min_ms, checksum.

usage: plane_peer.py orientation(0|1|2) updates
"""
import time

T_START = time.perf_counter()
import sys  # noqa: E402

import numpy as np  # noqa: E402
import vtk  # noqa: E402
from vtk.util import numpy_support  # noqa: E402

IMPORTED = time.perf_counter()
N = 512


def main():
    orientation, updates = int(sys.argv[1]), max(1, int(sys.argv[2]))
    print("import_s %.6f" % (IMPORTED - T_START))
    t0 = time.perf_counter()
    y, x = np.ogrid[0:N, 0:N]
    plane = 73 * x.astype(np.int32) + 151 * y.astype(np.int32)
    vol = np.empty((N, N, N), dtype=np.int16)
    for z in range(N):
        vol[z] = (plane + 283 * z) % 4096 - 1024
    image = vtk.vtkImageData()
    image.SetDimensions(N, N, N)
    image.SetSpacing(1.0, 1.0, 1.0)
    array = numpy_support.numpy_to_vtk(vol.ravel(), deep=False, array_type=vtk.VTK_SHORT)
    image.GetPointData().SetScalars(array)

    reslice = vtk.vtkImageReslice()
    reslice.SetInputData(image)
    reslice.SetInterpolationModeToNearestNeighbor()
    reslice.SetOutputDimensionality(2)
    reslice.SetNumberOfThreads(1)
    reslice.SetOutputSpacing(1.0, 1.0, 1.0)
    reslice.SetOutputOrigin(0.0, 0.0, 0.0)
    if orientation == 0:
        cosines = (1, 0, 0, 0, 1, 0, 0, 0, 1)
        extent = (0, N - 1, 0, N - 1, 0, 0)
    elif orientation == 1:
        cosines = (0, 0, 1, 0, 1, 0, -1, 0, 0)  # x along z, y along y
        extent = (0, N - 1, 0, N - 1, 0, 0)
    else:
        cosines = (0, 0, 1, 1, 0, 0, 0, 1, 0)  # x along z, y along x
        extent = (0, N - 1, 0, N - 1, 0, 0)
    reslice.SetResliceAxesDirectionCosines(*cosines)
    reslice.SetOutputExtent(*extent)

    def origin(k):
        if orientation == 0:
            return (0.0, 0.0, float(k))
        if orientation == 1:
            return (float(N - 1 - k), 0.0, 0.0)
        return (0.0, float(k), 0.0)

    print("setup_s %.6f" % (time.perf_counter() - t0))
    reslice.SetResliceAxesOrigin(*origin(200))
    reslice.Update()
    out = numpy_support.vtk_to_numpy(reslice.GetOutput().GetPointData().GetScalars())
    print("checksum %d" % int(out.astype(np.int64).sum()))

    times = []
    for u in range(updates):
        reslice.SetResliceAxesOrigin(*origin(100 + u % 300))
        t = time.perf_counter()
        reslice.Update()
        times.append(1000.0 * (time.perf_counter() - t))
    times.sort()
    print("plane_ms %.6f" % times[len(times) // 2])
    print("plane_min_ms %.6f" % times[0])


if __name__ == "__main__":
    main()
