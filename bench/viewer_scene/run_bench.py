#!/usr/bin/python3
"""Regenerates bench/viewer_scene/RESULTS.md: the desktop viewer scene
opening a generated CT series (viewer_scene_bench --scene: createScene to the
first drawn frame that shows the image and to the final layout), without and
with a valid series cache, beside the series reader alone on the same path
(viewer_scene_bench --reader), vtk-dicom (bench/imaging_series/peer_load.py)
and dcm2niix building the volume from the same files, with the method of
bench/common/harness.py. Run it under an X server (xvfb-run).

usage: run_bench.py BUILD_DIR DATA_DIR [slices (300)] [size (512)] [repeats (5)] [cores for ours (2-7)]
                    [core for the one-core peers (2)]
DATA_DIR must be on a disk: the series is generated there once
(bench/imaging_series/make_ct.py) and every side writes its output there.
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SERIES = os.path.join(HERE, "..", "imaging_series")
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def series(data, files, size):
    ct = os.path.join(data, "series_ct_%d_%d" % (files, size))
    if not os.path.isdir(ct) or len(os.listdir(ct)) != files:
        os.makedirs(ct, exist_ok=True)
        subprocess.run(["/usr/bin/python3", os.path.join(SERIES, "make_ct.py"), ct, str(files), str(size)],
                       check=True)
    return ct


def cpu_list(listed):
    """The cores of a taskset list such as "2-7" or "0,2-3"."""
    cores = set()
    for part in listed.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


def trace_story(frames):
    """What the traced scene did at the loader's end (2000): a provisional
    layout first, or the final one at once."""
    def delivered(row, nid):
        return nid in row[4].replace(",", " ").split()
    end = next((r for r in frames if delivered(r, "2000")), None)
    final = max((int(r[3]) for r in frames), default=0)
    if end is None or final == 0:
        return "In this trace the loader's end or the final layout did not appear."
    first_final = next(r for r in frames if int(r[3]) == final)
    if int(end[3]) == final:
        return ("In this trace the reader had finished first: the loader's end (frame %s) laid out the "
                "%d cells at once." % (end[0], final))
    return ("In this trace the loader's end (frame %s) laid out %s cell(s) first and the final %d came in "
            "frame %s, %.0f ms later." % (end[0], end[3], final, first_final[0],
                                          (float(first_final[1]) - float(end[1])) * 1e3))


def main():
    build, data = sys.argv[1], sys.argv[2]
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    size = int(sys.argv[4]) if len(sys.argv) > 4 else 512
    repeats = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    many = sys.argv[6] if len(sys.argv) > 6 else "2-7"
    one = sys.argv[7] if len(sys.argv) > 7 else "2"
    ours = os.path.join(build, "bench", "viewer_scene", "viewer_scene_bench")
    peer = os.path.join(SERIES, "peer_load.py")
    report = h.Report("Viewer scene benchmark: opening a series beside the reader alone, dcm2niix and vtk-dicom",
                      "xvfb-run -a -s \"-screen 0 1280x1024x24\" bench/viewer_scene/run_bench.py BUILD_DIR DATA_DIR "
                      "%d %d %d %s %s" % (files, size, repeats, many, one))
    folder = series(data, files, size)
    scratch = os.path.join(data, "scratch")
    shutil.rmtree(scratch, ignore_errors=True)
    # Our sides with one software-renderer thread, as the tests run.
    env = dict(os.environ, LP_NUM_THREADS="0")

    def fresh(out):
        # No series cache: the scratch folder goes; the series is read once.
        def prepare():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out, exist_ok=True)
            h.set_cache("warm", [folder])
        return prepare

    def cached(out):
        # A valid series cache, made once by an untimed reader run.
        def prepare():
            buffers = os.path.join(out, "vo", "tmp", "dcmbuf")
            if not (os.path.isdir(buffers) and any(n.endswith(".prebin") for n in os.listdir(buffers))):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out, exist_ok=True)
                h.run_process(h.pinned([ours, "--reader", folder, out], many), env=env)
            h.set_cache("warm", [folder, out])
        return prepare

    nifti = os.path.join(scratch, "dcm2niix")
    sides = []
    for state, prep in (("fresh", fresh), ("cached", cached)):
        for what in ("scene", "reader"):
            out = os.path.join(scratch, "%s-%s" % (what, state))
            sides.append(h.Side("%s-%s" % (what, state), h.pinned([ours, "--" + what, folder, out], many),
                                whole=False, prepare=prep(out), env=env))
    # The same scene on vtk-dicom's one core: one reader worker, the loader,
    # the main thread and the software renderer all sharing it.
    single = os.path.join(scratch, "scene-fresh-1core")
    sides.append(h.Side("scene-fresh-1core", h.pinned([ours, "--scene", folder, single], one), whole=False,
                        prepare=fresh(single), env=env))
    sides.append(h.Side("vtk-dicom", h.pinned(["/usr/bin/python3", peer, folder], one), whole=False,
                        prepare=lambda: h.set_cache("warm", [folder])))
    sides.append(h.Side("dcm2niix", h.pinned(["dcm2niix", "-z", "n", "-b", "n", "-o", nifti, "-f", "bench", folder],
                                             one), prepare=fresh(nifti), quiet=True))
    results = h.interleave(sides, repeats)
    # One more scene without cache, traced: its frames and what each
    # delivered.
    fresh(os.path.join(scratch, "traced"))()
    traced = subprocess.run(h.pinned([ours, "--scene", folder, os.path.join(scratch, "traced")], many),
                            env=dict(env, VIEWER_BENCH_TRACE="1"), capture_output=True, text=True, check=True)
    redraw = [float(line.split()[1]) for line in traced.stdout.splitlines() if line.startswith("redraw_s ")]
    if not redraw:
        raise SystemExit("the traced scene printed no redraw figure")
    frames = []
    for line in traced.stderr.splitlines():
        parts = line.split(":", 1)
        head = parts[0].split()
        if len(head) == 5 and head[0] == "frame":
            frames.append([head[1], head[2], head[3], head[4], parts[1].strip() or "none"])
    for side in ("scene-fresh", "scene-cached", "reader-fresh", "reader-cached", "scene-fresh-1core"):
        states = {r.get("cached") for r in results[side]}
        if states != {1.0 if side.endswith("cached") else 0.0}:
            raise SystemExit("%s ran with the wrong cache state: %s" % (side, states))
    # The reader makes one worker per core it may run on: the pinning must
    # show in its worker count, or the one-core figure compares nothing.
    cores = len(cpu_list(many))
    for side, expected in (("scene-fresh", cores), ("scene-fresh-1core", 1)):
        workers = {r.get("workers") for r in results[side]}
        if workers != {float(expected)}:
            raise SystemExit("%s ran with %s reader workers, not %d" % (side, workers, expected))
    shutil.rmtree(scratch, ignore_errors=True)

    for state, label in (("fresh", "no series cache"), ("cached", "a valid series cache")):
        scene, reader = "scene-" + state, "reader-" + state
        add = h.paired_ratios(results, scene, reader, "final_s", "load_s")
        report.target("%s: createScene to the final layout / the reader alone (target <= 1.10)" % label,
                      "%s x" % h.cell(add, 2), add[0] <= 1.10)
        first = h.paired_ratios(results, scene, reader, "first_image_s", "load_s")
        report.target("%s: createScene to the first frame showing the image / the reader alone" % label,
                      "%s x" % h.cell(first, 2), None)
        d = h.paired_ratios(results, "dcm2niix", scene, "wall_s", "final_s")
        report.target("%s: dcm2niix's whole process / ours to the final layout (target >= 1.0)" % label,
                      "%s x" % h.cell(d, 2), d[0] >= 1.0)
        v = h.paired_ratios(results, "vtk-dicom", scene, "load_s", "final_s")
        report.target("%s: vtk-dicom's load / ours to the final layout (target >= 1.0)" % label,
                      "%s x" % h.cell(v, 2), v[0] >= 1.0)
        if state == "fresh":
            o = h.paired_ratios(results, "scene-fresh-1core", "vtk-dicom", "final_s", "load_s")
            report.target("%s: ours to the final layout / vtk-dicom's load, same one core (target <= 1.0)" % label,
                          "%s x" % h.cell(o, 2), o[0] <= 1.0)
        s = h.paired_ratios(results, "dcm2niix", scene, "wall_s", "ready_s")
        report.target("%s: dcm2niix's whole process / ours from spawn to the final layout" % label,
                      "%s x" % h.cell(s, 2), None)

    nan = (float("nan"),) * 3
    rows = []
    for name in [s.name for s in sides]:
        scene = name.startswith("scene")
        rows.append([name,
                     h.cell(h.figure(results, name, "create_s")) if scene else "n/a",
                     h.cell(h.figure(results, name, "first_image_s")) if scene else "n/a",
                     h.cell(h.figure(results, name, "final_s") if scene else
                            h.figure(results, name, "load_s") if not name.startswith("dcm2niix") else nan),
                     h.cell(h.figure(results, name, "reader_s")) if scene else "n/a",
                     h.cell(h.figure(results, name, "ready_s")) if name.startswith(("scene", "reader")) else "n/a",
                     h.cell(h.figure(results, name, "wall_s")),
                     h.fmt(h.figure(results, name, "frames")[0], 0) if scene else "n/a",
                     h.fmt(h.figure(results, name, "cpu_s")[0], 2),
                     h.fmt(h.figure(results, name, "peak_mb")[0], 1)])
    report.table(
        "Opening %d CT slices of %d x %d (signed 16-bit, explicit VR little-endian)" % (files, size, size),
        ["side", "createScene (s)", "to the first image (s)", "to the final layout / the load (s)", "reader complete, seen (s)",
         "spawn to the end (s)", "whole process (s)", "frames", "CPU (s)", "peak memory (MB)"],
        rows,
        note="scene: `imageViewerPC::createScene` of the series (no protocol: the three planes; \"createScene\": that "
             "call alone, its layouts read and built, the first in the process), pushed, frames "
             "stepped at the program's interval (1/60 s) by the software renderer; \"to the first image\" ends "
             "with the first frame whose viewer area is not one flat colour (the read-back that tells it is "
             "not counted), \"to the final layout\" with the frame after which the loader has ended, the busy "
             "overlay is gone and the layout is final; \"reader complete, seen\" is the end of the frame that "
             "first saw the reader's load complete. reader: the same steps as the scene's loader on the same "
             "path (the scan when the series cache is missing, the reader), then the wait for \"load "
             "complete\". Ours on cores %s (one reader worker per core); scene-fresh-1core: the scene "
             "without cache on core %s alone, vtk-dicom's (one reader worker; the loader, the main thread "
             "and the software renderer share that core). vtk-dicom: vtkDICOMReader's in-process load on "
             "core %s (its interpreter start and imports apart); dcm2niix: its whole process on core %s, "
             "an uncompressed NIfTI written. \"fresh\": no series cache (the scratch "
             "folder is new), \"cached\": the \".prebin\" and \".raw\" of an earlier untimed load. The series "
             "is read once before every run (warm page cache)." % (many, one, one, one))
    report.table(
        "Where the scene's time goes",
        ["frame", "ends at (s)", "took (ms)", "cells", "notifications delivered (id x count)"],
        frames,
        note="One more scene without cache after the timed repeats (VIEWER_BENCH_TRACE=1): each frame from "
             "createScene on, when it ended, how long it took and the notifications the centre delivered in "
             "it (1001 scan progress, 2000 the loader's end, 9148/9149 load progress, 9113 a view's render "
             "event, 9150 the reader's volume ready, which lays the series out finally). When the loader's "
             "end arrives with the reader's pixels still coming, the scene lays out a provisional 2-D view "
             "first and the three planes after 9150; 9150 goes through the one-by-one queue (as the "
             "reader posts it), one delivery per frame, behind what the provisional layout posted there "
             "(9129 a window resized, 9091, 9093 and 9104 the overlay's texts); the render events (9113) "
             "go to the next dispatch and do not hold it. %s The final layout drawn "
             "again once nothing changed but a frame was asked for (the median of nine): %.1f ms; with the "
             "software renderer a frame of the window costs about that much, which is more than a tenth of "
             "the reader's time." % (trace_story(frames), redraw[0] * 1e3))
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "interleaved and rotated (scene and reader without cache, scene and reader with the cache, "
                 "the scene without cache on one core, vtk-dicom, dcm2niix), %d repeats each; in-process "
                 "figures for ours and vtk-dicom, the whole process for dcm2niix." % repeats)


if __name__ == "__main__":
    main()
