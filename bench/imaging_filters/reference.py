"""Independent timings for the filter benchmarks.

Reads jobs, one a line, from the file named on the command line, and prints
"<name> <milliseconds>" for each: the median time of the same workload run
with numpy (orthogonal planes and slabs), VTK's vtkImageReslice with linear
interpolation (oblique planes and slabs, one thread) and scipy's
map_coordinates with order 1 (oblique planes, random points).

Job lines:
  plane <name> <orientation 0|1|2> <index> <slab> <mode 0..3>
  oblique <name> <W> <H> <sx> <sy> <slabStep> <slab> <mode> <16 matrix values, column-major>
  points <name> <pixel type 0..3> <count>
"""
import sys
import time

import numpy as np

N = 512


def median_ms(fn, min_runs=5, min_seconds=0.3):
    times = []
    start = time.perf_counter()
    while len(times) < min_runs or (time.perf_counter() - start < min_seconds and len(times) < 200):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return 1000.0 * sorted(times)[len(times) // 2]


def plane_job(vol, orientation, k, slab, mode):
    half = slab // 2
    n = vol.shape[{0: 0, 1: 2, 2: 1}[orientation]]
    lo, hi = max(0, k - half), min(n - 1, k + half)
    reduce = {0: np.min, 1: np.max, 2: np.mean, 3: np.sum}[mode]
    col = N - 1 - k

    if orientation == 0:
        if slab == 1:
            return lambda: np.ascontiguousarray(vol[k])
        return lambda: reduce(vol[lo:hi + 1], axis=0)
    if orientation == 1:
        if slab == 1:
            return lambda: np.ascontiguousarray(vol[:, :, col].T)
        return lambda: np.ascontiguousarray(reduce(vol[:, :, N - 1 - hi:N - lo], axis=2).T)
    if slab == 1:
        return lambda: np.ascontiguousarray(vol[:, k, :].T)
    return lambda: np.ascontiguousarray(reduce(vol[:, lo:hi + 1, :], axis=1).T)


def vtk_job(vtk_image, w, h, sx, sy, step, slab, mode, m):
    import vtk
    axes = vtk.vtkMatrix4x4()
    for c in range(4):
        for r in range(4):
            axes.SetElement(r, c, m[4 * c + r])
    reslice = vtk.vtkImageReslice()
    reslice.SetInputData(vtk_image)
    reslice.SetResliceAxes(axes)
    reslice.SetInterpolationModeToLinear()
    reslice.SetOutputDimensionality(2)
    reslice.SetOutputOrigin(0.0, 0.0, 0.0)
    reslice.SetOutputSpacing(sx, sy, step)
    reslice.SetOutputExtent(0, w - 1, 0, h - 1, 0, 0)
    reslice.SetBackgroundLevel(-1024)
    reslice.SetNumberOfThreads(1)
    if slab > 1:
        reslice.SetSlabNumberOfSlices(slab)
        {0: reslice.SetSlabModeToMin, 1: reslice.SetSlabModeToMax,
         2: reslice.SetSlabModeToMean, 3: reslice.SetSlabModeToSum}[mode]()

    def run():
        reslice.Modified()
        reslice.Update()
    return run


def scipy_oblique_job(vol, w, h, sx, sy, m):
    from scipy.ndimage import map_coordinates
    i, j = np.meshgrid(np.arange(w, dtype=np.float32), np.arange(h, dtype=np.float32))
    pts = [m[12 + a] + i * sx * m[a] + j * sy * m[4 + a] for a in range(3)]
    coords = np.stack([pts[2], pts[1], pts[0]])  # spacing 1 mm: indices
    return lambda: map_coordinates(vol, coords, order=1, cval=-1024.0)


def points_job(pixel_type, count):
    from scipy.ndimage import map_coordinates
    dtype = {0: np.uint8, 1: np.int16, 2: np.float32, 3: np.uint16}[pixel_type]
    rng = np.random.default_rng(pixel_type)
    n = 256
    vol = rng.integers(0, 200, size=(n, n, n)).astype(dtype)
    coords = rng.uniform(0, n - 1, size=(3, count)).astype(np.float32)
    return lambda: map_coordinates(vol, coords, order=1)


def main():
    jobs = [line.split() for line in open(sys.argv[1]) if line.strip()]
    rng = np.random.default_rng(1)
    vol = rng.integers(-1024, 3000, size=(N, N, N), dtype=np.int16)
    vtk_image = None
    for job in jobs:
        kind, name = job[0], job[1]
        try:
            if kind == "plane":
                fn = plane_job(vol, *map(int, job[2:6]))
            elif kind == "oblique" or kind == "oblique-scipy":
                w, h = int(job[2]), int(job[3])
                sx, sy, step = map(float, job[4:7])
                slab, mode = int(job[7]), int(job[8])
                m = [float(v) for v in job[9:25]]
                if kind == "oblique-scipy":
                    fn = scipy_oblique_job(vol, w, h, sx, sy, m)
                else:
                    if vtk_image is None:
                        import vtk
                        from vtk.util import numpy_support
                        vtk_image = vtk.vtkImageData()
                        vtk_image.SetDimensions(N, N, N)
                        vtk_image.SetSpacing(1.0, 1.0, 1.0)
                        vtk_image.GetPointData().SetScalars(
                            numpy_support.numpy_to_vtk(vol.ravel(), deep=False))
                    fn = vtk_job(vtk_image, w, h, sx, sy, step, slab, mode, m)
            elif kind == "points":
                fn = points_job(int(job[2]), int(job[3]))
            else:
                continue
            print(name, median_ms(fn, min_runs=3 if kind == "points" else 5), flush=True)
        except ImportError as error:
            print(name, "nan", "#", error, flush=True)


if __name__ == "__main__":
    main()
