#!/usr/bin/python3
"""Regenerates bench/imaging_series/RESULTS.md: the first load of a CT series
(uncompressed and JPEG-LS) by ours (imaging_series_bench --load: scan, then
the cache reader until "load complete") beside vtk-dicom (peer_load.py) and
dcm2niix, with the method of bench/common/harness.py.

usage: run_bench.py BUILD_DIR DATA_DIR [slice counts (300,1000)] [size (512)] [repeats (5)]
                    [cores for "all cores" (all of them, e.g. 0-7)] [JPEG-LS slice counts (300)]
DATA_DIR must be on a disk: the series are generated there once
(make_ct.py, dcmcjpls) and every side writes its output there. Every
uncompressed series is measured; JPEG-LS only at the counts given last
(dcm2niix does not read it, and its one-core runs are long).
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def uncompressed(data, files, size):
    ct = os.path.join(data, "series_ct_%d_%d" % (files, size))
    if not os.path.isdir(ct) or len(os.listdir(ct)) != files:
        os.makedirs(ct, exist_ok=True)
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_ct.py"), ct, str(files), str(size)], check=True)
    return ct


def jpegls(data, files, size):
    ct = uncompressed(data, files, size)
    jls = os.path.join(data, "series_jpegls_%d_%d" % (files, size))
    if not os.path.isdir(jls) or len(os.listdir(jls)) != files:
        os.makedirs(jls, exist_ok=True)
        for name in sorted(os.listdir(ct)):
            subprocess.run(["dcmcjpls", os.path.join(ct, name), os.path.join(jls, name)], check=True)
    return jls


# What the symbols that lead a profile of ours stand for.
GLOSSARY = {
    "copy_folio_from_iter_atomic": "kernel: copying written bytes into the page cache (the \".raw\" write)",
    "clear_page_erms": "kernel: zeroing fresh pages at their first touch (the volume, buffers)",
    "_copy_to_iter": "kernel: copying read bytes out of the page cache (the DICOM files)",
    "rescaleInto": "ours: rescaling the stored values into the volume",
    "copy_user_enhanced_fast_string": "kernel: copying between user memory and the page cache",
}
GLOSSARY_BY_LIBRARY = {
    "libdcmtkcharls": "DCMTK's own JPEG-LS decoder (its copy of CharLS 1)",
}


def profile(command, out):
    """The leading symbols of a perf profile of one whole process, as
    (share in percent, symbol, where); [] when perf is missing or fails."""
    if not shutil.which("perf"):
        return []
    data = os.path.join(out, "perf.data")
    try:
        subprocess.run(["perf", "record", "-q", "-F", "2000", "-o", data, "--"] + command, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "dso,sym"],
                              check=True, capture_output=True, text=True).stdout
    except (subprocess.CalledProcessError, OSError):
        return []
    rows = []
    for line in text.splitlines():
        parts = line.split()
        if len(parts) < 4 or not parts[0].endswith("%") or line.lstrip().startswith("#"):
            continue
        try:
            share = float(parts[0][:-1])
        except ValueError:
            continue
        dso, symbol = parts[1].strip("[]"), " ".join(parts[3:])
        symbol = symbol.split("::")[-1].split("(")[0] or symbol
        rows.append((share, symbol, dso))
    # Stripped libraries give bare addresses: their samples count as one
    # entry per library.
    merged = {}
    for share, symbol, dso in rows:
        key = ("(all of it)", dso) if symbol.startswith("0x") else (symbol, dso)
        merged[key] = merged.get(key, 0.0) + share
    out = sorted(((share, symbol, dso) for (symbol, dso), share in merged.items()), reverse=True)
    return out[:8]


def peer_jpegls_decoder():
    """The JPEG-LS library vtk-dicom's module is linked with, as a text."""
    try:
        module = subprocess.run(["/usr/bin/python3", "-c", "import vtkdicom, glob, os; print(glob.glob("
                                 "os.path.dirname(vtkdicom.__file__) + '/*.so')[0])"],
                                check=True, capture_output=True, text=True).stdout.strip()
        libs = subprocess.run(["ldd", module], check=True, capture_output=True, text=True).stdout
    except (subprocess.CalledProcessError, OSError, IndexError):
        return "unknown"
    for line in libs.splitlines():
        name = line.split()[0] if line.split() else ""
        if name.startswith("libcharls"):
            return name
    return "unknown"


def counts(text):
    return [int(c) for c in text.split(",") if c]


