#!/usr/bin/python3
"""Regenerates bench/imaging_filters/RESULTS.md: orthogonal planes of a
512^3 signed 16-bit volume, ours (imaging_filters_plane_run) against VTK's
vtkImageReslice on one thread (plane_peer.py), with the method of
bench/common/harness.py.

usage: run_bench.py BUILD_DIR [repeats (5)] [updates per process (200)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the peer needs
`bash scripts/install-deps.sh --bench` (python3-vtk9).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

ORIENTATIONS = [(1, "sagittal"), (2, "coronal"), (0, "axial")]


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    updates = sys.argv[3] if len(sys.argv) > 3 else "200"
    ours = os.path.join(build, "bench", "imaging_filters", "imaging_filters_plane_run")
    peer = os.path.join(HERE, "plane_peer.py")
    report = h.Report("Filter benchmark: orthogonal planes against vtkImageReslice",
                      "bench/imaging_filters/run_bench.py BUILD_DIR %d %s" % (repeats, updates))
    rows = []
    for orientation, name in ORIENTATIONS:
        sides = [
            h.Side("ours-1", h.pinned([ours, str(orientation), updates], "0"), whole=False),
            h.Side("vtk-1", h.pinned(["/usr/bin/python3", peer, str(orientation), updates], "0"), whole=False),
            h.Side("ours-2", h.pinned([ours, str(orientation), updates], "0,1"), whole=False),
        ]
        results = h.interleave(sides, repeats)
        sums = {s.name: {r["checksum"] for r in results[s.name]} for s in sides}
        same = len(set.union(*sums.values())) == 1
        one = h.paired_ratios(results, "ours-1", "vtk-1", "plane_ms")
        two = h.paired_ratios(results, "ours-2", "vtk-1", "plane_ms")
        rows.append([name,
                     h.cell(h.figure(results, "ours-1", "plane_ms")),
                     h.cell(h.figure(results, "ours-2", "plane_ms")),
                     h.cell(h.figure(results, "vtk-1", "plane_ms")),
                     h.cell(one, 2), h.cell(two, 2),
                     h.fmt(h.figure(results, "vtk-1", "import_s")[0], 2),
                     "yes" if same else "**no**"])
        if orientation != 0:
            report.target("%s plane on one core <= 1.0x VTK single-thread" % name,
                          "%s x" % h.cell(one, 2), one[0] <= 1.0)
            report.target("%s plane on two cores < 1.0x VTK single-thread" % name,
                          "%s x" % h.cell(two, 2), two[0] < 1.0)
    report.table(
        "Orthogonal planes (512 x 512 x 512, int16, one plane per update)",
        ["plane", "ours, 1 core (ms)", "ours, 2 cores (ms)", "VTK, 1 thread (ms)", "ratio 1 core",
         "ratio 2 cores", "VTK import (s)", "same plane sums"],
        rows,
        note="Each process scrolls through planes 100 to 299 of one orientation, one plane index per "
             "update (both the output's geometry and its pixels are rebuilt, as when the image actor "
             "moves a plane), and reports the median update. Ours runs the filter as the program does "
             "(on two cores it splits large planes with its kept helper thread); VTK runs "
             "vtkImageReslice with nearest-neighbour sampling (the planes fall on voxel centres) on "
             "one thread, the output in the same layout (x along the slices). The volume is built in "
             "each process from the same formula; \"same plane sums\" checks that both sides cut the "
             "same plane 200. VTK's interpreter start and imports are timed apart and shown; they "
             "are not in its figures.")
    report.section("Not re-measured here",
                   "The oblique reslice, slab and point-interpolation figures of `imaging_filters_bench` "
                   "(google-benchmark, with the references run in one Python process before ours) were "
                   "taken with the older method; see this file's history. They are not repeated here.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process on both sides: each repeat is one process per side, interleaved and rotated "
                 "(ours on core 0, VTK on core 0, ours on cores 0 and 1, ...), %d repeats each; each "
                 "process times %s updates after building its volume; the volume lives in memory, no "
                 "files are read." % (repeats, updates))


if __name__ == "__main__":
    main()
