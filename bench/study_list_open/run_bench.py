#!/usr/bin/python3
"""Regenerates bench/study_list_open/RESULTS.md: opening a generated CT
series from the program (study_list_open_bench open: the patient list over
a real store, the study list showing the series row selected with its
protocols, a mouse click on the start button, to the first drawn frame that
shows the image and to the final layout) beside the desktop viewer scene
alone on the same files (viewer_scene_bench --scene: createScene to the same
frames), without and with a valid series cache, in the same run, with the
method of bench/common/harness.py. Run it under an X server (xvfb-run).

usage: run_bench.py BUILD_DIR DATA_DIR [repeats for 300 slices (5)] [repeats for 1000 slices (3)]
                    [cores (2-7)]
DATA_DIR must be on a disk: the series are generated there once
(bench/imaging_series/make_ct.py), imported once into a store of their own
through the patient list's import (study_list_open_bench prepare, untimed,
checked with the sqlite3 shell), and every side writes its series cache
there.
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SERIES = os.path.join(HERE, "..", "imaging_series")
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

SIZE = 512
FRAME = 1.0 / 60


def filesystem_of(path):
    """The file system type of the mount holding path (/proc/mounts)."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    with open("/proc/mounts") as f:
        for line in f:
            parts = line.split()
            mount = parts[1]
            if (path == mount or path.startswith(mount.rstrip("/") + "/")) and len(mount) >= len(best):
                best, kind = mount, parts[2]
    return kind


def series(data, files):
    ct = os.path.join(data, "series_ct_%d_%d" % (files, SIZE))
    if not os.path.isdir(ct) or len(os.listdir(ct)) != files:
        shutil.rmtree(ct, ignore_errors=True)
        os.makedirs(ct)
        subprocess.run(["/usr/bin/python3", os.path.join(SERIES, "make_ct.py"), ct, str(files), str(SIZE)],
                       check=True)
    return ct


def sqlite_count(db, statement):
    out = subprocess.run(["sqlite3", db, statement], capture_output=True, text=True, check=True).stdout
    return int(out.strip())


def store_of(ours, data, files, folder, env):
    """The program's home holding the series, imported once through the
    patient list; the imported series folder."""
    home = os.path.join(data, "home_%d" % files)
    marker = os.path.join(home, "series_folder.txt")
    if os.path.isfile(marker):
        with open(marker) as f:
            imported = f.read().strip()
    else:
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        out = subprocess.run(["taskset", "-c", "0-7", ours, "prepare", folder, home], env=env, capture_output=True,
                             text=True, check=True).stdout
        imported = [line.split(" ", 1)[1] for line in out.splitlines() if line.startswith("series_folder ")][0]
    # The store holds exactly the series: one patient, one series, every
    # file once, each on disk in the series folder.
    db = os.path.join(home, "vo", "dicom", "dicomDB")
    counts = (sqlite_count(db, "select count(*) from patient"), sqlite_count(db, "select count(*) from series"),
              sqlite_count(db, "select count(*) from image"))
    # The thumbnails "thrumb0" ... "thrumb5" lie beside the images.
    on_disk = len([n for n in os.listdir(imported) if not n.startswith("thrumb")])
    if counts != (1, 1, files) or len(os.listdir(folder)) != files or on_disk != files:
        raise SystemExit("the store in %s does not hold the %d-slice series: %s, %d files" %
                         (home, files, counts, on_disk))
    with open(marker, "w") as f:
        f.write(imported + "\n")
    return home, imported


def build_kind(build):
    """The build type and sanitizer of BUILD_DIR, from its CMake cache."""
    found = {}
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            for key in ("CMAKE_BUILD_TYPE", "ORVEXA_SANITIZE"):
                if line.startswith(key + ":"):
                    found[key] = line.split("=", 1)[1].strip()
    text = found.get("CMAKE_BUILD_TYPE") or "default"
    return text + (" with the %s sanitizer" % found["ORVEXA_SANITIZE"] if found.get("ORVEXA_SANITIZE") else "")


def has_cache(folder):
    return os.path.isdir(folder) and any(n.endswith(".prebin") for n in os.listdir(folder))