def main():
    build, data = sys.argv[1], sys.argv[2]
    sizes = counts(sys.argv[3]) if len(sys.argv) > 3 else [300, 1000]
    size = int(sys.argv[4]) if len(sys.argv) > 4 else 512
    repeats = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    many = sys.argv[6] if len(sys.argv) > 6 else "0-%d" % ((os.cpu_count() or 1) - 1)
    compressed = counts(sys.argv[7]) if len(sys.argv) > 7 else [300]
    ours = os.path.join(build, "bench", "imaging_series", "imaging_series_bench")
    peer = os.path.join(HERE, "peer_load.py")
    scratch = os.path.join(data, "scratch")
    report = h.Report("Series loading benchmark: first load against vtk-dicom and dcm2niix",
                      "bench/imaging_series/run_bench.py BUILD_DIR DATA_DIR %s %d %d %s %s"
                      % (",".join(map(str, sizes)), size, repeats, many, ",".join(map(str, compressed))))
    runs = [("uncompressed", n, uncompressed(data, n, size)) for n in sizes]
    runs += [("JPEG-LS", n, jpegls(data, n, size)) for n in compressed]
    rows = []
    workers = {}
    profiles = []
    shares = []
    for kind, files, folder in runs:
        def prepare(out=None, folder=folder):
            # Outputs of the previous run go, then the input is read once.
            if out:
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out, exist_ok=True)
            h.set_cache("warm", [folder])
        ours_out = os.path.join(scratch, "ours")
        nifti = os.path.join(scratch, "dcm2niix")
        sides = [
            h.Side("ours-1", h.pinned([ours, "--load", folder, ours_out], "0"), whole=False,
                   prepare=lambda: prepare(ours_out)),
            h.Side("vtk-dicom-1", h.pinned(["/usr/bin/python3", peer, folder], "0"), whole=False,
                   prepare=lambda: prepare()),
            h.Side("ours-n", h.pinned([ours, "--load", folder, ours_out], many), whole=False,
                   prepare=lambda: prepare(ours_out)),
        ]
        if kind == "uncompressed":
            # dcm2niix does not read this JPEG-LS (it exits with status 2).
            sides.append(h.Side("dcm2niix-1", h.pinned(["dcm2niix", "-z", "n", "-b", "n", "-o", nifti, "-f",
                                                        "bench", folder], "0"),
                                prepare=lambda: prepare(nifti), quiet=True))
            # The same, its NIfTI then synced to disk as ours syncs its
            # ".raw": the durable counterpart of our whole process.
            sides.append(h.Side("dcm2niix+sync-1", h.pinned(
                ["sh", "-c", "dcm2niix -z n -b n -o \"$1\" -f bench \"$2\" >/dev/null && sync -d \"$1\"/bench.nii",
                 "sh", nifti, folder], "0"), prepare=lambda: prepare(nifti), quiet=True))
        results = h.interleave(sides, repeats)
        shutil.rmtree(scratch, ignore_errors=True)
        # Where a whole process of ours spends its time, after the timed
        # repeats: on every core for uncompressed series, on one for JPEG-LS.
        cores = many if kind == "uncompressed" else "0"
        prepare(ours_out)
        profiles.append(("%s, %d slices, cores %s" % (kind, files, cores),
                         profile(h.pinned([ours, "--load", folder, ours_out], cores), scratch)))
        after = h.stats([(r["wall_s"] - r.get("ready_s", float("nan"))) / r["wall_s"] for r in results["ours-n"]])
        shares.append("%s, %d slices, cores %s: %s of our whole process comes after \"load complete\" (the "
                      "\".raw\" write and the exit)." % (kind, files, many, h.fmt(100 * after[0], 0) + "%"))
        shutil.rmtree(scratch, ignore_errors=True)
        workers["ours-1"] = h.figure(results, "ours-1", "workers")[0]
        workers["ours-n"] = h.figure(results, "ours-n", "workers")[0]
        for side in sides:
            name = side.name
            mine = name.startswith("ours")
            inproc = h.figure(results, name, "load_s") if not name.startswith("dcm2niix") else (float("nan"),) * 3
            ready = h.figure(results, name, "ready_s") if mine else (float("nan"),) * 3
            start = h.figure(results, name, "import_s")[0] if name.startswith("vtk") else float("nan")
            label = name.replace("-n", " (cores %s, %d workers)" % (many, workers["ours-n"]))
            label = label.replace("-1", " (1 core)")
            rows.append(["%s, %d" % (kind, files), label, h.cell(h.figure(results, name, "wall_s")),
                         h.cell(ready) if mine else "n/a", h.cell(inproc), h.fmt(start, 2),
                         h.fmt(h.figure(results, name, "cpu_s")[0], 2),
                         h.fmt(h.figure(results, name, "peak_mb")[0], 1)])
        one = h.paired_ratios(results, "ours-1", "vtk-dicom-1", "load_s")
        report.target("%s, %d slices, one core: ours <= 1.0x vtk-dicom (in-process both)" % (kind, files),
                      "%s x" % h.cell(one, 2), one[0] <= 1.0)
        if kind == "uncompressed":
            goal = 0.4 if files >= 1000 else 0.6
            n = h.paired_ratios(results, "ours-n", "dcm2niix-1", "wall_s")
            report.target("%s, %d slices, cores %s: ours <= %.1fx dcm2niix (whole processes, ours with its "
                          "synced \".raw\" write)" % (kind, files, many, goal), "%s x" % h.cell(n, 2),
                          n[0] <= goal)
            d = h.paired_ratios(results, "ours-n", "dcm2niix+sync-1", "wall_s")
            report.target("%s, %d slices, cores %s: ours against dcm2niix with its NIfTI synced (whole processes, "
                          "both durable)" % (kind, files, many), "%s x" % h.cell(d, 2), None)
            r = h.paired_ratios(results, "ours-n", "dcm2niix-1", "ready_s", "wall_s")
            report.target("%s, %d slices, cores %s: ours from spawn to \"load complete\" against dcm2niix's "
                          "whole process" % (kind, files, many), "%s x" % h.cell(r, 2), None)
            one_d = h.paired_ratios(results, "ours-1", "dcm2niix-1", "wall_s")
            report.target("%s, %d slices, one core each: ours against dcm2niix (whole processes)"
                          % (kind, files), "%s x" % h.cell(one_d, 2), None)
    report.table(
        "First load of CT slices of %d x %d (signed 16-bit, explicit VR little-endian)" % (size, size),
        ["series, slices", "side", "whole process (s)", "spawn to \"load complete\" (s)", "in-process load (s)",
         "interpreter + imports (s)", "CPU (s)", "peak memory (MB)"],
        rows,
        note="Ours: the folder scan into the \".prebin\", then the cache reader's workers (one per core the "
             "process may use) until \"load complete\" (pixels rescaled into the volume); the in-process "
             "figure runs from the scan's start to \"load complete\", the spawn figure from the process's "
             "spawn to \"load complete\" (start-up included), the whole-process figure also covers the "
             "\".raw\" cache write (after \"load complete\", synced to disk before it is renamed into "
             "place) and exit. vtk-dicom: vtkDICOMReader builds the volume in memory on one thread; its "
             "in-process figure is the load alone, its interpreter start and imports are shown apart. "
             "dcm2niix: the whole process, writing an uncompressed NIfTI (not synced; \"+sync\": then "
             "`sync -d` of the NIfTI in the same timed process). Every side writes "
             "its output to the same disk as the series and the previous run's output is deleted before "
             "the next run; the series is read once before every run (warm cache). CPU is user + system "
             "time of the whole process.")
    lines = []
    for title, top in profiles:
        if not top:
            lines.append("- %s: no profile (perf is missing or failed)." % title)
            continue
        parts = []
        for share, symbol, where in top:
            meaning = GLOSSARY.get(symbol)
            for library, text in GLOSSARY_BY_LIBRARY.items():
                if where.startswith(library):
                    meaning = text
            parts.append("%s%% %s (%s)%s" % (h.fmt(share, 1), symbol, where, ": " + meaning if meaning else ""))
        lines.append("- %s: %s." % (title, "; ".join(parts)))
    report.section("Where the time goes",
                   "One more whole process of ours per series after the timed repeats, sampled by `perf record` "
                   "(kernel and user time of every thread); the leading symbols with their share of the "
                   "samples.\n\n" + "\n".join(lines) + "\n\n" + "\n".join("- " + t for t in shares) +
                   "\n\nvtk-dicom decodes JPEG-LS through GDCM with %s." % peer_jpegls_decoder())
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "interleaved and rotated (ours on core 0, vtk-dicom on core 0, ours on cores %s, dcm2niix "
                 "on core 0, ...), %d repeats each; ours in-process against vtk-dicom in-process, whole "
                 "processes against dcm2niix." % (many, repeats))


if __name__ == "__main__":
    main()
