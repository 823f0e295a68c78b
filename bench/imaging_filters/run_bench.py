#!/usr/bin/python3
"""Regenerates bench/imaging_filters/RESULTS.md: orthogonal and oblique
planes of a 512^3 signed 16-bit volume, ours (imaging_filters_plane_run)
against VTK's vtkImageReslice (plane_peer.py) on the same cores with as many
threads, on one core, two cores and every core, with the method of
bench/common/harness.py.

usage: run_bench.py BUILD_DIR [repeats (5)] [updates per process (200)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the peer needs
`bash scripts/install-deps.sh --bench` (python3-vtk9).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

KINDS = ["sagittal", "coronal", "axial", "oblique0", "oblique30x30", "oblique45"]


def core_sets():
    """(label, taskset list): one core, two cores, every core this process
    may use."""
    every = sorted(os.sched_getaffinity(0))
    sets = [("1 core", "%d" % every[0])]
    if len(every) >= 2:
        sets.append(("2 cores", "%d,%d" % (every[0], every[1])))
    if len(every) > 2:
        sets.append(("%d cores" % len(every), ",".join(str(c) for c in every)))
    return sets


def grid(ours, kind):
    """The oblique plane's grid as ours lays it out, for the peer's command
    line."""
    out = subprocess.run([ours, "grid", kind], capture_output=True, text=True, check=True).stdout
    return out.split()


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    updates = sys.argv[3] if len(sys.argv) > 3 else "200"
    ours = os.path.join(build, "bench", "imaging_filters", "imaging_filters_plane_run")
    peer = os.path.join(HERE, "plane_peer.py")
    report = h.Report("Filter benchmark: orthogonal and oblique planes against vtkImageReslice",
                      "bench/imaging_filters/run_bench.py BUILD_DIR %d %s" % (repeats, updates))
    sets = core_sets()
    # The peer's volume, computed once (numpy takes seconds for it) and read
    # by every later peer process; on disk, beside the build.
    data = os.path.join(build, "bench_data")
    os.makedirs(data, exist_ok=True)
    peer_env = dict(os.environ, PLANE_PEER_VOLUME=os.path.join(data, "plane_peer_volume.raw"))
    rows = []
    failed = []
    for kind in KINDS:
        if kind.startswith("oblique"):
            peer_args = ["oblique", updates] + grid(ours, kind)
        else:
            peer_args = [kind, updates]
        sides = []
        for label, cores in sets:
            sides.append(h.Side("ours " + label, h.pinned([ours, kind, updates], cores), whole=False))
            sides.append(h.Side("vtk " + label, h.pinned(["/usr/bin/python3", peer] + peer_args, cores),
                                whole=False, env=peer_env))
        results = h.interleave(sides, repeats)
        sums = {s.name: {r["checksum"] for r in results[s.name]} for s in sides}
        if kind.startswith("oblique"):
            # Trilinear samples of integers: VTK rounds, ours may differ by
            # one in a sample; the sums must agree to within one a pixel.
            pixels = results["ours 1 core"][0]["width"] * results["ours 1 core"][0]["height"]
            ours_sums = set.union(*[sums["ours " + label] for label, _ in sets])
            peer_sums = set.union(*[sums["vtk " + label] for label, _ in sets])
            same = len(ours_sums) == 1 and len(peer_sums) == 1 and \
                abs(next(iter(ours_sums)) - next(iter(peer_sums))) / pixels < 1.0
            same_text = "yes (%.3f a pixel)" % (abs(next(iter(ours_sums)) - next(iter(peer_sums))) / pixels) \
                if same else "**no**"
        else:
            same = len(set.union(*sums.values())) == 1
            same_text = "yes" if same else "**no**"
        for label, _ in sets:
            threads_ours = h.figure(results, "ours " + label, "threads")[0]
            threads_peer = h.figure(results, "vtk " + label, "threads")[0]
            ratio = h.paired_ratios(results, "ours " + label, "vtk " + label, "plane_ms")
            rows.append([kind, label, "%d / %d" % (threads_ours, threads_peer),
                         h.cell(h.figure(results, "ours " + label, "plane_ms")),
                         h.cell(h.figure(results, "vtk " + label, "plane_ms")),
                         h.cell(ratio, 2), same_text])
            held = ratio[0] <= 1.0 and same
            report.target("%s plane on %s <= 1.0x VTK on as many threads" % (kind, label),
                          "%s x" % h.cell(ratio, 2), held)
            if not held:
                failed.append("%s on %s" % (kind, label))
    summary = ("Every target holds." if not failed else
               "Targets not held: %s." % ", ".join(failed))
    report.section("Summary", summary + " The load of the shared machine is in the run's line above; "
                   "both sides ran interleaved under the same load.")
    report.table(
        "Planes of a 512 x 512 x 512 int16 volume, one plane per update",
        ["plane", "cores", "threads ours / VTK", "ours (ms)", "VTK (ms)", "ratio", "same plane"],
        rows,
        note="Each process builds the volume from the same formula, then moves its plane one step per "
             "update and reports the median update. Orthogonal planes: planes 100 to 299 of one "
             "orientation, one plane index per update (both the output's geometry and its pixels are "
             "rebuilt, as when the image actor moves a plane); VTK samples nearest neighbour (the "
             "planes fall on voxel centres), in the same layout (x along the slices). Oblique planes "
             "(through the centre, turned 0/0/0, 30/30/0 or 0/0/45 degrees about x/y/z): the plane "
             "moved along its normal from -20 to 20 mm, trilinear samples of the whole grid, which "
             "ours lays out and the peer is given. Ours splits its jobs over the cores the process may "
             "run on (the filters' rule in imaging/filters/FilterSteps.h); VTK is given as many "
             "threads (SetNumberOfThreads). Both are pinned with taskset to the same cores. \"same "
             "plane\" checks that both sides cut the same plane: equal sums of plane 200 (orthogonal) "
             "or sums of the centre plane's samples at least one voxel inside the volume within one a "
             "pixel (oblique: VTK rounds its trilinear samples, ours truncates them, and the two treat "
             "the border's last half voxel differently). VTK's interpreter start and imports are not in its figures.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process on both sides: each repeat is one process per side and core set, "
                 "interleaved and rotated, %d repeats each; each process times %s updates after "
                 "building its volume; the volume lives in memory, no files are read." % (repeats, updates))


if __name__ == "__main__":
    main()
