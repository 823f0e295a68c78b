#!/usr/bin/python3
"""The peer of the region statistics benchmark (run_bench.py): the same
512 x 512 signed 16-bit slice and the same 64-vertex polygon as
measure_run.cpp, the pixels inside taken with an even-odd mask from
matplotlib's Path.contains_points on the vertices in pixel coordinates,
then count, total, mean, standard deviation (n - 1), minimum and maximum
with numpy. Prints "name value" lines; start-up (interpreter, imports) and
making the slice are reported apart from the timed work.

usage: stats_peer.py repeats
"""
import sys
import time

T0 = time.perf_counter()
import numpy as np  # noqa: E402
from matplotlib.path import Path  # noqa: E402

SIDE = 512


def polygon():
    lo, hi = -0.25, SIDE - 0.25
    points = []
    for side in range(4):
        for k in range(16):
            t = lo + (hi - lo) * k / 16.0
            u, v = [(t, lo), (hi, t), (hi - (t - lo), hi), (lo, hi - (t - lo))][side]
            points.append((u, v))
    return np.array(points)


def statistics(values, vertices, centres):
    mask = Path(vertices).contains_points(centres).reshape(values.shape)
    counted = values[mask].astype(np.float64)
    return (counted.size, counted.sum(), counted.mean(), counted.std(ddof=1), counted.min(), counted.max())


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    started = time.perf_counter()
    y, x = np.indices((SIDE, SIDE))
    values = ((73 * x + 151 * y) % 4096 - 1024).astype(np.int16)
    # Pixel coordinates of the vertices are what the image actor tests
    # against: (x / spacing + 0.5, y / spacing + 0.5) of the millimetres,
    # which for these vertices are the u, v above.
    vertices = polygon()
    centres = np.column_stack([x.ravel(), y.ravel()]).astype(np.float64)
    made = time.perf_counter()
    times = []
    result = None
    for _ in range(repeats):
        a = time.perf_counter()
        result = statistics(values, vertices, centres)
        times.append((time.perf_counter() - a) * 1000)
    print("startup_s %.6f" % (started - T0))
    print("setup_s %.6f" % (made - started))
    print("stats_ms %.6f" % float(np.median(times)))
    print("stats_count %d" % result[0])
    print("stats_total %.0f" % result[1])
    print("stats_min %.0f" % result[4])
    print("stats_max %.0f" % result[5])


if __name__ == "__main__":
    main()
