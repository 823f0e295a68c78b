#!/usr/bin/python3
"""Regenerates bench/study_list/RESULTS.md: the study list's six thumbnails
of a 12-image 512 x 512 CT series (study_list_bench thumbs: the program's
first scene over a real store, the patient list showing its patient, the
study list selecting the series row and making the thumbnails on its own
thread) beside DCMTK's `dcmj2pnm +on +Sxv 256` writing PNG files of the
same size from the same six images, one process per file, with the method of bench/common/harness.py.
Run it under an X server (xvfb-run).

usage: run_bench.py BUILD_DIR DATA_DIR [repeats (7)] [cores (2-7)]
DATA_DIR must be on a disk: the series is generated there once
(bench/imaging_series/make_ct.py) and imported once into a store of its own
through the patient list's import (study_list_bench prepare, untimed,
checked with the sqlite3 shell).
"""
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SERIES = os.path.join(HERE, "..", "imaging_series")
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

SIZE = 512
FILES = 12
# The images the panel takes thumbnails of in a series of twelve.
PICKED = (0, 2, 4, 6, 8, 10)
THUMBS = ["thrumb%d" % i for i in range(len(PICKED))]
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
# The longer side of a thumbnail (dcmReader::kThumbnailSide): both sides
# write PNG files of this width.
THUMB_SIDE = 256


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


def sqlite_rows(db, statement):
    out = subprocess.run(["sqlite3", db, statement], capture_output=True, text=True, check=True).stdout
    return [line for line in out.splitlines() if line]


