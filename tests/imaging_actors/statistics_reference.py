"""Expected statistics texts of measurement regions on the measurement
phantom (reference.py), computed with numpy from the pixel tests the image
actor is meant to use; prints the text the actor should answer.

    statistics_reference.py int16|pet polygon X0 Y0 X1 Y1 ...
    statistics_reference.py int16|pet circle CX CY R

Coordinates are millimetres in the slice plane (0.5 mm pixels); pixel (c, r)
has its centre at (0.5 c, 0.5 r). A polygon pixel counts when its centre lies
inside the polygon by the even-odd rule; a circle pixel counts when
(0.5 c - cx)^2 + (0.5 r - cy)^2 <= R^2.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "viewing_support"))
import reference  # noqa: E402

SPACING = 0.5


def fmt(value):
    text = "%.2f" % np.float32(value)
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def even_odd(px, py, cols, rows):
    inside = np.zeros(cols.shape, dtype=bool)
    n = len(px)
    j = n - 1
    for i in range(n):
        spans = (py[i] > rows) != (py[j] > rows)
        with np.errstate(divide="ignore", invalid="ignore"):
            cross = (px[j] - px[i]) * (rows - py[i]) / (py[j] - py[i]) + px[i]
        inside ^= spans & (cols < cross)
        j = i
    return inside


def main(argv):
    kind, shape, numbers = argv[0], argv[1], [float(a) for a in argv[2:]]
    values = reference.measurement().astype(np.float64)
    if kind == "pet":
        values = 150000 + 10 * values
    rows, cols = np.indices(values.shape).astype(np.float64)
    if shape == "polygon":
        xs, ys = np.array(numbers[0::2]), np.array(numbers[1::2])
        mask = even_odd(xs / SPACING, ys / SPACING, cols, rows)
        area = abs(np.sum(xs * np.roll(ys, -1) - np.roll(xs, -1) * ys)) / 2
        width, height = xs.max() - xs.min(), ys.max() - ys.min()
    else:
        cx, cy, r = numbers
        mask = (cols * SPACING - cx) ** 2 + (rows * SPACING - cy) ** 2 <= r * r
        area = r * r * 3.1415926
        width = height = 2 * r
    counted = values[mask]
    if counted.size == 0:
        mean = std = total = low = high = 0.0
    else:
        total = counted.sum()
        mean = counted.mean()
        std = counted.std(ddof=1) if counted.size > 1 else 0.0
        low, high = counted.min(), counted.max()
    print("Area:%s,W:%s H:%s Unit:cm\nAvg:%s,StdDev:%s,Total:%s\nMin:%s,Max:%s" % (
        fmt(area * 0.01), fmt(width * 0.1), fmt(height * 0.1), fmt(mean), fmt(std), fmt(total),
        fmt(low), fmt(high)), end="")
    sys.stderr.write("count %d\n" % counted.size)


if __name__ == "__main__":
    main(sys.argv[1:])
