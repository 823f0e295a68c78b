#!/usr/bin/python3
"""The peer side of the window-mapping comparison (run_bench.py): VTK's
vtkImageMapToWindowLevelColors on one thread, mapping the same 512 x 512
signed 16-bit slice (plane 200 of imaging_image_actor_window_run's volume) through
window 400 / level 40 to RGB. Prints "name value" lines as
imaging_image_actor_window_run does: import_s, map_ms (median update under a
new window 401 + i % 50 / 40 each time, as a window drag), map_fixed_ms
(median update with the window unchanged), checksum (sum of the red bytes of
the output after an update at 400 / 40).

usage: window_peer.py updates [TEXELS_FILE]
TEXELS_FILE receives that output (RGB rows, row 0 first).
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
    mapper.Update()
    times = []
    for i in range(updates):
        t = time.perf_counter()
        mapper.SetWindow(401 + i % 50)
        mapper.Update()
        times.append((time.perf_counter() - t) * 1000)
    mapper.SetWindow(400)
    mapper.Update()
    fixed = []
    for _ in range(updates):
        mapper.Modified()
        t = time.perf_counter()
        mapper.Update()
        fixed.append((time.perf_counter() - t) * 1000)
    out = numpy_support.vtk_to_numpy(mapper.GetOutput().GetPointData().GetScalars()).reshape(-1, 3)
    times.sort()
    fixed.sort()
    print("map_ms %.6f" % times[len(times) // 2])
    print("map_fixed_ms %.6f" % fixed[len(fixed) // 2])
    print("checksum %d" % int(out[:, 0].astype(np.int64).sum()))
    if len(sys.argv) > 2:
        out.astype(np.uint8).tofile(sys.argv[2])


if __name__ == "__main__":
    main()
