#!/usr/bin/python3
"""Regenerates bench/imaging_measure/RESULTS.md: the image actor's statistics
of a polygon covering a whole 512 x 512 signed 16-bit slice against numpy
with matplotlib's Path.contains_points mask (stats_peer.py), and the
measurement container's rebuild when the slice changes (100 measurements of
mixed kinds, the slice changed back and forth), with the method of
bench/common/harness.py.

usage: run_bench.py BUILD_DIR [repeats (5)] [statistics runs per process (50)] [changes (50)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the peer needs
`bash scripts/install-deps.sh --bench` (python3-matplotlib).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    runs = sys.argv[3] if len(sys.argv) > 3 else "50"
    changes = sys.argv[4] if len(sys.argv) > 4 else "50"
    ours = os.path.join(build, "bench", "imaging_measure", "imaging_measure_run")
    peer = os.path.join(HERE, "stats_peer.py")
    report = h.Report("Measurement benchmark: region statistics against numpy, container rebuild",
                      "bench/imaging_measure/run_bench.py BUILD_DIR %d %s %s" % (repeats, runs, changes))
    sides = [
        h.Side("ours-1", h.pinned([ours, runs, changes], "0"), whole=False),
        h.Side("numpy-1", h.pinned(["/usr/bin/python3", peer, runs], "0"), whole=False),
        h.Side("ours-2", h.pinned([ours, runs, changes], "0,1"), whole=False),
        h.Side("numpy-2", h.pinned(["/usr/bin/python3", peer, runs], "0,1"), whole=False),
    ]
    results = h.interleave(sides, repeats)
    agree = all(
        a.get(k) == b.get(k)
        for a, b in zip(results["ours-1"] + results["ours-2"], results["numpy-1"] + results["numpy-2"])
        for k in ("stats_min", "stats_max"))
    totals = [(a["stats_total"], b["stats_total"]) for a, b in zip(results["ours-1"], results["numpy-1"])]
    # Our text carries the total as a single-precision float.
    agree = agree and all(abs(a - b) <= 1e-6 * abs(b) for a, b in totals)
    drawn = all(r.get("drawn") == 100 and r.get("shown") == 100 for r in results["ours-1"] + results["ours-2"])
    ratio1 = h.paired_ratios(results, "ours-1", "numpy-1", "stats_ms")
    ratio2 = h.paired_ratios(results, "ours-2", "numpy-2", "stats_ms")
    stats2 = h.figure(results, "ours-2", "stats_ms")
    change2 = h.figure(results, "ours-2", "change_ms")
    report.target("statistics of a whole-slice polygon on two cores within 10 ms", "%s ms" % h.cell(stats2),
                  stats2[0] <= 10.0)
    report.target("statistics faster than numpy with matplotlib's mask (ratio below 1, two cores)",
                  "%s x" % h.cell(ratio2, 2), ratio2[0] < 1.0)
    report.target("slice change with 100 measurements on two cores within 5 ms (rebuild and the frame "
                  "that draws them)", "%s ms" % h.cell(change2), change2[0] <= 5.0)
    report.table(
        "Region statistics (512 x 512 int16, 64-vertex polygon over the whole slice)",
        ["side", "ours (ms)", "numpy + matplotlib (ms)", "ratio", "extremes and total agree"],
        [["1 core", h.cell(h.figure(results, "ours-1", "stats_ms")), h.cell(h.figure(results, "numpy-1", "stats_ms")),
          h.cell(ratio1, 2), "yes" if agree else "**no**"],
         ["2 cores", h.cell(stats2), h.cell(h.figure(results, "numpy-2", "stats_ms")), h.cell(ratio2, 2), ""]],
        note="Ours is the image actor's answer to a statistics request for the polygon (even-odd pixel test "
             "row by row, count, total, mean, standard deviation, extremes and the answer text); the peer "
             "builds the even-odd mask with matplotlib's Path.contains_points on the same vertices in pixel "
             "coordinates and takes the same figures with numpy. Each side's figure is the median of %s runs "
             "in one process; the peer's interpreter start, imports and pixel grid are not in it." % runs)
    report.table(
        "Slice change with 100 measurements (absolute; no peer)",
        ["figure", "1 core (ms)", "2 cores (ms)"],
        [["rebuild (slice report delivered, actors recreated)", h.cell(h.figure(results, "ours-1", "rebuild_ms")),
          h.cell(h.figure(results, "ours-2", "rebuild_ms"))],
         ["next frame and the actors' drawing", h.cell(h.figure(results, "ours-1", "frame_ms")),
          h.cell(h.figure(results, "ours-2", "frame_ms"))],
         ["whole change", h.cell(h.figure(results, "ours-1", "change_ms")), h.cell(change2)],
         ["all 100 actors drawn after each change", "yes" if drawn else "**no**", ""]],
        note="Lines, points, circles, polygons, labels and angles in turn on one slice of a window's "
             "container, none on the other; the slice is changed back and forth %s times and the changes "
             "to the measured slice are timed on the engine thread. The process runs without a GL context "
             "(the renderer records its commands)." % changes)
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process on both sides: each repeat is one process per side, interleaved and rotated "
                 "(ours and the peer on core 0, then on cores 0 and 1), %d repeats each." % repeats)


if __name__ == "__main__":
    main()
