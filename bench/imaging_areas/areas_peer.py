#!/usr/bin/python3
"""The peer side of the viewer-area benchmark (run_bench.py): VTK in one
offscreen WIDTH x HEIGHT render window on the same voxels as
imaging_areas_run (512 x 512 x N int16 at 0.7 x 0.7 x 1 mm, the ramp of
bench/imaging_image_actor/bench_volume.h), each frame rendered and finished
by reading one pixel back:
  mpr        three vtkImageResliceMapper viewports (axial, sagittal,
             coronal) whose planes follow one cursor; 200 cursor steps of
             one slice along the axial normal;
  mpr3d      the same three in quarters plus a vtkFixedPointVolumeRayCastMapper
             viewport (the bone preset, two threads, interactive sampling as
             the level of detail 1 of our renderer: the picture cast at half
             the size, samples one smallest spacing apart), in two phases
             of SECONDS seconds each, as our side keeps the two apart (its
             volume pictures are cast on the renderer's own thread):
             - the 2-D frame: the cursor steps a slice and the camera turns
               by the angle of one trackball move each frame, the three
               slice viewports are rendered and the volume viewport shows
               the last picture (the volume hidden, a vtkImageActor of a
               half-size RGBA picture whose texture is loaded again each
               frame, as a new picture is on our side); mpr3d_p50_ms ...;
             - the volume pictures: the volume viewport alone (the slice
               renderers taken out), the camera turned by one trackball
               move and a picture cast each frame; mpr3d_pictures_per_s;
  compare2d  nine slice viewports (3 x 3) of nine 512 x 512 x 200 series,
             200 steps of all nine together.
Prints "name value" lines as imaging_areas_run does, and import_s.

usage: areas_peer.py WIDTH HEIGHT SCENARIO SECONDS
"""
import time

T_START = time.perf_counter()
import os  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402
import vtk  # noqa: E402
from vtk.util import numpy_support  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "voxelry"))
from compare_vtk import BONE  # noqa: E402

IMPORTED = time.perf_counter()
SIDE, SPACING = 512, 0.7
MOVE_DEGREES = 2 * 90.0 / 122


def volume(slices):
    image = vtk.vtkImageData()
    image.SetDimensions(SIDE, SIDE, slices)
    image.SetSpacing(SPACING, SPACING, 1.0)
    v = np.empty((slices, SIDE, SIDE), dtype=np.int16)
    y, x = np.ogrid[0:SIDE, 0:SIDE]
    base = 73 * x.astype(np.int32) + 151 * y.astype(np.int32)
    for z in range(slices):
        v[z] = (base + 283 * z) % 4096 - 1024
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(v.ravel(), deep=True, array_type=vtk.VTK_SHORT))
    return image


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]


def report(name, frames):
    print("%s_p50_ms %.6f" % (name, pct(frames, 0.5)))
    print("%s_p95_ms %.6f" % (name, pct(frames, 0.95)))
    print("%s_max_ms %.6f" % (name, max(frames)))


class Slice:
    """One viewport showing the plane of a reslice mapper through a point
    with a normal."""

    def __init__(self, window, image, viewport, normal, up):
        self.plane = vtk.vtkPlane()
        self.plane.SetNormal(*normal)
        mapper = vtk.vtkImageResliceMapper()
        mapper.SetInputData(image)
        mapper.SliceFacesCameraOff()
        mapper.SliceAtFocalPointOff()
        mapper.SetSlicePlane(self.plane)
        prop = vtk.vtkImageProperty()
        prop.SetColorWindow(400)
        prop.SetColorLevel(40)
        prop.SetInterpolationTypeToLinear()
        actor = vtk.vtkImageSlice()
        actor.SetMapper(mapper)
        actor.SetProperty(prop)
        self.renderer = vtk.vtkRenderer()
        self.renderer.SetViewport(*viewport)
        self.renderer.AddViewProp(actor)
        camera = self.renderer.GetActiveCamera()
        camera.ParallelProjectionOn()
        centre = image.GetCenter()
        camera.SetFocalPoint(*centre)
        camera.SetPosition(centre[0] + 1000 * normal[0], centre[1] + 1000 * normal[1], centre[2] + 1000 * normal[2])
        camera.SetViewUp(*up)
        self.renderer.ResetCamera()
        window.AddRenderer(self.renderer)

    def move(self, point):
        self.plane.SetOrigin(*point)


class Frames:
    def __init__(self, window):
        self.window = window
        self.pixel = vtk.vtkUnsignedCharArray()
        self.wall = []

    def step(self, action):
        t = time.perf_counter()
        action()
        self.window.Render()
        self.window.GetPixelData(0, 0, 0, 0, 1, self.pixel, 0)
        self.wall.append((time.perf_counter() - t) * 1000)


def three_planes(window, image, viewports):
    return [Slice(window, image, viewports[0], (0, 0, 1), (0, -1, 0)),
            Slice(window, image, viewports[1], (1, 0, 0), (0, 0, 1)),
            Slice(window, image, viewports[2], (0, 1, 0), (0, 0, 1))]


