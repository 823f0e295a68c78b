#!/usr/bin/python3
"""Medians, rates and ratios of run_bench.sh's raw lines.

usage: summary.py RAW [CORES] [LOAD_FILE]
Each raw line: what workload repeat ms done expected extra ("passes-*"
lines: the commit's time in ms, files and passes of one run). For the
program's ingest, extra is the wall time of storescu alone (ms); for the
import, the driver's peak resident size (kB).
"""
import statistics
import sys

rows, runs, extra, count, short, passes = {}, {}, {}, {}, {}, {}
for line in open(sys.argv[1]):
    what, w, r, ms, done, want, more = line.split()
    if what.startswith("passes-"):
        passes.setdefault((what, w), []).append((float(ms), int(done), int(want)))
        continue
    if what == "import-rss0":
        extra.setdefault((what, w), []).append(float(done))
        continue
    rows.setdefault((what, w), []).append(float(ms))
    runs.setdefault((what, w), {})[int(r)] = float(ms)
    extra.setdefault((what, w), []).append(float(more))
    count[w] = int(want)
    if int(done) != int(want):
        short.setdefault((what, w), []).append(r)
med = {k: statistics.median(v) for k, v in rows.items()}


def rate(what, w):
    return count[w] / (med[(what, w)] / 1000.0)


if len(sys.argv) > 2:
    print("cores: %s (shared with other engineers' builds and tests)" % sys.argv[2])
if len(sys.argv) > 3:
    loads = [float(line.split(":")[1].split()[0]) for line in open(sys.argv[3]) if ":" in line]
    if loads:
        print("1-minute load average before each repeat: %.1f..%.1f (median %.1f)"
              % (min(loads), max(loads), statistics.median(loads)))
workloads = sorted({w for (what, w) in rows if what.startswith("ingest-")})
print("median of %d runs; rate = files / wall time" % len(rows[("ingest-empty", workloads[0])]))
print()
print("| measurement | workload | median ms | min..max ms | files/s | note |")
print("|---|---|---:|---:|---:|---|")
for (what, w), v in rows.items():
    note = ""
    if what.startswith("ingest-") and what not in ("ingest-storescp", "ingest-orthanc"):
        note = "storescu alone %.0f ms" % statistics.median(extra[(what, w)])
    if what.startswith("import-ours"):
        note = "peak resident %.1f MB (max %.1f MB)" % (statistics.median(extra[(what, w)]) / 1024,
                                                         max(extra[(what, w)]) / 1024)
    print("| %s | %s | %.0f | %.0f..%.0f | %.0f | %s |" % (what, w, med[(what, w)], min(v), max(v), rate(what, w), note))
print()

# Where the program's time goes: its commit passes (files per pass, time
# per pass, and the passes' share of the wall time of the run).
if passes:
    print("| program's commit | workload | files per pass | ms per pass | passes' time / wall time |")
    print("|---|---|---:|---:|---:|")
    for (what, w), v in sorted(passes.items()):
        kind = what[len("passes-"):]
        per = statistics.median(f / p for ms, f, p in v if p)
        each = statistics.median(ms / p for ms, f, p in v if p)
        share = statistics.median(ms for ms, f, p in v) / med[("ingest-" + kind, w)]
        print("| %s store | %s | %.2f | %.1f | %.2f |" % (kind, w, per, each, share))
    print()

# A ratio of rates is the other side's time over ours. Both forms: the ratio
# of the medians and the median of the per-repeat ratios (the runs of one
# repeat are close in time and share the machine's load of the moment).
verdicts = []


def ratio(name, a, b, w, target):
    of_medians = med[(b, w)] / med[(a, w)]
    ta, tb = runs[(a, w)], runs[(b, w)]
    paired = sorted(tb[r] / ta[r] for r in ta if r in tb)
    value = statistics.median(paired)
    if target is None:
        met = ""
    else:
        met = "yes" if min(value, of_medians) >= target else ("NO" if max(value, of_medians) < target else "borderline")
        verdicts.append((name, w, met))
    print("| %s | %s | %.2f | %.2f | %.2f..%.2f | %s | %s |"
          % (name, w, of_medians, value, paired[0], paired[-1], "" if target is None else "%.2f" % target, met))


# Targets as rates: at most 2.0 times storescp's time over one association
# (0.5 of its rate), 1.3 times over several (0.77), 0.35 of Orthanc's time
# (2.86 times its rate).
print("| ratio of rates | workload | of medians | median of paired runs | min..max paired | target | met |")
print("|---|---|---:|---:|---:|---:|---|")
for w in workloads:
    one = w.endswith("-1")
    ratio("program (empty store) / storescp", "ingest-empty", "ingest-storescp", w, 0.5 if one else 0.77)
    ratio("program (empty store) / Orthanc", "ingest-empty", "ingest-orthanc", w, 2.86)
    ratio("program (100,000 images) / program (empty)", "ingest-full", "ingest-empty", w, 0.8)
    ratio("program (100,000 images) / storescp", "ingest-full", "ingest-storescp", w, None)
    ratio("program (100,000 images) / Orthanc", "ingest-full", "ingest-orthanc", w, None)
    for mode in ("range", "fsync", "batch"):
        if ("floor-" + mode, w) in rows:
            ratio("program (empty store) / sync floor (%s)" % mode, "ingest-empty", "floor-" + mode, w, None)
            ratio("storescp / sync floor (%s)" % mode, "ingest-storescp", "floor-" + mode, w, None)
if ("import-ours-disk", "import") in rows:
    ratio("import / cp -r, on the disk", "import-ours-disk", "import-cp-disk", "import", None)
    ratio("import / cp -r, on a tmpfs", "import-ours-ram", "import-cp-ram", "import", None)
    print()
    peak = max(extra[("import-ours-disk", "import")] + extra[("import-ours-ram", "import")]) / 1024
    for where in ("disk", "ram"):
        imp = rate("import-ours-" + where, "import")
        print("import into a store on %s: %.0f files/s (target 300: %s)"
              % ("the disk" if where == "disk" else "a tmpfs", imp, "yes" if imp >= 300 else "NO"))
    print("peak resident size of the program %.1f MB at most over all import runs (target below 300: %s); "
          "resident before the import %.1f MB"
          % (peak, "yes" if peak < 300 else "NO", statistics.median(extra[("import-rss0", "import")]) / 1024))
if short:
    print()
    for k, v in short.items():
        print("INCOMPLETE: %s %s in runs %s" % (k[0], k[1], ",".join(v)))
