#!/usr/bin/python3
"""Regenerates bench/share/RESULTS.md: sharing a 500-slice CT series
(512 x 512, 16-bit, written by make_series.py) as a zip file through the
share's worker path (share_bench: the temporary file beside the target, the
zip of the folder's regular files at level 9 and the rename), beside
Info-ZIP's "zip -r -9" of the same folder, with the method of
bench/common/harness.py.

Both sides are whole processes (the wall time from exec to exit), pinned to
one core (both zip on one thread), warm: the series is read once before every
repeat, as it is after the user has looked at it; the archive of the previous
repeat is removed first. The time ratio and the size ratio are ours / zip,
repeat by repeat.

Run from the source root with a Release build (tests and benchmarks on):

  bench/share/run_bench.py BUILD_DIR [repeats (5)]
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

SLICES = 500

# From single runs outside the figures (time and strace -c on one core).
WHERE = """
Both sides spend nearly all their time deflating at level 9 (ours: zlib, with one deflate state for
the whole archive, reset between files; Info-ZIP: its own deflate), one file after the other on one
thread: on this noisy 16-bit series a slice of 512 KB takes about 0.09 s. System time is small on
both sides (strace on 50 files: 13 brk calls for ours, none for Info-ZIP). Before the state was
kept, minizip made one (about 270 KB, through zlib's default allocator) for every entry and freed it
at the entry's end, and the C library handed that memory back each time, so that every file faulted
its pages in afresh: 406 brk calls on 50 files, 1.8 s of system time on the series beside Info-ZIP's
0.2 s, and 1.01 of Info-ZIP's time. Reading (16 KB reads) and writing the archive are small beside
the deflating. The sizes differ by the entries' headers: Info-ZIP adds extra fields (times, owner)
to each entry and an entry for the folder; ours writes the DOS time only.
"""


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bench", "share", "share_bench")
    work = os.path.join(build, "bench", "share", "data")
    # The store's layout: patient / study / series. A complete series of an
    # earlier run is used again (make_series.py writes the same bytes).
    parent = os.path.join(work, "store", "BENCH^SHARE_B7", "study")
    series = os.path.join(parent, "series")
    if not os.path.isdir(series) or len(os.listdir(series)) != SLICES:
        shutil.rmtree(work, ignore_errors=True)
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_series.py"), series, str(SLICES)], check=True)
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    ours_zip = os.path.join(out, "ours.zip")
    peer_zip = os.path.join(out, "infozip.zip")

    def prepare(path):
        def run():
            if os.path.exists(path):
                os.remove(path)
            h.warm([series])
        return run

    core = "6"
    report = h.Report("Sharing a series as a zip file", "bench/share/run_bench.py BUILD_DIR %d" % repeats)
    ours = h.Side("share", h.pinned([program, series, ours_zip], core), whole=False, prepare=prepare(ours_zip))
    # Info-ZIP names the entries as given: run in the series' parent so that
    # both archives hold "series/<file>".
    peer = h.Side("zip -r -9", h.pinned(["sh", "-c", 'cd "$0" && exec zip -q -r -9 "$1" series', parent, peer_zip],
                                        core), whole=True, prepare=prepare(peer_zip), quiet=True)

    sizes = {"share": [], "zip -r -9": []}

    def sized(side, path):
        once = side.run_once

        def run_once():
            figures = once()
            figures["bytes"] = float(os.path.getsize(path))
            sizes[side.name].append(figures["bytes"])
            return figures
        side.run_once = run_once

    sized(ours, ours_zip)
    sized(peer, peer_zip)
    results = h.interleave([ours, peer], repeats)

    # Both archives hold the same files (Info-ZIP adds an entry for the
    # folder itself), and pass unzip -t.
    for path in (ours_zip, peer_zip):
        subprocess.run(["unzip", "-tqq", path], check=True)
    listing = [sorted(n for n in subprocess.run(["zipinfo", "-1", p], check=True, capture_output=True, text=True)
                      .stdout.split() if not n.endswith("/")) for p in (ours_zip, peer_zip)]
    if listing[0] != listing[1]:
        raise RuntimeError("the archives hold different files")

    series_bytes = sum(os.path.getsize(os.path.join(series, n)) for n in os.listdir(series))
    time_ratio = h.paired_ratios(results, "share", "zip -r -9", "wall_s")
    size_ratio = h.paired_ratios(results, "share", "zip -r -9", "bytes")
    report.target("time, share / zip -r -9, warm, one core (target <= 1.0)", h.cell(time_ratio, 2),
                  time_ratio[0] <= 1.0)
    report.target("archive size, share / zip -r -9 (target within 1 %)", h.cell(size_ratio, 4),
                  abs(size_ratio[0] - 1.0) <= 0.01)
    rows = []
    for name in ("share", "zip -r -9"):
        rows.append([name, h.cell(h.figure(results, name, "wall_s")), h.cell(h.figure(results, name, "cpu_s")),
                     h.fmt(h.figure(results, name, "bytes")[0] / 1e6, 4),
                     h.cell(h.figure(results, name, "peak_mb"), 1)])
    report.table("Sharing the series (whole processes, seconds)",
                 ["side", "wall (s)", "cpu (s)", "archive (MB)", "peak RSS (MB)"], rows,
                 note="The series: %d files, %.1f MB (512 x 512 CT slices, 16-bit, a body phantom with "
                      "12 HU noise). Both archives hold the same %d files \"series/<file>\" (Info-ZIP also "
                      "an entry for the folder) and pass unzip -t. Ours also reports the worker's own time in-process: %s s."
                      % (SLICES, series_bytes / 1e6, len(listing[0]),
                         h.cell(h.figure(results, "share", "zip_s"))))
    report.section("Where the time goes", WHERE)

    report.write(os.path.join(HERE, "RESULTS.md"),
                 "whole processes on both sides, interleaved and rotated, warm (the series read once "
                 "before every repeat), on core %s, %d repeats each; ours through the share's worker "
                 "path, its progress counted in place of the notification centre (no engine in the "
                 "process)." % (core, repeats))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
