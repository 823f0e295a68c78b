#!/usr/bin/python3
"""Regenerates bench/imaging_dicom/RESULTS.md: the folder header scan as a
whole process (imaging_dicom_scan_bench --scan: list, read every header,
sort, check the volume, write the ".prebin") against DCMTK's
`dcmdump -q -M +sd` over the same folder (every header, long values not
loaded), cold and warm page cache, with the method of
bench/common/harness.py.

usage: run_bench.py BUILD_DIR DATA_DIR [files (1000)] [size (256)] [repeats (7)]
DATA_DIR must be on a disk (not tmpfs) for the cold figures to mean
anything; the series is generated there once (make_ct.py).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def main():
    build, data = sys.argv[1], sys.argv[2]
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    size = int(sys.argv[4]) if len(sys.argv) > 4 else 256
    repeats = int(sys.argv[5]) if len(sys.argv) > 5 else 7
    folder = os.path.join(data, "scan_ct_%d_%d" % (files, size))
    if not os.path.isdir(folder) or len(os.listdir(folder)) != files:
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "imaging_series", "make_ct.py"), folder,
                        str(files), str(size)], check=True)
    ours = os.path.join(build, "bench", "imaging_dicom", "imaging_dicom_scan_bench")
    report = h.Report("Folder scan benchmark: header scan against dcmdump -M",
                      "bench/imaging_dicom/run_bench.py BUILD_DIR DATA_DIR %d %d %d" % (files, size, repeats))
    rows = []
    for state in ("cold", "warm"):
        prepare = (lambda s=state: h.set_cache(s, [folder]))
        sides = [
            h.Side("ours-1", h.pinned([ours, "--scan", folder], "0"), prepare=prepare, quiet=True),
            h.Side("dcmdump-1", h.pinned(["dcmdump", "-q", "-M", "+sd", folder], "0"), prepare=prepare, quiet=True),
            h.Side("ours-2", h.pinned([ours, "--scan", folder], "0,1"), prepare=prepare, quiet=True),
        ]
        results = h.interleave(sides, repeats)
        one = h.paired_ratios(results, "ours-1", "dcmdump-1", "wall_s")
        two = h.paired_ratios(results, "ours-2", "dcmdump-1", "wall_s")
        rows.append([state,
                     h.cell(h.figure(results, "ours-1", "wall_s")),
                     h.cell(h.figure(results, "ours-2", "wall_s")),
                     h.cell(h.figure(results, "dcmdump-1", "wall_s")),
                     h.cell(one, 2), h.cell(two, 2),
                     "%s / %s" % (h.fmt(h.figure(results, "ours-1", "peak_mb")[0], 1),
                                  h.fmt(h.figure(results, "dcmdump-1", "peak_mb")[0], 1))])
        report.target("header scan <= 0.5x dcmdump -M, %s cache, one core each" % state,
                      "%s x" % h.cell(one, 2), one[0] <= 0.5)
    report.table(
        "Header scan of %d CT files of %d x %d (implicit VR), whole processes" % (files, size, size),
        ["cache", "ours, 1 core (s)", "ours, 2 cores (s)", "dcmdump, 1 core (s)", "ratio 1 core",
         "ratio 2 cores", "peak memory ours / dcmdump (MB)"],
        rows,
        note="Both sides are whole processes, timed from start to exit by the harness, each given the "
             "folder. Ours lists the folder, reads every file's attributes (a quick walk over the "
             "attribute bytes that skips the pixels; the full DCMTK reader only where the walk cannot "
             "answer for certain), sorts, checks the volume and writes the \".prebin\"; its scan runs "
             "four threads, kept on the cores given. dcmdump reads every header without loading long "
             "values and writes its dump to /dev/null; it is single-threaded and loads DCMTK's data "
             "dictionary at start; ours takes these files' VRs from its own table of common attributes "
             "and would load the dictionary only for an attribute outside it. \"cold\": the folder's files are evicted from "
             "the page cache before every run of either side; \"warm\": read once before every run.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "whole processes on both sides, interleaved and rotated (ours on core 0, dcmdump on "
                 "core 0, ours on cores 0 and 1, ...), %d repeats each, cold and warm runs apart." % repeats)


if __name__ == "__main__":
    main()
