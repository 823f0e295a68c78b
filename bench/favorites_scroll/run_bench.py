#!/usr/bin/python3
"""Regenerates bench/favorites_scroll/RESULTS.md: the favourites scene with a
capture list of 2,000 items (captured pictures, favourite DICOM images with
their thumbnails, text notes; the store adds a time row before every eighth),
with the method of bench/common/harness.py.

- fling: the 95th-percentile frame time while the list is flung from its last
  row (where it opens) to its first with injected touches, beside the 95th
  percentile of the frames of the same scene at rest taken between the
  flings, both in one process (the ratio taken within each repeat). Target:
  at most 1.0.

The favourites are written once by favorites_scroll_bench prepare into a
study store of their own; every repeat is a fresh process on it, its files
read just before (warm).

Run under an X server, from the source root:

  xvfb-run -a -s "-screen 0 1280x1024x24" bench/favorites_scroll/run_bench.py BUILD_DIR [repeats (5)]
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bench", "favorites_scroll", "favorites_scroll_bench")
    work = os.path.join(build, "bench", "favorites_scroll", "data")
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home") + "/"
    os.makedirs(home)
    report = h.Report("Capture list of 2,000 favourites, flung end to end",
                      "xvfb-run -a -s \"-screen 0 1280x1024x24\" bench/favorites_scroll/run_bench.py BUILD_DIR %d"
                      % repeats)
    try:
        _wall, _cpu, _rss, out = h.run_process([program, "prepare", home])
        items = int(h.parse_figures(out).get("items", 0))
        if items != 2000:
            raise RuntimeError("prepare stored %d items" % items)

        cores = "4,5"
        one_renderer = dict(os.environ, LP_NUM_THREADS="0")
        flinger = h.Side("favorites-fling", h.pinned([program, "fling", home], cores), whole=False,
                         prepare=lambda: h.warm([home, program]), env=one_renderer)
        flings = h.interleave([flinger], repeats)

        def fig(key):
            return h.figure(flings, flinger.name, key)

        def fl(key, digits=2):
            return h.cell(fig(key), digits)

        def count(key):
            return "%d" % fig(key)[0]

        ratio = fig("fling_rest_p95")
        held = ratio[0] <= 1.0
        print("fling p95 / rest p95: %s" % h.cell(ratio, 2))
        report.target("95th-percentile frame time flung end to end / at rest (target <= 1.0)", h.cell(ratio, 2), held)
        report.section("Verdict", "The target %s: flung, the 95th-percentile frame takes %s ms; at rest, %s ms "
                       "(medians of %d repeats); the ratio is %s." % (
                           "holds" if held else "does not hold", h.fmt(fig("fling_p95_ms")[0], 3),
                           h.fmt(fig("rest_p95_ms")[0], 3), repeats, h.cell(ratio, 2)))
        report.table(
            "Frames flung and at rest (milliseconds of work per frame)",
            ["", "p50", "p95", "mean", "frames (drawn), median"],
            [["at rest", fl("rest_p50_ms"), fl("rest_p95_ms"), fl("rest_mean_ms"),
              "%s (%s)" % (count("rest_frames"), count("rest_drawn"))],
             ["flung", fl("fling_p50_ms"), fl("fling_p95_ms"), fl("fling_mean_ms"),
              "%s (%s)" % (count("fling_frames"), count("fling_drawn"))],
             ["flung / at rest", "", fl("fling_rest_p95"), fl("fling_rest_mean"), ""]],
            note="A 1280 x 800 window; the list 400 x 620 at the left of the favourites scene, %s rows (the "
                 "2,000 items and their time rows), %s points high: rows of 90 or 170 (pictures), 120 (DICOM "
                 "favourites), 40 and more (notes), about 35 (time rows). Pictures are 1024 x 768 and 768 x 1024 PNG "
                 "captures, each file its own (667); DICOM favourites are pydicom's CT_small and MR_small under "
                 "names of their own, their PNG thumbnails written before as the list writes them (667); 666 text "
                 "notes of 20 to 200 characters. Flung: a drag of three frames, 372 points downwards, released; "
                 "the list carries on with its inertia until it stands, then the next drag, until the first row "
                 "shows (%s flings). At rest: 60 frames of the standing list before each fling and after the "
                 "last, so that both kinds of frame are taken side by side under the machine's load. A frame's "
                 "time is the engine's work for it (update, layout, built cells, pictures made into textures, "
                 "drawing with the software renderer), the idle time to the next frame left out; the fixed frame "
                 "time of frame-stepping, with which the engine draws every frame." % (
                     count("rows"), count("content_points"), count("flings")))
        report.table(
            "What the slow frames did (milliseconds of work per frame)",
            ["frames", "p95", "count, median"],
            [["flung, a texture made or dropped", fl("fling_uploading_p95_ms"), count("fling_uploading_frames")],
             ["flung, cells built, no texture", fl("fling_building_p95_ms"), count("fling_building_frames")],
             ["flung, neither", fl("fling_other_p95_ms"), count("fling_other_frames")],
             ["at rest, a texture made or dropped", fl("rest_uploading_p95_ms"), count("rest_uploading_frames")],
             ["at rest, no texture", fl("rest_other_p95_ms"), count("rest_other_frames")]],
            note="Pictures and thumbnails are read on the texture cache's loader thread, a PNG shrunk to the size "
                 "its cell draws row by row as libpng decodes it (the whole picture is never held), and made into "
                 "a texture in a frame of the engine thread; the texture of a recycled cell leaves the cache in "
                 "the frame after (the cache's count changed during the frame); a cell is built when the rows in "
                 "view change, and the loads it asks for go to the loader thread when that frame is done, to run "
                 "between the frames that follow and beside them (most of a load is zlib inflating the capture's "
                 "2.4 MB of rows). A load asked for during a fling may complete in the frames at rest after it. "
                 "Decoding beside a frame's drawing slows the drawing (the two share the memory bus, and the core "
                 "where logical cores are siblings): while loads went to the loader at once, a frame in which a "
                 "capture's row came into view took 17 to 18 ms at the 95th percentile in quiet runs, against "
                 "11 to 12 for the others.")
        report.table(
            "Memory and entry",
            ["figure", "median (fastest to slowest)"],
            [["textures in the cache after the last fling", fl("textures", 0)],
             ["most textures in the cache after any frame", fl("textures_peak", 0)],
             ["peak resident memory of the process (MB)", fl("peak_mb", 0)],
             ["entry: push of the scene to the first frame showing the last row (s)", fl("entry_s", 3)]],
            note="A cell shows a thumbnail of the size it draws (a 1024 x 768 capture as about 107 x 80 points, "
                 "in screen pixels), never the decoded picture (2.4 MB), and a recycled cell's thumbnail leaves the "
                 "texture cache, so the cache holds about as many pictures as there are cells in view, however "
                 "long the list.")
        report.write(os.path.join(HERE, "RESULTS.md"),
                     "in-process, both figures in one run; on cores %s, %d repeats; one software-renderer thread "
                     "(LP_NUM_THREADS=0); warm (the store and its files read just before each repeat)."
                     % (cores, repeats))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
