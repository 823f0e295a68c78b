#!/usr/bin/python3
"""Regenerates bench/imaging_areas/RESULTS.md: viewer areas with real frame
timing in an offscreen 1024 x 768 window against VTK 9 in an offscreen
render window of the same size on the same voxels, with the method of
bench/common/harness.py: "mpr" (200 linked steps), "mpr3d" (the axial cell
scrolled while the volume cell turns), "compare2d" (nine series scrolled
together), and without a peer the PET-CT fusion layout of two
512 x 512 x 1000 series (resident memory and frame time) and display-mode
switches.

usage: run_bench.py BUILD_DIR [repeats (5)] [seconds (10)] [cores (6,7)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the peer needs
python3-vtk9; every process runs under its own xvfb-run on the same two
cores (Mesa's llvmpipe limited to two threads).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

COMPARED = [("mpr", "\"mpr\": 200 linked slice steps on the 512 x 512 cell", 33.0),
            ("mpr3d", "\"mpr3d\": the 2-D frame, 512 x 512 cell scrolled while the volume cell turns", 33.0),
            ("compare2d", "\"compare2d\": nine 512 x 512 x 200 series scrolled together", 50.0)]


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    seconds = sys.argv[3] if len(sys.argv) > 3 else "10"
    cores = sys.argv[4] if len(sys.argv) > 4 else "6,7"
    ours = os.path.join(build, "bench", "imaging_areas", "imaging_areas_run")
    peer = os.path.join(HERE, "areas_peer.py")
    env = dict(os.environ, LP_NUM_THREADS="2")
    size = ["1024", "768"]
    report = h.Report("Viewer areas benchmark: linked MPR, MPR beside volume rendering, nine series, "
                      "PET-CT fusion, display-mode switches",
                      "bench/imaging_areas/run_bench.py BUILD_DIR %d %s %s" % (repeats, seconds, cores))
    sides = []
    for key, _text, _limit in COMPARED:
        sides.append(h.Side("ours_" + key, h.pinned(["xvfb-run", "-a", ours] + size + [key, seconds], cores),
                            whole=False, env=env))
        sides.append(h.Side("vtk_" + key, h.pinned(["xvfb-run", "-a", "/usr/bin/python3", peer] + size +
                                                   [key, seconds], cores), whole=False, env=env))
    for key in ("fusion", "modeswitch"):
        sides.append(h.Side("ours_" + key, h.pinned(["xvfb-run", "-a", ours] + size + [key, seconds], cores),
                            whole=False, env=env))
    results = h.interleave(sides, repeats)

    def ran(key):
        return "yes" if all(r.get(key + "_ok") == 1 for r in results["ours_" + key]) else "**no**"

    rows = []
    planes = {}
    for key, text, limit in COMPARED:
        a, b = "ours_" + key, "vtk_" + key
        p95 = h.figure(results, a, key + "_p95_ms")
        ratio = h.paired_ratios(results, a, b, key + "_p95_ms")
        report.target("%s: p95 within %g ms" % (text, limit), "%s ms" % h.cell(p95), p95[0] <= limit)
        report.target("%s: at or ahead of VTK (p95 ratio <= 1.0)" % text, h.cell(ratio, 2), ratio[0] <= 1.0)
        if key == "mpr3d":
            pictures = h.figure(results, a, "mpr3d_pictures_per_s")
            report.target("\"mpr3d\": at least 8 volume pictures per second while the 2-D cells step",
                          "%s per s" % h.cell(pictures), pictures[0] >= 8)
            report.target("\"mpr3d\": volume pictures per second, ours (beside the 2-D frames) over VTK's "
                          "(the volume viewport alone; no target of its own, above 1: ours delivers more)",
                          "%s x" % h.cell(h.paired_ratios(results, a, b, "mpr3d_pictures_per_s"), 2), None)
        if key in ("mpr", "mpr3d"):
            stepped = {(r.get(key + "_stepped_type"), r.get(key + "_plane_w"), r.get(key + "_plane_h"))
                       for r in results[a]}
            same = len(stepped) == 1 and next(iter(stepped))[1:] == (512.0, 512.0)
            planes[key] = ("512 x 512 (the cell of view type %d)" % next(iter(stepped))[0] if same
                           else "**not 512 x 512: %s**" % sorted(stepped))
        rows.append([text, h.cell(h.figure(results, a, key + "_p50_ms")), h.cell(p95),
                     h.cell(h.figure(results, a, key + "_max_ms")),
                     h.cell(h.figure(results, b, key + "_p50_ms")), h.cell(h.figure(results, b, key + "_p95_ms")),
                     h.cell(ratio, 2), h.cell(h.figure(results, a, "peak_mb")), h.cell(h.figure(results, b, "peak_mb")),
                     ran(key)])
    report.table(
        "Frame times against VTK (1024 x 768, two cores, llvmpipe on two threads)",
        ["scenario", "ours p50 (ms)", "ours p95 (ms)", "ours max (ms)", "VTK p50 (ms)", "VTK p95 (ms)",
         "ratio p95 ours / VTK", "ours peak RSS (MB)", "VTK peak RSS (MB)", "ours checked"],
        rows,
        note="imaging_areas_run: one display-mode manager (appManager) filling the frame; a step is the "
             "command to the area (which the linked cells follow), one engine frame drawn and finished with "
             "glFinish, its wall time measured. In \"mpr3d\" the engine is paced at 60 frames per second as "
             "the program runs it and the figure is the work of each frame (command, drawing with the last "
             "volume picture, glFinish); the volume pictures come from the renderer's own thread and are "
             "counted apart (below). areas_peer.py: VTK in one offscreen render window of the same size, "
             "vtkImageResliceMapper viewports whose planes follow one cursor; in \"mpr3d\" its 2-D frame "
             "renders the three slice viewports and shows the last volume picture as an image (half-size "
             "RGBA, its texture loaded again each frame) without casting, so both sides' frames do the same "
             "work. Both sides step the plane across the volume's slices, 512 x 512 (VTK's plane of normal z; "
             "ours the cell whose image actor cuts across the slices, which for this identity-oriented "
             "volume our orientation labels put in the cell of view type 3; read back from the stepped "
             "cell's shown slice: \"mpr\" %s, \"mpr3d\" %s). \"ours checked\": every repeat ended with "
             "the linked cells on one cursor (and, in \"mpr3d\", volume pictures delivered)."
             % (planes.get("mpr", "n/a"), planes.get("mpr3d", "n/a")))

    mpr3d = h.figure(results, "vtk_mpr3d", "mpr3d_pictures_per_s")
    report.section("Volume pictures in \"mpr3d\"",
                   "Throughput, apart from the 2-D frame. Ours: %s volume pictures per second delivered by the "
                   "renderer's thread while the engine drew the paced 2-D frames above on the same two cores. "
                   "VTK: %s pictures per second (median cast %s ms) with the volume viewport alone in the window, "
                   "the camera turned by one trackball move per picture, vtkFixedPointVolumeRayCastMapper on two "
                   "threads at half the viewport's size; nothing else runs beside it, which favours VTK. Ratio "
                   "ours / VTK, repeat by repeat: %s (above 1: ours delivers more)." %
                   (h.cell(h.figure(results, "ours_mpr3d", "mpr3d_pictures_per_s")), h.cell(mpr3d),
                    h.cell(h.figure(results, "vtk_mpr3d", "mpr3d_picture_p50_ms")),
                    h.cell(h.paired_ratios(results, "ours_mpr3d", "vtk_mpr3d", "mpr3d_pictures_per_s"), 2)))

    fusion_rss = h.figure(results, "ours_fusion", "peak_mb")
    fusion_p95 = h.figure(results, "ours_fusion", "fusion_p95_ms")
    report.target("PET-CT fusion of two 512 x 512 x 1000 series with volume rendering: within 4 GB resident",
                  "%s MB peak" % h.cell(fusion_rss), fusion_rss[0] <= 4096)
    report.target("PET-CT fusion: p95 frame within 50 ms", "%s ms" % h.cell(fusion_p95), fusion_p95[0] <= 50)
    switch_p95 = h.figure(results, "ours_modeswitch", "modeswitch_p95_ms")
    switch_max = h.figure(results, "ours_modeswitch", "modeswitch_max_ms")
    report.target("display-mode switch, loading excluded: within 200 ms (p95 of 28 switches)",
                  "%s ms (slowest %s ms)" % (h.cell(switch_p95), h.cell(switch_max)), switch_p95[0] <= 200)
    report.table(
        "Without a peer",
        ["scenario", "p50 (ms)", "p95 (ms)", "max (ms)", "peak RSS (MB)", "RSS at the end (MB)", "checked"],
        [["PET-CT fusion (11 cells, volume cell rendering), a slice step per frame for %s s" % seconds,
          h.cell(h.figure(results, "ours_fusion", "fusion_p50_ms")), h.cell(fusion_p95),
          h.cell(h.figure(results, "ours_fusion", "fusion_max_ms")), h.cell(fusion_rss),
          h.cell(h.figure(results, "ours_fusion", "rss_mb")), ran("fusion")],
         ["display-mode switch: mpr3d, mpr2, browser2d, volume, 2dslice, 2dview, mpr, four times round",
          h.cell(h.figure(results, "ours_modeswitch", "modeswitch_p50_ms")), h.cell(switch_p95),
          h.cell(switch_max), h.cell(h.figure(results, "ours_modeswitch", "peak_mb")),
          h.cell(h.figure(results, "ours_modeswitch", "rss_mb")), ran("modeswitch")]],
        note="The fusion frames are paced at 60 per second as in \"mpr3d\" (the figure is each frame's work); "
             "the two series are 2 x 500 MB of voxels. A switch is setDisplayMode and the first frame of the "
             "new layout drawn and finished; the series is loaded before, and the volume picture of the "
             "volume modes arrives later from the renderer's thread.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process on both sides: each repeat is one process per side and scenario, interleaved and "
                 "rotated, %d repeats each, every process pinned to cores %s under its own xvfb-run; the timed "
                 "scenarios of %s s; building the voxels and the Python interpreter's start are not in any "
                 "figure." % (repeats, cores, seconds))


if __name__ == "__main__":
    main()
