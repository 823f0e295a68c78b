#!/usr/bin/python3
"""Times VTK's CPU ray-cast mapper (vtkFixedPointVolumeRayCastMapper) on the
same voxels, transfer functions and sample distance as voxelry_bench.

usage: xvfb-run -a taskset -c 0,1 python3 compare_vtk.py PHANTOM.raw
Prints seconds per 512 x 512 frame for each preset (first frame and final
frame after a camera change), two threads, automatic sample distance off.

   or: xvfb-run -a taskset -c CORES python3 compare_vtk.py PHANTOM.raw --pictures PREFIX THREADS [PRESETS]
One side of run_bench.py: "name value" lines (import_s, <preset>_first_s,
<preset>_final_s) on THREADS threads for the presets named (a,b; all by
default), and each preset's picture at the
first camera written to PREFIX<preset>.rgb (rows bottom first).
"""
import time

T_START = time.perf_counter()
import math  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402
import vtk  # noqa: E402
from vtk.util import numpy_support  # noqa: E402

IMPORTED = time.perf_counter()

NX, NY, NZ = 512, 512, 400
SX, SY, SZ = 0.7, 0.7, 1.0
STEP = 0.5 * min(SX, SY, SZ)  # final-quality sample distance of voxelry

BONE = [(-1000, 0, 0, 0, 0), (150, 0, 230, 210, 180), (300, 1, 240, 225, 200), (3000, 1, 255, 255, 255)]
SOFT = [(-1000, 0, 0, 0, 0), (-300, 0, 0, 0, 0), (-100, 0.02, 200, 120, 100),
        (100, 0.05, 230, 150, 120), (300, 0.3, 255, 230, 200), (1500, 0.6, 255, 255, 255)]
MIP = [(-200, 1, 0, 0, 0), (1200, 1, 255, 255, 255)]
PRESETS = [("bone", BONE, False, False), ("bone_shaded", BONE, True, False), ("soft", SOFT, False, False),
           ("soft_shaded", SOFT, True, False), ("mip", MIP, False, True)]


def main():
    raw = np.fromfile(sys.argv[1], dtype="<i2")
    assert raw.size == NX * NY * NZ
    image = vtk.vtkImageData()
    image.SetDimensions(NX, NY, NZ)
    image.SetSpacing(SX, SY, SZ)
    image.SetOrigin(-(NX - 1) * SX / 2, -(NY - 1) * SY / 2, 0)
    arr = numpy_support.numpy_to_vtk(raw, deep=False, array_type=vtk.VTK_SHORT)
    image.GetPointData().SetScalars(arr)

    pictures = len(sys.argv) > 3 and sys.argv[2] == "--pictures"
    prefix = sys.argv[3] if pictures else ""
    threads = int(sys.argv[4]) if pictures else 2
    only = sys.argv[5].split(",") if pictures and len(sys.argv) > 5 else None
    if pictures:
        print("import_s %.6f" % (IMPORTED - T_START))
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(threads)
    ren = vtk.vtkRenderer()
    win = vtk.vtkRenderWindow()
    win.SetOffScreenRendering(1)
    win.SetSize(512, 512)
    win.AddRenderer(ren)
    cam = ren.GetActiveCamera()
    cam.ParallelProjectionOn()
    cz = (NZ - 1) * SZ / 2

    for name, points, shade, mip in PRESETS:
        if only and name not in only:
            continue
        mapper = vtk.vtkFixedPointVolumeRayCastMapper()
        mapper.SetInputData(image)
        mapper.SetNumberOfThreads(threads)
        mapper.AutoAdjustSampleDistancesOff()
        mapper.SetSampleDistance(STEP)
        mapper.SetInteractiveSampleDistance(STEP)
        mapper.SetBlendMode(mapper.MAXIMUM_INTENSITY_BLEND if mip else mapper.COMPOSITE_BLEND)
        otf = vtk.vtkPiecewiseFunction()
        ctf = vtk.vtkColorTransferFunction()
        for v, a, r, g, b in points:
            otf.AddPoint(v, 1.0 if mip else a)
            ctf.AddRGBPoint(v, r / 255, g / 255, b / 255)
        prop = vtk.vtkVolumeProperty()
        prop.SetScalarOpacity(otf)
        prop.SetColor(ctf)
        prop.SetInterpolationTypeToLinear()
        prop.SetShade(1 if shade else 0)
        prop.SetAmbient(0.15)
        prop.SetDiffuse(0.9)
        prop.SetSpecular(0.3)
        prop.SetSpecularPower(15)
        prop.SetScalarOpacityUnitDistance(1.0)
        volume = vtk.vtkVolume()
        volume.SetMapper(mapper)
        volume.SetProperty(prop)
        ren.RemoveAllViewProps()
        ren.AddVolume(volume)

        def place(angle):
            cam.SetFocalPoint(0, 0, cz)
            cam.SetPosition(500 * math.sin(angle), -500 * math.cos(angle), cz)
            cam.SetViewUp(0, 0, 1)
            cam.SetParallelScale(210)
            cam.SetClippingRange(1, 2000)

        place(0)
        t0 = time.perf_counter()
        win.Render()
        first = time.perf_counter() - t0
        if pictures:
            grab = vtk.vtkWindowToImageFilter()
            grab.SetInput(win)
            grab.SetInputBufferTypeToRGB()
            grab.ReadFrontBufferOff()
            grab.Update()
            rgb = numpy_support.vtk_to_numpy(grab.GetOutput().GetPointData().GetScalars())
            rgb.astype(np.uint8).tofile(prefix + name + ".rgb")
        times = []
        for k in range(1, 6):
            place(0.02 * k)
            t0 = time.perf_counter()
            win.Render()
            times.append(time.perf_counter() - t0)
        final = sorted(times)[len(times) // 2]
        if pictures:
            print("%s_first_s %.6f\n%s_final_s %.6f" % (name, first, name, final), flush=True)
        else:
            print(f"vtk {name} first {first:.3f} s final {final:.3f} s", flush=True)


if __name__ == "__main__":
    main()