def png_size(path):
    """(width, height) of a PNG file; None when it is not one."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != PNG_MAGIC or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def series(data):
    ct = os.path.join(data, "series_ct_%d_%d" % (FILES, SIZE))
    if not os.path.isdir(ct) or len(os.listdir(ct)) != FILES:
        shutil.rmtree(ct, ignore_errors=True)
        os.makedirs(ct)
        subprocess.run(["/usr/bin/python3", os.path.join(SERIES, "make_ct.py"), ct, str(FILES), str(SIZE)],
                       check=True)
    return ct


def store_of(ours, data, folder, env):
    """The program's home holding the series, imported once through the
    patient list; the imported series folder and the six images the
    thumbnails are made of (instance-number order, as the panel reads
    them)."""
    home = os.path.join(data, "home")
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
    db = os.path.join(home, "vo", "dicom", "dicomDB")
    counts = tuple(int(sqlite_rows(db, "select count(*) from %s" % t)[0]) for t in ("patient", "series", "image"))
    on_disk = [n for n in os.listdir(imported) if not n.startswith("thrumb")]
    if counts != (1, 1, FILES) or len(on_disk) != FILES:
        raise SystemExit("the store in %s does not hold the %d-image series: %s, %d files" %
                         (home, FILES, counts, len(on_disk)))
    files = sqlite_rows(db, "select file from image order by CAST(instanceID as UNSIGNED)")
    with open(marker, "w") as f:
        f.write(imported + "\n")
    return home, imported, [os.path.join(imported, files[i]) for i in PICKED]


class PeerSide:
    """dcmj2pnm +on +Sxv 256 (the thumbnails' size), one whole process per file, the six run one after the
    other; the figures are the sums over the six processes (the peak memory
    is the largest)."""

    def __init__(self, name, sources, out, cores):
        self.name, self.sources, self.out, self.cores = name, sources, out, cores

    def run_once(self):
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        h.set_cache("warm", self.sources)
        wall = cpu = peak = 0.0
        for source, thumb in zip(self.sources, THUMBS):
            command = ["dcmj2pnm", "+on", "+Sxv", str(THUMB_SIDE), source, os.path.join(self.out, thumb + ".png")]
            w, c, r, _ = h.run_process(h.pinned(command, self.cores), quiet=True)
            wall, cpu, peak = wall + w, cpu + c, max(peak, r)
        return {"wall_s": wall, "cpu_s": cpu, "peak_mb": peak,
                "pngs": sum(1 for t in THUMBS if png_size(os.path.join(self.out, t + ".png")))}


def main():
    build, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    cores = sys.argv[4] if len(sys.argv) > 4 else "2-7"
    os.makedirs(data, exist_ok=True)
    kind = filesystem_of(data)
    if kind in ("tmpfs", "ramfs"):
        raise SystemExit("%s is on %s: the benchmark reads and writes on a disk" % (data, kind))
    ours = os.path.join(build, "bench", "study_list", "study_list_bench")
    report = h.Report("The study list's six thumbnails beside dcmj2pnm, one process per file",
                      "xvfb-run -a -s \"-screen 0 1280x1024x24\" bench/study_list/run_bench.py BUILD_DIR DATA_DIR "
                      "%d %s" % (repeats, cores))
    # One software-renderer thread, as the tests run.
    env = dict(os.environ, LP_NUM_THREADS="0")
    folder = series(data)
    home, imported, sources = store_of(ours, data, folder, env)
    scratch = os.path.join(data, "peer_out")

    def program_prepare():
        # The thumbnails removed: the panel makes them again.
        for t in THUMBS:
            try:
                os.remove(os.path.join(imported, t))
            except FileNotFoundError:
                pass
        h.set_cache("warm", sources)

    sides = [h.Side("program", h.pinned([ours, "thumbs", home, imported], cores), whole=False,
                    prepare=program_prepare, env=env),
             PeerSide("dcmj2pnm", sources, scratch, cores)]
    results = h.interleave(sides, repeats)
    for r in results["program"]:
        if r.get("thumbnails") != len(THUMBS) or r.get("images") != FILES:
            raise SystemExit("the panel wrote %s thumbnails of a %s-image series" % (r.get("thumbnails"),
                                                                                     r.get("images")))
    for r in results["dcmj2pnm"]:
        if r["pngs"] != len(THUMBS):
            raise SystemExit("dcmj2pnm wrote %d PNG files, not %d" % (r["pngs"], len(THUMBS)))
    ours_size = png_size(os.path.join(imported, THUMBS[0]))
    peer_size = png_size(os.path.join(scratch, THUMBS[0] + ".png"))
    shutil.rmtree(scratch, ignore_errors=True)
    if ours_size != peer_size or ours_size != (THUMB_SIDE, THUMB_SIDE):
        raise SystemExit("the thumbnails are %s, dcmj2pnm's %s, not %d x %d" % (ours_size, peer_size, THUMB_SIDE,
                                                                               THUMB_SIDE))

    ratio = h.paired_ratios(results, "program", "dcmj2pnm", "shown_s", "wall_s")
    report.target("the panel's job start to the six thumbnails shown (NOTIFY_THUMBNAIL_READY delivered) / six "
                  "dcmj2pnm +on +Sxv 256 processes (target <= 0.5)", "%s x" % h.cell(ratio, 2), ratio[0] <= 0.5)
    written = h.paired_ratios(results, "program", "dcmj2pnm", "written_s", "wall_s")
    report.target("the panel's job start to the six files written (the thread's end) / six dcmj2pnm +on +Sxv 256 "
                  "processes", "%s x" % h.cell(written, 2), None)
    whole = h.paired_ratios(results, "program", "dcmj2pnm", "wall_s")
    report.target("the whole program process (start-up, store, first scene, thumbnails, clean-up) / six "
                  "dcmj2pnm +on +Sxv 256 processes", "%s x" % h.cell(whole, 2), None)

    rows = [["program (study_list_bench thumbs)", h.cell(h.figure(results, "program", "written_s")),
             h.cell(h.figure(results, "program", "shown_s")), h.cell(h.figure(results, "program", "wall_s")),
             h.fmt(h.figure(results, "program", "cpu_s")[0], 2), h.fmt(h.figure(results, "program", "peak_mb")[0], 1),
             "%d x %d" % ours_size if ours_size else "n/a"],
            ["dcmj2pnm +on +Sxv 256, six processes", "n/a", "n/a", h.cell(h.figure(results, "dcmj2pnm", "wall_s")),
             h.fmt(h.figure(results, "dcmj2pnm", "cpu_s")[0], 2),
             h.fmt(h.figure(results, "dcmj2pnm", "peak_mb")[0], 1), "%d x %d" % peer_size if peer_size else "n/a"]]
    report.table(
        "Six thumbnails of %d CT images of %d x %d (signed 16-bit, explicit VR little-endian)" % (FILES, SIZE, SIZE),
        ["side", "job start to files written (s)", "job start to thumbnails shown (s)", "whole process (s)",
         "CPU (s)", "peak memory (MB)", "PNG size"],
        rows,
        note="program: study_list_bench thumbs, the program's window (desktop layout, 1280 x 800) over a store "
             "holding the series, imported once (untimed) through the patient list's import and checked with "
             "the sqlite3 shell; one second of frames on an empty scene first, so that the notification "
             "centre's deliveries (which begin half a second after it is made) have begun as in a running "
             "program, then the patient list as the scene. The patient list shows its first patient by itself, the "
             "study list selects the series row, and its touch handling calls `loadThumbnails`, which starts the "
             "one-shot thread converting images %s with `dcmReader::convertToPngFile` into \"thrumb0\" ... "
             "\"thrumb5\" beside the images and posting NOTIFY_THUMBNAIL_READY (2018). The clock starts when "
             "the job's flag is raised in `loadThumbnails` and \"files written\" ends when the thread lowers "
             "it (both seen by a watcher thread polling every 50 us); \"thumbnails shown\" ends with the frame "
             "that delivered 2018 and loaded the six pictures (frames at the program's 1/60 s interval). The "
             "thumbnail files are removed before every repeat and checked as six PNG files after it. "
             "dcmj2pnm: `dcmj2pnm +on +Sxv 256 FILE OUT.png` (a PNG of the thumbnails' size) for the same six "
             "files, one whole process each, one after "
             "the other into a fresh folder; its figure is the sum of the six processes' wall times (exec to "
             "exit, start-up included: that is how the peer makes six files), checked as six PNG files. The "
             "program's figures are in-process (the program is running when the user touches the patient); "
             "its whole process, with the program's start-up, is shown beside. Cores %s for both; the six "
             "source files are read once before every repeat on both sides (warm page cache)."
             % (", ".join(str(i) for i in PICKED), cores))
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "program and dcmj2pnm interleaved and rotated, %d repeats each; ratios taken repeat by repeat "
                 "within one round. Program from a %s build; DCMTK's dcmj2pnm from the system (%s); data on %s." %
                 (repeats, build_kind(build), dcmtk_version(), kind))


def dcmtk_version():
    out = subprocess.run(["dcmj2pnm", "--version"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("$dcmtk:"):
            return "DCMTK " + line.strip("$ \n").split(":", 1)[1].strip()
    return "version unknown"


if __name__ == "__main__":
    main()
