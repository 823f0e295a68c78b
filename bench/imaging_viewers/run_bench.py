#!/usr/bin/python3
"""Regenerates bench/imaging_viewers/RESULTS.md: the 2-D viewer with real
frame timing in an offscreen 1024 x 768 window (wheel steps and window drags
on a 512 x 512 x 400 int16 volume on both image-node paths, 2 x 2 and 5 x 5
tiles of a 256 x 256 series with the cine running, oblique rotation drags)
against VTK 9 on the same voxels in an offscreen render window of the same
size, with the method of bench/common/harness.py.

usage: run_bench.py BUILD_DIR [repeats (5)] [cine seconds (10)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the peer needs
python3-vtk9; both sides run under xvfb-run on the same two cores (Mesa's
llvmpipe limited to two threads).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

SCENARIOS = [("scroll", "200 wheel steps, one per frame", 33.0),
             ("window", "120 window drags", 33.0),
             ("tiles4", "2 x 2 tiles of 256 x 256 with the cine", 50.0),
             ("tiles25", "5 x 5 tiles of 256 x 256 with the cine", 50.0),
             ("oblique", "300 oblique rotation drags", 66.0)]


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    seconds = sys.argv[3] if len(sys.argv) > 3 else "10"
    ours = os.path.join(build, "bench", "imaging_viewers", "imaging_viewers_run")
    peer = os.path.join(HERE, "viewers_peer.py")
    env = dict(os.environ, LP_NUM_THREADS="2")
    size = ["1024", "768"]
    report = h.Report("2-D viewer benchmark: scrolling, window drags, tiles with cine, oblique drags against VTK",
                      "bench/imaging_viewers/run_bench.py BUILD_DIR %d %s" % (repeats, seconds))
    sides = [
        h.Side("shader", h.pinned(["xvfb-run", "-a", ours] + size + ["shader", seconds], "0,1"), whole=False,
               env=env),
        h.Side("cpu", h.pinned(["xvfb-run", "-a", ours] + size + ["cpu", seconds], "0,1"), whole=False, env=env),
        h.Side("vtk", h.pinned(["xvfb-run", "-a", "/usr/bin/python3", peer] + size + [seconds], "0,1"),
               whole=False, env=env),
    ]
    results = h.interleave(sides, repeats)
    shader_ran = all(r.get("shader_ok") == 1 for r in results["shader"])
    rows = []
    for key, text, limit in SCENARIOS:
        for path in ("shader", "cpu"):
            p95 = h.figure(results, path, key + "_p95_ms")
            ratio = h.paired_ratios(results, path, "vtk", key + "_p95_ms")
            held = p95[0] <= limit and ratio[0] <= 1.0
            report.target("%s, %s path: p95 frame within %g ms and at or ahead of VTK" % (text, path, limit),
                          "%s ms; ratio %s" % (h.cell(p95), h.cell(ratio, 2)), held)
            rows.append([text, path, h.cell(h.figure(results, path, key + "_p50_ms")), h.cell(p95),
                         h.cell(h.figure(results, path, key + "_cpu_ms")),
                         h.cell(h.figure(results, "vtk", key + "_p50_ms")),
                         h.cell(h.figure(results, "vtk", key + "_p95_ms")), h.cell(ratio, 2)])
    report.table(
        "Frame times (1024 x 768, two cores, llvmpipe on two threads)",
        ["scenario", "our path", "ours p50 (ms)", "ours p95 (ms)", "ours engine-thread CPU p50 (ms)",
         "VTK p50 (ms)", "VTK p95 (ms)", "ratio p95 ours / VTK"],
        rows,
        note="imaging_viewers_run: one isViewerImage filling the frame (scroll, window, oblique) or one "
             "isViewerBrowser of 256 x 256 tiles with its cine loop running (tiles), each step a command "
             "followed by one engine frame drawn and finished with glFinish, its wall time measured; the "
             "engine-thread CPU time is that thread's own clock over the same step. viewers_peer.py: VTK "
             "in an offscreen render window of the same size, vtkImageResliceMapper with vtkImageSlice on "
             "the same voxels, each step a change followed by Render and a read-back of one pixel. The "
             "shader path ran without falling back in every repeat: %s." % ("yes" if shader_ran else "**no**"))
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process on both sides: each repeat is one process per side (ours on the shader path, "
                 "ours on the processor path, VTK), interleaved and rotated, %d repeats each, every process "
                 "pinned to cores 0 and 1 under its own xvfb-run; the tile scenarios run %s s of frames each; "
                 "the Python interpreter start and imports are not in the peer's figures." % (repeats, seconds))


if __name__ == "__main__":
    main()
