#!/usr/bin/python3
"""Regenerates bench/imaging_volume/RESULTS.md: volume rendering in the
viewer against VTK's vtkFixedPointVolumeRayCastMapper on voxelry_bench's
512 x 512 x 400 CT phantom, with the method of bench/common/harness.py.

- Drag: a trackball drag of 100 moves in a 512 x 512 volume cell at levels
  of detail 1, 3 and 5, opaque (bone) and semi-transparent (soft tissue)
  preset: ours vr_drag_bench (the volume viewer, its actor, the bridge node
  and the renderer in an offscreen window with real frame timing), the peer
  vtk_drag.py (the same camera moves at the same cast size and sample
  distance).
- Thumbnails: twenty 100 x 100 preset thumbnails of the series: ours
  vr_thumbnails_bench, the peer vtk_thumbnails.py.

Both sides pinned to cores 0 and 1 (taskset), two renderer threads on each
(VOXELRY_THREADS=2; VTK's global thread count 2), under xvfb-run, in-process
timing on both sides.

usage: run_bench.py BUILD_DIR DATA_DIR [repeats (5)] [levels of detail (1,3,5)]
Needs xvfb-run and python3-vtk9 (`bash scripts/install-deps.sh --bench`);
BUILD_DIR configured with -DORVEXA_BUILD_BENCH=ON (a Release build).
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

CORES = "0,1"


def find(build, name):
    for root, _dirs, files in os.walk(build):
        if name in files:
            return os.path.join(root, name)
    raise SystemExit("%s not built in %s" % (name, build))


def main():
    build, data = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    levels = sys.argv[4].split(",") if len(sys.argv) > 4 else ["1", "3", "5"]
    drag = find(build, "vr_drag_bench")
    thumbs = find(build, "vr_thumbnails_bench")
    voxelry = find(build, "voxelry_bench")
    folder = os.path.join(data, "imaging_volume")
    os.makedirs(folder, exist_ok=True)
    phantom = os.path.join(folder, "phantom.raw")
    if not os.path.exists(phantom):
        h.run_process([voxelry, "--dump-raw=" + phantom])
    env = dict(os.environ, VOXELRY_THREADS="2")
    xvfb = ["xvfb-run", "-a"]
    report = h.Report("Volume rendering in the viewer: drag and thumbnails against vtkFixedPointVolumeRayCastMapper",
                      "bench/imaging_volume/run_bench.py BUILD_DIR DATA_DIR %d %s" % (repeats, ",".join(levels)))

    def warm():
        h.set_cache("warm", [phantom])

    # The drag, per preset and level of detail.
    rows, final_rows = [], []
    for kind in ("opaque", "semi"):
        for lod in levels:
            ours = h.Side("ours", xvfb + h.pinned([drag, phantom, kind, lod], CORES), whole=False, prepare=warm,
                          env=env)
            peer = h.Side("vtk", xvfb + h.pinned(["/usr/bin/python3", os.path.join(HERE, "vtk_drag.py"), phantom,
                                                  kind, lod], CORES), whole=False, prepare=warm)
            res = h.interleave([ours, peer], repeats)
            pps = h.figure(res, "ours", "drag_pictures_per_s")
            vtk_pps = h.figure(res, "vtk", "drag_pictures_per_s")
            # Pictures per second: higher is better, so the ratio is taken
            # on seconds per picture to keep "below 1: ours is faster".
            for side in res.values():
                for rep in side:
                    rep["s_per_picture"] = 1.0 / rep["drag_pictures_per_s"] if rep.get("drag_pictures_per_s") else float("nan")
            ratio = h.paired_ratios(res, "ours", "vtk", "s_per_picture")
            rows.append([kind, lod, h.cell(pps, 1), h.cell(vtk_pps, 1), h.cell(ratio, 2),
                         h.cell(h.figure(res, "ours", "drag_renderer_ms"), 1),
                         h.cell(h.figure(res, "vtk", "drag_renderer_ms"), 1),
                         h.fmt(h.figure(res, "ours", "drag_internal_px")[0], 0),
                         h.cell(h.figure(res, "ours", "engine_p95_ms"), 1)])
            final = h.figure(res, "ours", "final_s")
            final_rows.append([kind, lod, h.cell(final, 2), h.cell(h.figure(res, "ours", "final_renderer_ms"), 0),
                               h.cell(h.figure(res, "vtk", "final_s"), 2),
                               h.cell(h.figure(res, "ours", "cancel_s"), 3),
                               h.cell(h.figure(res, "ours", "engine_max_ms"), 1),
                               h.cell(h.figure(res, "vtk", "import_s"), 2)])
            if lod == "1" and kind == "opaque":
                report.target("LOD 1, opaque: at least 10 pictures per second", h.cell(pps, 1) + " per s",
                              pps[0] >= 10)
                report.target("LOD 1, opaque: no fewer pictures per second than VTK",
                              "ours / VTK seconds per picture " + h.cell(ratio, 2), ratio[0] <= 1)
            if lod == "1" and kind == "semi":
                report.target("LOD 1, semi-transparent: pictures per second beside VTK",
                              "ours / VTK seconds per picture " + h.cell(ratio, 2), None)
            limit = 1.5 if kind == "opaque" else 2.5
            report.target("LOD %s, %s: final picture within %.1f s of the drag's end" % (lod, kind, limit),
                          h.cell(final, 2) + " s", final[0] <= limit)
            p95 = h.figure(res, "ours", "engine_p95_ms")
            report.target("LOD %s, %s: engine p95 frame time within 33 ms" % (lod, kind), h.cell(p95, 1) + " ms",
                          p95[0] <= 33)

    report.table("Drag: 100 trackball moves", [
        "preset", "LOD", "ours pictures/s", "VTK pictures/s", "ours / VTK (s per picture)", "ours renderer ms",
        "VTK ms per picture", "ours cast width", "ours engine p95 ms"], rows, note="""
