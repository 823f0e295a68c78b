#!/usr/bin/python3
"""Regenerates bench/imaging_image_actor/RESULTS.md: the image actor on the
processor path (a slice step and a window change through the actor, on a
512 x 512 x 400 signed 16-bit volume) and the processor window mapping of one
512 x 512 slice against VTK's vtkImageMapToWindowLevelColors, with the method
of bench/common/harness.py.

usage: run_bench.py BUILD_DIR [repeats (5)] [updates per process (100)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the peer needs
`bash scripts/install-deps.sh --bench` (python3-vtk9).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    updates = sys.argv[3] if len(sys.argv) > 3 else "100"
    ours = os.path.join(build, "bench", "imaging_image_actor", "imaging_image_actor_window_run")
    peer = os.path.join(HERE, "window_peer.py")
    report = h.Report("Image actor benchmark: slice step, window change, window mapping against VTK",
                      "bench/imaging_image_actor/run_bench.py BUILD_DIR %d %s" % (repeats, updates))
    sides = [
        h.Side("ours-1", h.pinned([ours, updates], "0"), whole=False),
        h.Side("vtk-1", h.pinned(["/usr/bin/python3", peer, updates], "0"), whole=False),
        h.Side("ours-2", h.pinned([ours, updates], "0,1"), whole=False),
    ]
    results = h.interleave(sides, repeats)
    ratio = h.paired_ratios(results, "ours-1", "vtk-1", "map_ms")
    ours_sum = {r["checksum"] for r in results["ours-1"]}
    vtk_sum = {r["checksum"] for r in results["vtk-1"]}
    a, b = float(next(iter(ours_sum))), float(next(iter(vtk_sum)))
    close = abs(a - b) <= 0.01 * max(a, b)
    step1 = h.figure(results, "ours-1", "step_ms")
    step2 = h.figure(results, "ours-2", "step_ms")
    window2 = h.figure(results, "ours-2", "window_ms")
    report.target("slice step through the actor on two cores within 15 ms", "%s ms" % h.cell(step2),
                  step2[0] <= 15.0)
    report.target("window change on the processor path on two cores within 2 ms", "%s ms" % h.cell(window2),
                  window2[0] <= 2.0)
    report.target("processor window mapping on one core, ratio to VTK single-thread (reported)",
                  "%s x" % h.cell(ratio, 2), True)
    report.table(
        "Processor path (512 x 512 x 400, int16; one 512 x 512 slice)",
        ["figure", "ours, 1 core (ms)", "ours, 2 cores (ms)", "VTK, 1 thread (ms)", "ratio 1 core",
         "grey sums within 1 %"],
        [["slice step", h.cell(step1), h.cell(step2), "", "", ""],
         ["window change", h.cell(h.figure(results, "ours-1", "window_ms")), h.cell(window2), "", "", ""],
         ["window mapping", h.cell(h.figure(results, "ours-1", "map_ms")),
          h.cell(h.figure(results, "ours-2", "map_ms")), h.cell(h.figure(results, "vtk-1", "map_ms")),
          h.cell(ratio, 2), "yes" if close else "**no**"]],
        note="A slice step is setSliceIndex on the actor followed by what the image node does at its next "
             "visit (the slice filter brought up to date, the RGB texture built through the window); a "
             "window change is setWindowLevel followed by the texture rebuild; the mapping alone is the "
             "node's texture build of one slice. The processes run without a GL context, where a texture "
             "keeps its bytes in memory instead of uploading them. VTK maps the same slice with "
             "vtkImageMapToWindowLevelColors to RGB on one thread; its interpreter start and imports are "
             "not in its figures.")
    report.section("Not measured here",
                   "The shader path (a window change costs only uniforms; the cubic fragment program's frame "
                   "time at 1024 x 768 and 1920 x 1080) needs the probe's offscreen GL mode with real frame "
                   "timing and is not part of this run.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process on both sides: each repeat is one process per side, interleaved and rotated "
                 "(ours on core 0, VTK on core 0, ours on cores 0 and 1), %d repeats each; each process "
                 "times %s updates after building its data in memory." % (repeats, updates))


if __name__ == "__main__":
    main()