def main():
    width, height, scenario, seconds = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
    print("import_s %.6f" % (IMPORTED - T_START))
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(2)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(width, height)
    frames = Frames(window)

    if scenario == "mpr":
        image = volume(400)
        planes = three_planes(window, image, [(0, 0, 1 / 3, 1), (1 / 3, 0, 2 / 3, 1), (2 / 3, 0, 1, 1)])
        cursor = list(image.GetCenter())
        for p in planes:
            p.move(cursor)
        window.Render()
        for _ in range(200):
            def step():
                cursor[2] -= 1.0
                for p in planes:
                    p.move(cursor)
            frames.step(step)
        report("mpr", frames.wall)
    elif scenario == "mpr3d":
        image = volume(400)
        planes = three_planes(window, image, [(0, 0.5, 0.5, 1), (0, 0, 0.5, 0.5), (0.5, 0.5, 1, 1)])
        cursor = list(image.GetCenter())
        for p in planes:
            p.move(cursor)
        renderer = vtk.vtkRenderer()
        renderer.SetViewport(0.5, 0, 1, 0.5)
        mapper = vtk.vtkFixedPointVolumeRayCastMapper()
        mapper.SetInputData(image)
        mapper.SetNumberOfThreads(2)
        mapper.AutoAdjustSampleDistancesOff()
        mapper.SetBlendMode(mapper.COMPOSITE_BLEND)
        mapper.SetImageSampleDistance(2)
        mapper.SetSampleDistance(SPACING)
        mapper.SetInteractiveSampleDistance(SPACING)
        otf = vtk.vtkPiecewiseFunction()
        ctf = vtk.vtkColorTransferFunction()
        for v, a, r, g, b in BONE:
            otf.AddPoint(v, a)
            ctf.AddRGBPoint(v, r / 255, g / 255, b / 255)
        prop = vtk.vtkVolumeProperty()
        prop.SetScalarOpacity(otf)
        prop.SetColor(ctf)
        prop.SetInterpolationTypeToLinear()
        prop.SetShade(0)
        prop.SetScalarOpacityUnitDistance(1.0)
        vol = vtk.vtkVolume()
        vol.SetMapper(mapper)
        vol.SetProperty(prop)
        renderer.AddVolume(vol)
        camera = renderer.GetActiveCamera()
        camera.ParallelProjectionOn()
        renderer.ResetCamera()
        window.AddRenderer(renderer)
        window.Render()
        # The last picture as a 2-D frame shows it: an RGBA image of the cast
        # size (half the viewport) filling the volume viewport.
        picture_w, picture_h = width // 4, height // 4
        picture = vtk.vtkImageData()
        picture.SetDimensions(picture_w, picture_h, 1)
        picture.SetSpacing(SPACING * 2, SPACING * 2, 1)
        pixels = numpy_support.numpy_to_vtk(np.full(picture_w * picture_h * 4, 128, dtype=np.uint8), deep=True,
                                            array_type=vtk.VTK_UNSIGNED_CHAR)
        pixels.SetNumberOfComponents(4)
        picture.GetPointData().SetScalars(pixels)
        shown = vtk.vtkImageActor()
        shown.GetMapper().SetInputData(picture)
        shown.GetProperty().SetInterpolationTypeToLinear()
        pictures = vtk.vtkRenderer()
        pictures.SetViewport(0.5, 0, 1, 0.5)
        pictures.AddViewProp(shown)
        pictures.ResetCamera()
        vol.SetVisibility(0)
        window.AddRenderer(pictures)
        window.Render()
        start = time.perf_counter()
        i = 0
        while time.perf_counter() - start < seconds:
            def step(i=i):
                camera.Azimuth(MOVE_DEGREES)
                cursor[2] += 1.0 if (i // 150) % 2 else -1.0
                for p in planes:
                    p.move(cursor)
                picture.Modified()
            frames.step(step)
            i += 1
        report("mpr3d", frames.wall)
        # The volume pictures alone.
        window.RemoveRenderer(pictures)
        for p in planes:
            window.RemoveRenderer(p.renderer)
        vol.SetVisibility(1)
        window.Render()
        casts = Frames(window)
        start = time.perf_counter()
        while time.perf_counter() - start < seconds:
            casts.step(lambda: camera.Azimuth(MOVE_DEGREES))
        elapsed = time.perf_counter() - start
        print("mpr3d_pictures_per_s %.6f" % (len(casts.wall) / elapsed))
        print("mpr3d_picture_p50_ms %.6f" % pct(casts.wall, 0.5))
    elif scenario == "compare2d":
        images = [volume(200) for _ in range(9)]
        planes = []
        for k, image in enumerate(images):
            col, row = k % 3, k // 3
            viewport = (col / 3, 1 - (row + 1) / 3, (col + 1) / 3, 1 - row / 3)
            planes.append(Slice(window, image, viewport, (0, 0, 1), (0, -1, 0)))
        cursor = list(images[0].GetCenter())
        for p in planes:
            p.move(cursor)
        window.Render()
        for i in range(200):
            def step(i=i):
                cursor[2] += 1.0 if (i // 100) % 2 else -1.0
                for p in planes:
                    p.move(cursor)
            frames.step(step)
        report("compare2d", frames.wall)
    else:
        sys.exit("unknown scenario " + scenario)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