def main():
    build, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    repeats = {300: int(sys.argv[3]) if len(sys.argv) > 3 else 5,
               1000: int(sys.argv[4]) if len(sys.argv) > 4 else 3}
    cores = sys.argv[5] if len(sys.argv) > 5 else "2-7"
    os.makedirs(data, exist_ok=True)
    kind = filesystem_of(data)
    if kind in ("tmpfs", "ramfs"):
        raise SystemExit("%s is on %s: the benchmark reads and writes on a disk" % (data, kind))
    ours = os.path.join(build, "bench", "study_list_open", "study_list_open_bench")
    scene = os.path.join(build, "bench", "viewer_scene", "viewer_scene_bench")
    report = h.Report("Opening a series from the program: the start button beside the viewer scene alone",
                      "xvfb-run -a -s \"-screen 0 1280x1024x24\" bench/study_list_open/run_bench.py BUILD_DIR "
                      "DATA_DIR %d %d %s" % (repeats[300], repeats[1000], cores))
    # One software-renderer thread, as the tests run.
    env = dict(os.environ, LP_NUM_THREADS="0")

    rows, protocols = [], set()
    for files in (300, 1000):
        folder = series(data, files)
        home, imported = store_of(ours, data, files, folder, env)
        buffers = os.path.join(home, "vo", "tmp", "dcmbuf")
        scratch = os.path.join(data, "scene_%d" % files)

        def program_fresh():
            # No series cache: the home's cache files go.
            shutil.rmtree(buffers, ignore_errors=True)
            os.makedirs(buffers)
            h.set_cache("warm", [imported])

        def program_cached():
            # A valid series cache, made by an earlier untimed open when
            # there is none.
            if not has_cache(buffers):
                h.run_process(h.pinned([ours, "open", home], cores), env=env)
            h.set_cache("warm", [imported, buffers])

        def scene_fresh(out):
            def prepare():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                h.set_cache("warm", [imported])
            return prepare

        def scene_cached(out):
            def prepare():
                cache = os.path.join(out, "vo", "tmp", "dcmbuf")
                if not has_cache(cache):
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    h.run_process(h.pinned([scene, "--reader", imported, out], cores), env=env)
                h.set_cache("warm", [imported, cache])
            return prepare

        # One untimed open: the protocol the study list selects first (the
        # scene alone is handed the same), and the program's series cache.
        program_fresh()
        out = h.run_process(h.pinned([ours, "open", home], cores), env=env)[3]
        protocol = [line.split()[2] for line in out.splitlines() if line.startswith("# protocol ")][0]
        protocols.add(protocol)
        shutil.rmtree(scratch, ignore_errors=True)
        sides = []
        for state, program_prep, scene_prep in (("fresh", program_fresh, scene_fresh),
                                                ("cached", program_cached, scene_cached)):
            sides.append(h.Side("program-" + state, h.pinned([ours, "open", home], cores), whole=False,
                                prepare=program_prep, env=env))
            for name, extra in (("scene-", [protocol]), ("scene (no protocol)-", [])):
                out = os.path.join(scratch, name.strip("-").replace(" (no protocol)", "-bare") + "-" + state)
                sides.append(h.Side(name + state, h.pinned([scene, "--scene", imported, out] + extra, cores),
                                    whole=False, prepare=scene_prep(out), env=env))
        results = h.interleave(sides, repeats[files])
        for side in results:
            states = {r.get("cached") for r in results[side]}
            if states != {1.0 if side.endswith("cached") else 0.0}:
                raise SystemExit("%s (%d slices) ran with the wrong cache state: %s" % (side, files, states))
        for r in results["program-fresh"] + results["program-cached"]:
            if r.get("images") != files:
                raise SystemExit("the study list opened a series of %s images, not %d" % (r.get("images"), files))
        shutil.rmtree(scratch, ignore_errors=True)

        for state, label in (("fresh", "no series cache"), ("cached", "a valid series cache")):
            program, alone = "program-" + state, "scene-" + state
            pairs = list(zip(results[program], results[alone]))
            diff = h.stats([a["first_image_s"] - b["first_image_s"] for a, b in pairs])
            frames = tuple(v / FRAME for v in diff)
            report.target("%d slices, %s: the panel's share, start button to the first image minus createScene to "
                          "the first image (target <= 2 frame intervals, 33.3 ms)" % (files, label),
                          "%s ms = %s frame intervals" % (h.cell(tuple(v * 1e3 for v in diff), 1),
                                                          h.cell(frames, 2)), diff[0] <= 2 * FRAME)
            ratio = h.paired_ratios(results, program, alone, "first_image_s")
            report.target("%d slices, %s: start button to the first image / createScene to the first image"
                          % (files, label), "%s x" % h.cell(ratio, 2), None)
            final = h.stats([a["final_s"] - b["final_s"] for a, b in pairs])
            report.target("%d slices, %s: the same difference to the final layout" % (files, label),
                          "%s ms = %s frame intervals" % (h.cell(tuple(v * 1e3 for v in final), 1),
                                                          h.cell(tuple(v / FRAME for v in final), 2)), None)
            bare = "scene (no protocol)-" + state
            plain = h.stats([a["first_image_s"] - b["first_image_s"] for a, b in zip(results[program], results[bare])])
            report.target("%d slices, %s: start button to the first image minus createScene without a protocol "
                          "(viewer_scene's figure) to the first image" % (files, label),
                          "%s ms = %s frame intervals" % (h.cell(tuple(v * 1e3 for v in plain), 1),
                                                          h.cell(tuple(v / FRAME for v in plain), 2)), None)
        for side in [s.name for s in sides]:
            program = side.startswith("program")
            rows.append(["%d, %s" % (files, side),
                         h.cell(h.figure(results, side, "click_s" if program else "create_s")),
                         h.cell(h.figure(results, side, "pushed_s")) if program else "n/a",
                         h.cell(h.figure(results, side, "first_image_s")),
                         h.cell(h.figure(results, side, "final_s")),
                         h.fmt(h.figure(results, side, "frames")[0], 0),
                         h.cell(h.figure(results, side, "wall_s")),
                         h.fmt(h.figure(results, side, "cpu_s")[0], 2),
                         h.fmt(h.figure(results, side, "peak_mb")[0], 1)])

    chosen = ", ".join('"%s"' % p for p in sorted(protocols))
    report.table(
        "Opening 300 and 1000 CT slices of %d x %d (signed 16-bit, explicit VR little-endian)" % (SIZE, SIZE),
        ["slices, side", "click handled / createScene (s)", "viewer drawn first (s)", "to the first image (s)",
         "to the final layout (s)", "frames", "whole process (s)", "CPU (s)", "peak memory (MB)"],
        rows,
        note="program: study_list_open_bench open, the program's first scene (the patient list, desktop layout, "
             "1280 x 800) over a store holding the series, imported once (untimed) through the patient list's "
             "import and checked with the sqlite3 shell; the patient row touched, the study list shows the "
             "series row selected and its protocol strip with the first protocol selected (%s), the "
             "thumbnails shown, one more second of frames; then a left mouse button pressed on \"btnStart\" "
             "(its pressed state checked) and released: the clock starts at the release, whose handling runs "
             "`patientList::onButton`, the study list's `openSelectedSeries` (createScene, the protocol, the "
             "push) before it returns (\"click handled\"). scene: viewer_scene_bench --scene on the imported "
             "series folder itself (the same files), `imageViewerPC::createScene` handed the same protocol "
             "before the push, the clock started before createScene; \"scene (no protocol)\": the same "
             "without a protocol (a volume opens in the three planes), as bench/viewer_scene measures it. Both: frames stepped at the "
             "program's interval (1/60 s) by the software renderer, \"to the first image\" ends with the first "
             "frame whose viewer area is not one flat colour (the read-back not counted), \"to the final "
             "layout\" with the frame after which the loader has ended, the busy overlay is gone and the "
             "layout is final. Cores %s for both. Cache: the series cache is keyed by the folder's path "
             "below the writable folder, and the scene alone opens the series through its link \"bench\" in a "
             "scratch store of its own, so each side has its own cache files in the same state: \"fresh\" "
             "none (the program's cache folder emptied, the scene's scratch folder new), \"cached\" the "
             "\".prebin\" and \".raw\" of an earlier load of the same files (the scene's made by an untimed "
             "reader run, the program's by an earlier open). The series files are read once before every run "
             "(warm page cache)." % (chosen, cores))
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "for each series, interleaved and rotated (program and scene without cache, program and scene "
                 "with the cache), %d repeats each for 300 slices and %d for 1000; in-process figures on both "
                 "sides; the panel's share is the program's time to the first image minus the scene's, taken "
                 "repeat by repeat within one round; a frame interval is 1/60 s. Both programs from one %s build; data on %s." %
                 (repeats[300], repeats[1000], build_kind(build), kind))


if __name__ == "__main__":
    main()