Ours: pictures delivered to the engine during the drag over the drag's wall
time; renderer ms from GetLastFrameInfo after each delivery (median); cast
width the width the renderer cast the drag pictures at (the renderer raises
its divisor after an interaction frame slower than 120 ms); engine p95 the
95th percentile of the engine's frame work (without the pacing sleep) from
the first move to the final picture. VTK renders every move before
returning: its pictures per second are moves over the drag's time.""")
    report.table("After the drag", [
        "preset", "LOD", "ours final s", "ours final renderer ms", "VTK final s", "ours cancel s",
        "ours engine max ms", "VTK import s"], final_rows, note="""
Ours final s: from posting the end of the drag (9115) to the engine's
delivery of the picture of the final-quality state; VTK final s: one render
at full size and final sample distance after the last move. Cancel s: a new
drag begun right after the end of another, from its first move to its first
picture (the final picture it cancels is not waited for). VTK import s is
the peer's interpreter start-up, kept out of its figures.""")

    # Twenty thumbnails.
    out = tempfile.mkdtemp(prefix="vr_thumbs_", dir=folder)

    def clean():
        warm()
        for name in os.listdir(out):
            os.unlink(os.path.join(out, name))

    ours = h.Side("ours", h.pinned([thumbs, phantom, out, "1"], CORES), whole=False, prepare=clean, env=env)
    peer = h.Side("vtk", xvfb + h.pinned(["/usr/bin/python3", os.path.join(HERE, "vtk_thumbnails.py"), phantom, "1"],
                                         CORES), whole=False, prepare=warm)
    res = h.interleave([ours, peer], repeats)
    ratio = h.paired_ratios(res, "ours", "vtk", "ours_s", "vtk_s")
    ours_s = h.figure(res, "ours", "ours_s")
    report.table("Twenty 100 x 100 thumbnails of one CT series", ["side", "seconds"], [
        ["ours", h.cell(ours_s)], ["VTK", h.cell(h.figure(res, "vtk", "vtk_s"))], ["ours / VTK", h.cell(ratio, 2)]],
        note="""
Ours: a fresh bridge node, twenty thumbnail requests, from the first request
(series conversion included) to the twentieth announcement, each file
written as a PNG. VTK: one mapper for the series, each preset rendered
offscreen and read back.""")
    report.target("20 thumbnails within 5 s", h.cell(ours_s) + " s", ours_s[0] <= 5)
    report.target("20 thumbnails no slower than VTK", "ours / VTK " + h.cell(ratio, 2), ratio[0] <= 1)
    for name in os.listdir(out):
        os.unlink(os.path.join(out, name))
    os.rmdir(out)

    report.write(os.path.join(HERE, "RESULTS.md"), """
interleaved repeats (%d per side), both sides in-process ("name value" lines),
pinned to cores %s with two renderer threads each, the phantom's raw file warm
in the page cache before every repeat.""" % (repeats, CORES))


if __name__ == "__main__":
    main()
