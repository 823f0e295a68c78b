#!/usr/bin/python3
"""One peer side of the series-load comparison (run_bench.py): vtk-dicom's
vtkDICOMReader builds the whole volume of a folder in memory, as a numpy
array, on one thread. Prints "name value" lines: import_s (interpreter start
to the imports done) and load_s (the load itself).

usage: peer_load.py FOLDER
"""
import time

T_START = time.perf_counter()
import glob  # noqa: E402
import sys  # noqa: E402

import vtk  # noqa: E402
from vtk.util.numpy_support import vtk_to_numpy  # noqa: E402
from vtkdicom import vtkDICOMReader  # noqa: E402

IMPORTED = time.perf_counter()


def main():
    print("import_s %.6f" % (IMPORTED - T_START))
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(1)
    t0 = time.perf_counter()
    names = vtk.vtkStringArray()
    for f in sorted(glob.glob(sys.argv[1] + "/*.dcm")):
        names.InsertNextValue(f)
    reader = vtkDICOMReader()
    reader.SetFileNames(names)
    reader.Update()
    volume = vtk_to_numpy(reader.GetOutput().GetPointData().GetScalars())
    print("load_s %.6f" % (time.perf_counter() - t0))
    print("voxels %d" % volume.size)


if __name__ == "__main__":
    main()
