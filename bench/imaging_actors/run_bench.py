#!/usr/bin/python3
"""Regenerates bench/imaging_actors/RESULTS.md: the image node's processor
path after a window change (byte lookup rebuilt, 262,144 lookups of a
512 x 512 int16 slice, texture upload; imaging_actors_texture_run) against
numpy's take over the same 65,536-entry table and VTK's
vtkImageMapToWindowLevelColors (texture_peer.py), with the method of
bench/common/harness.py. Run under xvfb-run (ours needs a GL context).

usage: xvfb-run -a run_bench.py BUILD_DIR [repeats (5)] [updates per process (200)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the VTK peer
needs `bash scripts/install-deps.sh --bench` (python3-vtk9).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    updates = sys.argv[3] if len(sys.argv) > 3 else "200"
    ours = os.path.join(build, "bench", "imaging_actors", "imaging_actors_texture_run")
    peer = os.path.join(HERE, "texture_peer.py")
    report = h.Report("Image node benchmark: a window change on the processor path",
                      "xvfb-run -a bench/imaging_actors/run_bench.py BUILD_DIR %d %s" % (repeats, updates))
    sides = [
        h.Side("ours-1", h.pinned([ours, updates], "0"), whole=False),
        h.Side("ours-2", h.pinned([ours, updates], "0,1"), whole=False),
        h.Side("ours-cpu-1", h.pinned([ours, updates, "cpu"], "0"), whole=False),
        h.Side("numpy-1", h.pinned(["/usr/bin/python3", peer, "numpy", updates], "0"), whole=False),
        h.Side("vtk-1", h.pinned(["/usr/bin/python3", peer, "vtk", updates], "0"), whole=False),
    ]
    results = h.interleave(sides, repeats)
    sums = {s.name: {r["checksum"] for r in results[s.name]} for s in sides}
    same = len(set.union(*sums.values())) == 1
    ratios = {(o, p): h.paired_ratios(results, o, p, "update_ms")
              for o in ("ours-1", "ours-2", "ours-cpu-1") for p in ("numpy-1", "vtk-1")}
    rows = [[s.name, h.cell(h.figure(results, s.name, "update_ms")),
             h.cell(h.figure(results, s.name, "update_min_ms"))] for s in sides]
    report.table("One window change, 512 x 512 int16 (median of each process's updates)",
                 ["side", "update (ms)", "fastest update (ms)"], rows,
                 note="Ours: isClut::setWindow then isNodeImage::setSliceInfo (lookup rebuilt, RGB "
                      "mapping, Texture2D upload under Mesa, glFinish); ours-cpu: the same without GL "
                      "(the texture keeps its bytes in memory), the part the peers also do. numpy: the lookup rebuilt "
                      "vectorised, np.take, RGB by np.repeat. VTK: vtkImageMapToWindowLevelColors, "
                      "one thread, RGB. Same grey sums on every side: %s." % ("yes" if same else "**no**"))
    report.table("Ratios (ours / peer, paired repeats)",
                 ["ours", "peer", "ratio"],
                 [[o, p, h.cell(r, 2)] for (o, p), r in ratios.items()])
    two = h.figure(results, "ours-2", "update_ms")
    report.target("at most 2 ms per window change on two cores", "%s ms" % h.cell(two), two[0] <= 2.0)
    for p in ("numpy-1", "vtk-1"):
        r = ratios[("ours-2", p)]
        report.target("no slower than %s (with the upload)" % p, "%s x" % h.cell(r, 2), r[0] <= 1.0)
        r = ratios[("ours-cpu-1", p)]
        report.target("no slower than %s (mapping only, one core)" % p, "%s x" % h.cell(r, 2), None)
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process on all sides: each repeat is one process per side, interleaved and rotated "
                 "(ours on core 0, on cores 0 and 1, and without GL on core 0; numpy and VTK on core 0), %d repeats "
                 "each; each process times %s window changes after making its slice; the peers' "
                 "interpreter start and imports are not in the figures." % (repeats, updates))


if __name__ == "__main__":
    main()
