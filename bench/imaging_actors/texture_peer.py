#!/usr/bin/python3
"""The peers of the texture benchmark (run_bench.py) on the same 512 x 512
int16 slice (4c - 2r - 500) and the same window drag (width 400 + i % 100,
level 40, linear):

  numpy  rebuild the 65,536-entry byte lookup for the window and take
         the slice's values through it (np.take), then to RGB;
  vtk    vtkImageMapToWindowLevelColors on one thread, RGB output.

Prints "name value" lines: import_s, update_ms (median), update_min_ms,
checksum (sum of the last grey picture).

usage: texture_peer.py numpy|vtk UPDATES
"""
import time

T_START = time.perf_counter()
import math  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402

KIND = sys.argv[1]
if KIND == "vtk":
    import vtk  # noqa: E402
    from vtk.util import numpy_support  # noqa: E402
IMPORTED = time.perf_counter()
W = H = 512


def lookup(width, centre):
    lower = math.trunc(centre - width / 2)
    upper = math.trunc(centre + width / 2)
    if lower >= upper:
        upper = lower + 1
    n = upper - lower
    v = np.arange(-32768, 32768, dtype=np.int64)
    return (np.clip(v - lower, 0, n) * 255 // n).astype(np.uint8)


def main():
    updates = max(1, int(sys.argv[2]))
    print("import_s %.6f" % (IMPORTED - T_START))
    c = np.arange(W, dtype=np.int32)[None, :]
    r = np.arange(H, dtype=np.int32)[:, None]
    values = (4 * c - 2 * r - 500).astype(np.int16)
    times = []
    grey = None
    if KIND == "numpy":
        index = values.astype(np.int64) + 32768
        for i in range(updates):
            t = time.perf_counter()
            table = lookup(400 + i % 100, 40)
            grey = np.take(table, index)
            rgb = np.repeat(grey[:, :, None], 3, axis=2)
            times.append((time.perf_counter() - t) * 1000)
        del rgb
    else:
        image = vtk.vtkImageData()
        image.SetDimensions(W, H, 1)
        image.GetPointData().SetScalars(
            numpy_support.numpy_to_vtk(values.ravel(), deep=True, array_type=vtk.VTK_SHORT))
        mapper = vtk.vtkImageMapToWindowLevelColors()
        mapper.SetInputData(image)
        mapper.SetOutputFormatToRGB()
        mapper.SetNumberOfThreads(1)
        for i in range(updates):
            t = time.perf_counter()
            mapper.SetWindow(400 + i % 100)
            mapper.SetLevel(40)
            mapper.Update()
            times.append((time.perf_counter() - t) * 1000)
        out = numpy_support.vtk_to_numpy(mapper.GetOutput().GetPointData().GetScalars())
        grey = out.reshape(H, W, 3)[:, :, 0]
    times.sort()
    print("update_ms %.6f" % times[len(times) // 2])
    print("update_min_ms %.6f" % times[0])
    print("checksum %d" % int(grey.astype(np.int64).sum()))


if __name__ == "__main__":
    main()
