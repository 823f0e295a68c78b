#!/usr/bin/python3
"""The peer of vr_thumbnails_bench: VTK's vtkFixedPointVolumeRayCastMapper
drawing the same twenty presets of the same phantom into 100 x 100 pictures
(offscreen, parallel camera on the renderer's default view, sample distance
half the smallest spacing), each read back as the thumbnail would be.

usage: xvfb-run -a taskset -c 0,1 python3 vtk_thumbnails.py PHANTOM.raw [repeats]
Prints "vtk_s <seconds>" per repeat: from making the mapper (once for the
series) to the twentieth picture read back (imports and reading the raw
file not included).
"""
import os
import sys
import time

import numpy as np
import vtk
from vtk.util import numpy_support

# The phantom's size and the transfer functions of the renderer benchmark.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "voxelry"))
from compare_vtk import BONE, MIP, NX, NY, NZ, SOFT, STEP, SX, SY, SZ  # noqa: E402


def preset(k):
    base = (BONE, SOFT, MIP)[k % 3]
    shift = 10 * (k // 3)
    return [(v + shift, a, r, g, b) for v, a, r, g, b in base], k % 3 == 2


def run(image):
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(2)
    ren = vtk.vtkRenderer()
    win = vtk.vtkRenderWindow()
    win.SetOffScreenRendering(1)
    win.SetSize(100, 100)
    win.AddRenderer(ren)
    cam = ren.GetActiveCamera()
    cam.ParallelProjectionOn()
    cz = (NZ - 1) * SZ / 2
    start = time.perf_counter()
    # One mapper for the series, as ours loads the series once: each preset
    # changes only the blend mode and the volume's property.
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.SetNumberOfThreads(2)
    mapper.AutoAdjustSampleDistancesOff()
    mapper.SetSampleDistance(STEP)
    mapper.SetInteractiveSampleDistance(STEP)
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    ren.AddVolume(volume)
    for k in range(20):
        points, mip = preset(k)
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
        prop.SetShade(0)
        prop.SetScalarOpacityUnitDistance(1.0)
        volume.SetProperty(prop)
        cam.SetFocalPoint(0, 0, cz)
        cam.SetPosition(0, -500, cz)
        cam.SetViewUp(0, 0, 1)
        cam.SetParallelScale(0.55 * max(NX * SX, NY * SY, NZ * SZ))
        cam.SetClippingRange(1, 2000)
        win.Render()
        grab = vtk.vtkWindowToImageFilter()
        grab.SetInput(win)
        grab.SetInputBufferTypeToRGB()
        grab.ReadFrontBufferOff()
        grab.Update()
        numpy_support.vtk_to_numpy(grab.GetOutput().GetPointData().GetScalars())
    return time.perf_counter() - start


def main():
    raw = np.fromfile(sys.argv[1], dtype="<i2")
    assert raw.size == NX * NY * NZ
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    image = vtk.vtkImageData()
    image.SetDimensions(NX, NY, NZ)
    image.SetSpacing(SX, SY, SZ)
    image.SetOrigin(-(NX - 1) * SX / 2, -(NY - 1) * SY / 2, 0)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(raw, deep=False, array_type=vtk.VTK_SHORT))
    for _ in range(repeats):
        print("vtk_s %.6f" % run(image), flush=True)


if __name__ == "__main__":
    main()
