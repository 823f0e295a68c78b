#!/usr/bin/python3
"""The peer side of the 2-D viewer benchmark (run_bench.py): VTK in an
offscreen WIDTH x HEIGHT render window on the same voxels as
imaging_viewers_run (512 x 512 x 400 int16 at 0.7 x 0.7 x 1 mm, the ramp of
bench/imaging_image_actor/bench_volume.h), each step rendered and finished
by reading one pixel back:
  scroll   200 planes of a vtkImageResliceMapper with a vtkImageSlice;
  window   120 window changes through vtkImageProperty;
  tiles4   4 viewports of 256 x 256 slices (2 x 2), stepping a slice every
           20 frames as the cine does, over SECONDS seconds;
  tiles25  the same with 25 viewports (5 x 5);
  oblique  300 turns of the reslice plane by the angles of the drags.
Prints "name value" lines as imaging_viewers_run does, and import_s.

usage: viewers_peer.py WIDTH HEIGHT SECONDS
"""
import time

T_START = time.perf_counter()
import math  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402
import vtk  # noqa: E402
from vtk.util import numpy_support  # noqa: E402

IMPORTED = time.perf_counter()
SIDE, SLICES, SPACING = 512, 400, 0.7


def volume():
    z, y, x = np.ogrid[0:SLICES, 0:SIDE, 0:SIDE]
    v = ((73 * x.astype(np.int32) + 151 * y.astype(np.int32) + 283 * z.astype(np.int32)) % 4096 - 1024)
    image = vtk.vtkImageData()
    image.SetDimensions(SIDE, SIDE, SLICES)
    image.SetSpacing(SPACING, SPACING, 1.0)
    image.GetPointData().SetScalars(
        numpy_support.numpy_to_vtk(v.astype(np.int16).ravel(), deep=True, array_type=vtk.VTK_SHORT))
    return image


def slice256(index):
    y, x = np.ogrid[0:256, 0:256]
    v = (4 * x - 2 * y - 500 + 0 * index).astype(np.int16)
    image = vtk.vtkImageData()
    image.SetDimensions(256, 256, 1)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(v.ravel(), deep=True, array_type=vtk.VTK_SHORT))
    return image


class Timer:
    def __init__(self):
        self.wall = []
        self.cpu = []
        self.pixel = vtk.vtkUnsignedCharArray()

    def step(self, window, action):
        t, c = time.perf_counter(), time.thread_time()
        action()
        window.Render()
        window.GetPixelData(0, 0, 0, 0, 1, self.pixel, 0)
        self.cpu.append((time.thread_time() - c) * 1000)
        self.wall.append((time.perf_counter() - t) * 1000)

    def report(self, name):
        def pct(v, p):
            v = sorted(v)
            return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]
        print("%s_p50_ms %.6f" % (name, pct(self.wall, 0.5)))
        print("%s_p95_ms %.6f" % (name, pct(self.wall, 0.95)))
        print("%s_cpu_ms %.6f" % (name, pct(self.cpu, 0.5)))


def main():
    width, height, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    print("import_s %.6f" % (IMPORTED - T_START))
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(width, height)

    renderer = vtk.vtkRenderer()
    window.AddRenderer(renderer)
    mapper = vtk.vtkImageResliceMapper()
    mapper.SetInputData(volume())
    mapper.SliceFacesCameraOff()
    mapper.SliceAtFocalPointOff()
    plane = vtk.vtkPlane()
    centre = np.array([(SIDE - 1) * SPACING / 2, (SIDE - 1) * SPACING / 2, (SLICES - 1) / 2])
    plane.SetOrigin(*centre)
    plane.SetNormal(0, 0, 1)
    mapper.SetSlicePlane(plane)
    prop = vtk.vtkImageProperty()
    prop.SetColorWindow(400)
    prop.SetColorLevel(40)
    prop.SetInterpolationTypeToLinear()
    actor = vtk.vtkImageSlice()
    actor.SetMapper(mapper)
    actor.SetProperty(prop)
    renderer.AddViewProp(actor)
    renderer.ResetCamera()
    renderer.GetActiveCamera().ParallelProjectionOn()
    renderer.ResetCamera()
    window.Render()

    scroll = Timer()
    for i in range(200):
        scroll.step(window, lambda i=i: plane.SetOrigin(centre[0], centre[1], 50 + i))

    windowing = Timer()
    for i in range(120):
        def change(i=i):
            prop.SetColorWindow(400 + (i % 2) * 30)
            prop.SetColorLevel(40 + (i % 2) * 20)
        windowing.step(window, change)

    oblique = Timer()
    rotation = vtk.vtkTransform()
    rotation.PostMultiply()
    plane.SetOrigin(*centre)
    ay = math.degrees(0.6 * math.pi / 2 / 122)
    ax = math.degrees(-0.3 * math.pi / 2 / 122)
    for _ in range(300):
        def turn():
            rotation.RotateY(ay)
            rotation.RotateX(ax)
            plane.SetNormal(rotation.TransformNormal(0, 0, 1))
        oblique.step(window, turn)
    window.RemoveRenderer(renderer)

    tiles = {}
    for name, side in (("tiles4", 2), ("tiles25", 5)):
        renderers, actors = [], []
        inputs = [slice256(i) for i in range(side * side)]
        for k in range(side * side):
            r = vtk.vtkRenderer()
            col, row = k % side, k // side
            r.SetViewport(col / side, 1 - (row + 1) / side, (col + 1) / side, 1 - row / side)
            m = vtk.vtkImageResliceMapper()
            m.SetInputData(inputs[k])
            a = vtk.vtkImageSlice()
            a.SetMapper(m)
            a.SetProperty(prop)
            r.AddViewProp(a)
            r.ResetCamera()
            r.GetActiveCamera().ParallelProjectionOn()
            window.AddRenderer(r)
            renderers.append(r)
            actors.append(a)
        timer = Timer()
        frame = 0
        start = time.perf_counter()
        while time.perf_counter() - start < seconds:
            def cine(frame=frame):
                if frame % 20 == 0:
                    for k, a in enumerate(actors):
                        a.GetMapper().SetInputData(inputs[(k + frame // 20) % len(inputs)])
            timer.step(window, cine)
            frame += 1
        tiles[name] = timer
        for r in renderers:
            window.RemoveRenderer(r)

    scroll.report("scroll")
    windowing.report("window")
    tiles["tiles4"].report("tiles4")
    tiles["tiles25"].report("tiles25")
    oblique.report("oblique")


if __name__ == "__main__":
    main()
