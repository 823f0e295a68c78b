#!/usr/bin/python3
"""Regenerates bench/nsui_widgets/RESULTS.md: 200 PNG thumbnails of
256 x 256 loaded through the toolkit's picture loader into image views
(nsui_picture_load_bench --ours, offscreen GL) beside the same files decoded
with libpng in one thread (--libpng), pictures per second, in-process on
both sides, warm and cold page cache, with the method of
bench/common/harness.py. Run it under xvfb-run:

usage: xvfb-run -a bench/nsui_widgets/run_bench.py BUILD_DIR DATA_DIR [count (200)] [repeats (7)]
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def main():
    build, data = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    program = os.path.join(build, "bench", "nsui_widgets", "nsui_picture_load_bench")
    folder = os.path.join(data, "thumbs_%d_256" % count)
    if not os.path.isdir(folder) or len(os.listdir(folder)) != count:
        os.makedirs(folder, exist_ok=True)
        subprocess.run([program, "--make", folder, str(count), "256"], check=True)
    report = h.Report("Picture loading benchmark: the picture loader against libpng",
                      "xvfb-run -a bench/nsui_widgets/run_bench.py BUILD_DIR DATA_DIR %d %d" % (count, repeats))
    rows = []
    for state in ("warm", "cold"):
        prepare = (lambda s=state: h.set_cache(s, [folder]))
        sides = [
            h.Side("ours-1", h.pinned([program, "--ours", folder], "0"), whole=False, prepare=prepare),
            h.Side("libpng-1", h.pinned([program, "--libpng", folder], "0"), whole=False, prepare=prepare),
            h.Side("ours-2", h.pinned([program, "--ours", folder], "0,1"), whole=False, prepare=prepare),
        ]
        results = h.interleave(sides, repeats)
        one = h.paired_ratios(results, "ours-1", "libpng-1", "seconds")
        two = h.paired_ratios(results, "ours-2", "libpng-1", "seconds")
        rows.append([state,
                     h.cell(h.figure(results, "ours-1", "pictures_per_s"), 1),
                     h.cell(h.figure(results, "ours-2", "pictures_per_s"), 1),
                     h.cell(h.figure(results, "libpng-1", "pictures_per_s"), 1),
                     h.cell(one, 2), h.cell(two, 2),
                     h.fmt(h.figure(results, "ours-1", "frames")[0], 0)])
        print("%s: time ours / libpng, one core: %s; two cores: %s" % (state, h.cell(one, 2), h.cell(two, 2)))
        report.target("loader time / libpng decode time, %s cache, one core each" % state, "%s x" % h.cell(one, 2),
                      None)
    report.table(
        "%d PNG thumbnails of 256 x 256 (RGBA, gradient with noise), in-process timing" % count,
        ["cache", "ours, 1 core (pictures/s)", "ours, 2 cores (pictures/s)", "libpng, 1 core (pictures/s)",
         "time ratio 1 core", "time ratio 2 cores", "frames ours (1 core)"],
        rows,
        note="Ours: from the first `loadImageFitted` of the 200 image views (none in a scene, none cached) "
             "until every view shows its picture, stepping frames as fast as they come (each frame also "
             "draws the empty scene offscreen). The loader hands one job at a time to the texture cache, "
             "which decodes on its own thread and makes the GL texture on the engine thread, so each "
             "picture costs at least one frame. libpng: `png_image_begin_read_from_file` and "
             "`png_image_finish_read` to RGBA for every file, one thread, no GL: the floor of what "
             "decoding alone costs. A ratio is our time over libpng's (above 1: ours is slower). "
             "\"cold\": the thumbnails are evicted from the page cache before every run of either side; "
             "\"warm\": read once before every run.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process figures on both sides (start-up, window and sprite sheets excluded), interleaved "
                 "and rotated (ours on core 0, libpng on core 0, ours on cores 0 and 1), %d repeats each, "
                 "warm and cold runs apart." % repeats)


if __name__ == "__main__":
    main()
