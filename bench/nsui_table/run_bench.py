#!/usr/bin/python3
"""Regenerates bench/nsui_table/RESULTS.md: the frame cost of a scrolling
list at 1,000 and at 100,000 rows, and of reloadData, with the method of
bench/common/harness.py. The two sides are the same program on lists of the
two sizes (nsui_table_bench --rows N, in-process figures, windowless); the
ratio 100,000 / 1,000 stays near 1 when rows are found by binary search.

usage: bench/nsui_table/run_bench.py BUILD_DIR [repeats (7)]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    program = os.path.join(build, "bench", "nsui_table", "nsui_table_bench")
    report = h.Report("List benchmark: scrolling 1,000 and 100,000 rows",
                      "bench/nsui_table/run_bench.py BUILD_DIR %d" % repeats)
    sides = [
        h.Side("rows-1000", h.pinned([program, "--rows", "1000"], "0"), whole=False),
        h.Side("rows-100000", h.pinned([program, "--rows", "100000"], "0"), whole=False),
    ]
    results = h.interleave(sides, repeats)
    scroll = h.paired_ratios(results, "rows-100000", "rows-1000", "scroll_us")
    reload = h.paired_ratios(results, "rows-100000", "rows-1000", "reload_us")
    print("scroll frame cost, 100,000 rows / 1,000 rows: %s" % h.cell(scroll, 2))
    report.target("scroll frame cost, 100,000 rows / 1,000 rows", "%s x" % h.cell(scroll, 2), None)
    report.table(
        "A 400-point list of rows 20 to 50 points high (one label each), windowless, one core",
        ["rows", "scroll frame (us)", "reloadData (us)"],
        [["1,000", h.cell(h.figure(results, "rows-1000", "scroll_us"), 1),
          h.cell(h.figure(results, "rows-1000", "reload_us"), 1)],
         ["100,000", h.cell(h.figure(results, "rows-100000", "scroll_us"), 1),
          h.cell(h.figure(results, "rows-100000", "reload_us"), 1)],
         ["ratio", h.cell(scroll, 2), h.cell(reload, 2)]],
        note="A scroll frame: the list moved on by 37 points, its layout pass (the rows at the view's "
             "edges found by binary search over the prefix sums of the row heights), the rows that left "
             "recycled, the rows that came in refilled from the free cells, and the frame's own work "
             "(nothing drawn); 3,000 frames, back to the top every 600 (22,200 points, inside both lists). reloadData asks every row's "
             "size again, so it grows with the row count.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process figures on both sides (start-up and filling the list excluded), interleaved "
                 "and rotated, both on core 0, %d repeats each." % repeats)


if __name__ == "__main__":
    main()
