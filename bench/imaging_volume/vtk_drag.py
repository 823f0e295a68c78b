#!/usr/bin/python3
"""The peer of vr_drag_bench: VTK's vtkFixedPointVolumeRayCastMapper on the
same phantom, preset and camera moves, driven as the renderer benchmark's
comparison script drives it (bench/voxelry/compare_vtk.py), into a 512 x 512
offscreen window.

usage: xvfb-run -a taskset -c 0,1 python3 vtk_drag.py PHANTOM.raw opaque|semi LOD [moves (100)]

The camera starts where the volume viewer's first view puts it on this
phantom (from the front: looking along -z with y up, parallel scale
178.85 mm, the volume's centre in the middle) and turns about its view-up
by 2 x 90 / 122 degrees per move, as a trackball move of 2 points does.
The level of detail is the renderer's: the picture cast at 1 / d of the
window's size with d = 1 + round(L), L = clamp(LOD, 1, 5), and the sample
distance (1 + (L - 1) / 4) x the smallest spacing; the final picture at full
size and half the smallest spacing. VTK renders each move before returning,
so every move gives one picture.

Prints "name value" lines: import_s (interpreter start to the end of the
imports), drag_s, drag_pictures, drag_pictures_per_s, drag_renderer_ms
(median per picture), final_s and final_renderer_ms (the final-quality
picture after the last move).
"""
import time

T_START = time.perf_counter()
import os  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402
import vtk  # noqa: E402
from vtk.util import numpy_support  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "voxelry"))
from compare_vtk import BONE, NX, NY, NZ, SOFT, STEP, SX, SY, SZ  # noqa: E402

IMPORTED = time.perf_counter()

CELL = 512
SCALE = (NY - 1) * 0.5 * SY
MOVE_DEGREES = 2 * 90.0 / 122


def main():
    raw = np.fromfile(sys.argv[1], dtype="<i2")
    assert raw.size == NX * NY * NZ
    opaque = sys.argv[2] == "opaque"
    lod = float(sys.argv[3])
    moves = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    print("import_s %.6f" % (IMPORTED - T_START))

    image = vtk.vtkImageData()
    image.SetDimensions(NX, NY, NZ)
    image.SetSpacing(SX, SY, SZ)
    image.SetOrigin(-(NX - 1) * SX / 2, -(NY - 1) * SY / 2, 0)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(raw, deep=False, array_type=vtk.VTK_SHORT))

    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(2)
    ren = vtk.vtkRenderer()
    win = vtk.vtkRenderWindow()
    win.SetOffScreenRendering(1)
    win.SetSize(CELL, CELL)
    win.AddRenderer(ren)
    cam = ren.GetActiveCamera()
    cam.ParallelProjectionOn()
    cz = (NZ - 1) * SZ / 2
    cam.SetFocalPoint(0, 0, cz)
    cam.SetPosition(0, 0, cz + 1000)
    cam.SetViewUp(0, 1, 0)
    cam.SetParallelScale(SCALE)
    cam.SetClippingRange(1, 3000)

    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.SetNumberOfThreads(2)
    mapper.AutoAdjustSampleDistancesOff()
    mapper.SetBlendMode(mapper.COMPOSITE_BLEND)
    otf = vtk.vtkPiecewiseFunction()
    ctf = vtk.vtkColorTransferFunction()
    for v, a, r, g, b in (BONE if opaque else SOFT):
        otf.AddPoint(v, a)
        ctf.AddRGBPoint(v, r / 255, g / 255, b / 255)
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(otf)
    prop.SetColor(ctf)
    prop.SetInterpolationTypeToLinear()
    prop.SetShade(0)
    prop.SetScalarOpacityUnitDistance(1.0)
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)
    ren.AddVolume(volume)

    def quality(final):
        if final:
            mapper.SetImageSampleDistance(1.0)
            mapper.SetSampleDistance(STEP)
            mapper.SetInteractiveSampleDistance(STEP)
        else:
            level = min(5.0, max(1.0, lod))
            step = (1 + (level - 1) / 4) * min(SX, SY, SZ)
            mapper.SetImageSampleDistance(1 + round(level))
            mapper.SetSampleDistance(step)
            mapper.SetInteractiveSampleDistance(step)

    quality(True)
    win.Render()  # the first picture, as ours shows before the drag
    quality(False)
    times = []
    start = time.perf_counter()
    for _ in range(moves):
        cam.Azimuth(MOVE_DEGREES)
        t0 = time.perf_counter()
        win.Render()
        times.append(time.perf_counter() - t0)
    drag = time.perf_counter() - start
    quality(True)
    t0 = time.perf_counter()
    win.Render()
    final = time.perf_counter() - t0
    print("drag_s %.6f" % drag)
    print("drag_pictures %d" % moves)
    print("drag_pictures_per_s %.6f" % (moves / drag))
    print("drag_renderer_ms %.6f" % (statistics.median(times) * 1000))
    print("final_s %.6f" % final)
    print("final_renderer_ms %.6f" % (final * 1000))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
