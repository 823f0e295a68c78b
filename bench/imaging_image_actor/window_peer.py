#!/usr/bin/python3
"""The peer side of the window-mapping comparison (run_bench.py): VTK's
vtkImageMapToWindowLevelColors on one thread, mapping the same 512 x 512
signed 16-bit slice (plane 200 of imaging_image_actor_window_run's volume) through
window 400 / level 40 to RGB. Prints "name value" lines: import_s, map_ms
(median update), checksum (sum of the red bytes).

usage: window_peer.py updates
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
    updates = max(1, int(sys.argv[1]))
    print("import_s %.6f" % (IMPORTED - T_START))
    y, x = np.ogrid[0:N, 0:N]
    plane = ((73 * x.astype(np.int32) + 151 * y.astype(np.int32) + 283 * 200) % 4096 - 1024).astype(np.int16)
    image = vtk.vtkImageData()
    image.SetDimensions(N, N, 1)
    array = numpy_support.numpy_to_vtk(plane.ravel(), deep=True, array_type=vtk.VTK_SHORT)
    image.GetPointData().SetScalars(array)
    mapper = vtk.vtkImageMapToWindowLevelColors()
    mapper.SetInputData(image)
    mapper.SetWindow(400)
    mapper.SetLevel(40)
    mapper.SetOutputFormatToRGB()
    mapper.SetNumberOfThreads(1)
    times = []
    for _ in range(updates):
        mapper.Modified()
        t = time.perf_counter()
        mapper.Update()
        times.append((time.perf_counter() - t) * 1000)
    out = numpy_support.vtk_to_numpy(mapper.GetOutput().GetPointData().GetScalars())
    times.sort()
    print("map_ms %.6f" % times[len(times) // 2])
    print("checksum %d" % int(out.reshape(-1, 3)[:, 0].astype(np.int64).sum()))


if __name__ == "__main__":
    main()
